#pragma once
// Comparing the session's copy of a format-3 vault with another copy of the
// same vault (one the host obtained elsewhere): record by record, attachment
// by attachment, the device registries and the credential wrap. Both copies
// are opened in full under the session's root key; nothing is changed.

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "core/vault/unlocked_vault.hpp"
#include "core/vault_file/file_v3.hpp"
#include "support/errors.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core {

// Which copy of a record a merge takes.
enum class SyncSide : std::uint8_t { local, remote };

enum class SyncRelationship : std::uint8_t { identical, local_ahead, remote_ahead, merge_ready, conflicts };
// "identical", "local-ahead", "remote-ahead", "merge-ready", "conflicts".
std::string_view sync_relationship_text(SyncRelationship relationship) noexcept;

// One record both copies changed apart, or whose attachments differ. The
// label carries an item or folder name, so every member is zeroing storage.
struct SyncRecordConflict {
  SecureString id;  // "record:" + record_id, the key of the caller's choice
  SecureString record_id;
  SecureString entity_type;
  SecureString entity_id;
  SecureString label;
  SecureString local_timestamp;
  SecureString remote_timestamp;
};

struct SyncStatusV3 {
  SecureString vault_id;
  SyncRelationship relationship = SyncRelationship::identical;
  SecureString local_updated_at;
  SecureString remote_updated_at;
  // Record conflicts by ascending recordId, then attachment conflicts by
  // ascending attachmentId; never two with one id.
  std::vector<SyncRecordConflict> record_conflicts;
  bool credential_wrap_conflict = false;
  bool local_device_revoked = false;
};

struct SyncComparison {
  SyncStatusV3 status;
  // The other copy's records, opened.
  RecordMap remote_records;
  // recordId -> the side a merge takes when no choice is needed: every
  // record of either copy except the conflicts and a diverged "metadata".
  std::map<SecureString, SyncSide, std::less<>> default_choices;
};

Result<SyncComparison, CoreError> compare_sync_state(const UnlockedVaultV3& state, const VaultFileV3& remote);
Result<SyncStatusV3, CoreError> review_sync(const UnlockedVaultV3& state, const VaultFileV3& remote);

// The file's records opened under `root_key`: structure, manifest, every
// revision with signers from the file's own registry, the document assembled
// and validated (then discarded).
Result<RecordMap, CoreError> open_sync_copy(const RootKey& root_key, const VaultFileV3& file);

// attachmentId -> the recordId of the live item that lists it (views into
// the record map it was collected from).
using AttachmentOwners = std::map<std::string_view, std::string_view, std::less<>>;
Result<AttachmentOwners, CoreError> collect_attachment_owners(const RecordMap& records,
                                                              std::span<const AttachmentV3> attachments);
Status<CoreError> collect_item_attachment_ids(const JsonValue& value, std::string_view record_id,
                                              AttachmentOwners& owners);

// The union of two registries by deviceId, ascending; the flags say which
// side held something the other lacked.
struct MergedRegistry {
  std::vector<DeviceGrantV3> devices;
  bool local_changed = false;
  bool remote_changed = false;
};
Result<MergedRegistry, CoreError> merge_device_registries(std::span<const DeviceGrantV3> local,
                                                          std::span<const DeviceGrantV3> remote);

SyncSide pick_newer_revision_side(const RecordRevisionV3& local, const RecordRevisionV3& remote);

// "Vault settings", "Vault structure", or the kind and name (or the start of
// the entity id) of an item or folder, "Deleted " first for a tombstone.
SecureString record_label(const RecordPayloadV3& payload);

}  // namespace tolvane::core
