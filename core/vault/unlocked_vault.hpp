#pragma once
// What a session holds for an unlocked format-3 vault, beside the decrypted
// document. Every member that holds a secret wipes it when released: the root
// key, the device identity's scalars, and every text and value of the record
// map's payloads (their storage is zeroing); the vault id, the map's keys and
// the encrypted file carry nothing secret.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "core/devices/device_identity.hpp"
#include "core/vault/key_hierarchy.hpp"
#include "core/vault_file/file_v3.hpp"
#include "core/vault_file/record_body.hpp"

namespace tolvane::core {

// recordId -> the payload of that record's current revision, tombstones
// included, in ascending byte order of recordId.
using RecordMap = std::map<SecureString, RecordPayloadV3, std::less<>>;

struct UnlockedVaultV3 {
  SecureString vault_id;
  DeviceIdentity device_identity;
  VaultFileV3 file;
  RootKey root_key;
  RecordMap record_map;
  std::optional<std::uint8_t> migrated_from_format;
};

}  // namespace tolvane::core
