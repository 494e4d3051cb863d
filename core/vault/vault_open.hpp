#pragma once
// Opening a format-3 vault: the root key from the credentials (or from a
// device's grant), the manifest, every record revision, and the decrypted
// document rebuilt from the record payloads.

#include <optional>
#include <string_view>

#include "core/document/document_changes.hpp"
#include "core/document/vault_plaintext.hpp"
#include "core/vault/credential_wrap.hpp"
#include "core/vault/unlocked_vault.hpp"

namespace tolvane::core {

struct OpenedVault {
  TolvaneVaultPlaintext document;
  UnlockedVaultV3 vault;
  // What the document may differ in from the file's records (the count a
  // save starts from): nothing when the records are as a reseal leaves them
  // (records_in_reseal_form), since the document is built from them;
  // everything otherwise.
  DocumentChanges changes;
};

// The record map and document of a file whose root key is known: the
// manifest verified, every revision opened, the document assembled and
// validated.
struct OpenedRecords {
  RecordMap record_map;
  TolvaneVaultPlaintext document;
};
Result<OpenedRecords, CoreError> open_records_v3(const VaultFileV3& file, const RootKey& root_key);

// `now` is the request's time (RFC 3339, +00:00), the creation time of a new
// device identity, whose keys and id are drawn from `random` after the
// records opened (RandomFailure when a draw fails). A given identity is kept
// only when the file has no grant for its id, or only active grants with its
// two public key texts; otherwise a new identity replaces it. With none given
// a new one is always made.
Result<OpenedVault, CoreError> open_vault_v3(VaultFileV3 file, ByteSpan password, Keyfile keyfile,
                                             std::optional<DeviceIdentity> identity, std::string_view now,
                                             RandomSource& random);
Result<OpenedVault, CoreError> finish_unlock_v3(VaultFileV3 file, RootKey root_key,
                                                std::optional<DeviceIdentity> identity, std::string_view now,
                                                RandomSource& random);

// Opens the vault with `identity`'s own grant instead of the credentials; the
// session keeps that identity.
Result<OpenedVault, CoreError> unlock_with_device(VaultFileV3 file, DeviceIdentity identity, std::string_view now,
                                                  RandomSource& random);

// The document of a record map: live payloads only, items and folders in the
// order the metadata lists, settings or an empty object; validated.
Result<TolvaneVaultPlaintext, CoreError> assemble_vault_document(const RecordMap& record_map);

}  // namespace tolvane::core
