/*
 * Compile-time tables that map each header field to its JSON name, in the order the writers emit
 * and the array form is read. They build on one another from the inside out: a table named in
 * `nested<...>` is a template argument, so it has to be declared before the table that uses it.
 * Moving an entry changes both the written bytes and which array position fills which field.
 */
#pragma once
// The descriptions of the format-3 header records and their out-parameter
// readers, shared by the file and legacy readers so nested records are read
// in place, without copies.

#include "core/vault_file/header_v3.hpp"
#include "core/vault_file/record_description.hpp"
#include "support/json/json_tree.hpp"

namespace tolvane::core::vault_file_detail {

// Also nested in the generation-2 legacy header, so a changed name or order here affects both
// formats. In array form, [3, 65536, 4, 19] gives `time_cost` 3, `memory_kib` 65536, `parallelism`
// 4 and `argon2_version` 19.
inline constexpr auto kKdfParams =
    describe<V2KdfParams>(kVaultFileNames, {
                                               member<&V2KdfParams::time_cost>("timeCost"),
                                               member<&V2KdfParams::memory_kib>("memoryKiB"),
                                               member<&V2KdfParams::parallelism>("parallelism"),
                                               member<&V2KdfParams::argon2_version>("argon2Version"),
                                           });

// The derivation parameters are a record of their own under `kdfParams`, while `kdf`, `hkdf` and
// `cipher` are plain texts; the table does not tie an algorithm name to the parameters stored
// beside it.
inline constexpr auto kCredentialWrap = describe<CredentialWrapV3>(
    kVaultFileNames, {
                         member<&CredentialWrapV3::kdf>("kdf"),
                         member<&CredentialWrapV3::kdf_params, nested<kKdfParams>>("kdfParams"),
                         member<&CredentialWrapV3::salt_pw>("saltPw"),
                         member<&CredentialWrapV3::keyfile_hash>("keyfileHash"),
                         member<&CredentialWrapV3::hkdf>("hkdf"),
                         member<&CredentialWrapV3::hkdf_salt>("hkdfSalt"),
                         member<&CredentialWrapV3::cipher>("cipher"),
                         member<&CredentialWrapV3::nonce>("nonce"),
                         member<&CredentialWrapV3::ciphertext>("ciphertext"),
                     });

inline constexpr auto kRootGrant = describe<DeviceRootGrantV3>(
    kVaultFileNames, {
                         member<&DeviceRootGrantV3::kdf>("kdf"),
                         member<&DeviceRootGrantV3::ephemeral_public_key>("ephemeralPublicKey"),
                         member<&DeviceRootGrantV3::hkdf_salt>("hkdfSalt"),
                         member<&DeviceRootGrantV3::cipher>("cipher"),
                         member<&DeviceRootGrantV3::nonce>("nonce"),
                         member<&DeviceRootGrantV3::ciphertext>("ciphertext"),
                     });

// `Absent::omitted` goes with the two `std::optional` fields: an empty optional yields no member,
// whereas an absent `parent_revision_id` of a record revision is written as null.
inline constexpr auto kGrant = describe<DeviceGrantV3>(
    kVaultFileNames, {
                         member<&DeviceGrantV3::device_id>("deviceId"),
                         member<&DeviceGrantV3::status>("status"),
                         member<&DeviceGrantV3::created_at>("createdAt"),
                         member<&DeviceGrantV3::revoked_at>("revokedAt", Absent::omitted),
                         member<&DeviceGrantV3::encryption_public_key>("encryptionPublicKey"),
                         member<&DeviceGrantV3::signing_public_key>("signingPublicKey"),
                         member<&DeviceGrantV3::root_key_grant, nested<kRootGrant>>("rootKeyGrant", Absent::omitted),
                     });

// `devices` applies `kGrant` to each list element, so a member added to that table appears in
// every device entry of the header.
inline constexpr auto kHeader = describe<VaultFileHeaderV3>(
    kVaultFileNames, {
                         member<&VaultFileHeaderV3::file_format_version>("fileFormatVersion"),
                         member<&VaultFileHeaderV3::schema_version>("schemaVersion"),
                         member<&VaultFileHeaderV3::vault_id>("vaultId"),
                         member<&VaultFileHeaderV3::created_at>("createdAt"),
                         member<&VaultFileHeaderV3::updated_at>("updatedAt"),
                         member<&VaultFileHeaderV3::cipher_suite>("cipherSuite"),
                         member<&VaultFileHeaderV3::credential_wrap, nested<kCredentialWrap>>("credentialWrap"),
                         member<&VaultFileHeaderV3::devices, list_of<nested<kGrant>>>("devices"),
                     });

// These return false when the node does not fit. Do not use `out` after that: a caller that must
// keep its old value reads into a local first, as the legacy header reader does.
bool read_v2_kdf_params_into(JsonNode node, V2KdfParams& out);
bool read_credential_wrap_v3_into(JsonNode node, CredentialWrapV3& out);
bool read_device_root_grant_v3_into(JsonNode node, DeviceRootGrantV3& out);
bool read_device_grant_v3_into(JsonNode node, DeviceGrantV3& out);
bool read_vault_file_header_v3_into(JsonNode node, VaultFileHeaderV3& out);

}  // namespace tolvane::core::vault_file_detail
