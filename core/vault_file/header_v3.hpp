#pragma once
// Format-3 vault header: the vault's identity and cipher suite, the root key
// wrapped under the user's credentials, and the device registry.
//
// Readers check JSON shape and kinds only (values are the vault cryptography's
// business) and read either the object form (members in any order, unknown
// names skipped, a known name twice refused) or the array form (every member
// in declaration order). Writers emit compact text in declaration order.

#include <cstdint>
#include <optional>
#include <vector>

#include "support/errors.hpp"
#include "support/json/json_tree.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core {

// Argon2 parameters of the password derivation (also the format-2 header's).
struct V2KdfParams {
  std::uint32_t time_cost = 0;
  std::uint32_t memory_kib = 0;
  std::uint32_t parallelism = 0;
  std::uint32_t argon2_version = 0;
  friend bool operator==(const V2KdfParams&, const V2KdfParams&) = default;
};

// The root key wrapped under the password and key file.
struct CredentialWrapV3 {
  SecureString kdf;
  V2KdfParams kdf_params;
  SecureString salt_pw;
  SecureString keyfile_hash;
  SecureString hkdf;
  SecureString hkdf_salt;
  SecureString cipher;
  SecureString nonce;
  SecureString ciphertext;
  friend bool operator==(const CredentialWrapV3&, const CredentialWrapV3&) = default;
};

// The root key wrapped for one device by key agreement.
struct DeviceRootGrantV3 {
  SecureString kdf;
  SecureString ephemeral_public_key;
  SecureString hkdf_salt;
  SecureString cipher;
  SecureString nonce;
  SecureString ciphertext;
  friend bool operator==(const DeviceRootGrantV3&, const DeviceRootGrantV3&) = default;
};

// One device's entry in the registry. `revoked_at` and `root_key_grant` are
// the only members that may be absent; an empty `revoked_at` is present.
struct DeviceGrantV3 {
  SecureString device_id;
  SecureString status;
  SecureString created_at;
  std::optional<SecureString> revoked_at;
  SecureString encryption_public_key;
  SecureString signing_public_key;
  std::optional<DeviceRootGrantV3> root_key_grant;
  friend bool operator==(const DeviceGrantV3&, const DeviceGrantV3&) = default;
};

struct VaultFileHeaderV3 {
  std::uint8_t file_format_version = 0;
  std::uint8_t schema_version = 0;
  SecureString vault_id;
  SecureString created_at;
  SecureString updated_at;
  SecureString cipher_suite;
  CredentialWrapV3 credential_wrap;
  std::vector<DeviceGrantV3> devices;
  friend bool operator==(const VaultFileHeaderV3&, const VaultFileHeaderV3&) = default;
};

// Readers: a failure is always the Json kind and keeps nothing of the record.
Result<V2KdfParams, CoreError> read_v2_kdf_params(JsonNode node);
Result<CredentialWrapV3, CoreError> read_credential_wrap_v3(JsonNode node);
Result<DeviceRootGrantV3, CoreError> read_device_root_grant_v3(JsonNode node);
Result<DeviceGrantV3, CoreError> read_device_grant_v3(JsonNode node);
Result<VaultFileHeaderV3, CoreError> read_vault_file_header_v3(JsonNode node);

// Writers: append compact JSON in declaration order. An absent `revokedAt` or
// `rootKeyGrant` is left out entirely (never written as null).
void write_device_root_grant_v3_json(const DeviceRootGrantV3& grant, SecureString& out);
void write_device_grant_v3_json(const DeviceGrantV3& grant, SecureString& out);
void write_vault_file_header_v3_json(const VaultFileHeaderV3& header, SecureString& out);

// Conversion to a JSON value (members then sorted by name when written);
// absent optional members are left out.
JsonValue device_grant_to_value(const DeviceGrantV3& grant);

}  // namespace tolvane::core
