#pragma once
// The generation a sync merge builds, held beside the session's vault while
// it is checked: the payloads, revisions and attachments it takes are moved
// out of the session's vault and out of the other copy, never copied. Until
// it is installed, releasing it moves the session's parts back to where they
// were, leaving the vault as it was; the other copy's parts are simply
// released with it.

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "core/vault/unlocked_vault.hpp"
#include "core/vault_file/file_v3.hpp"

namespace tolvane::core {

class MergedGeneration {
 public:
  // `remote` is the other copy's file and `remote_records` its opened
  // records; both must outlive the generation.
  MergedGeneration(UnlockedVaultV3& state, VaultFileV3& remote, RecordMap& remote_records);
  MergedGeneration(const MergedGeneration&) = delete;
  MergedGeneration& operator=(const MergedGeneration&) = delete;
  ~MergedGeneration();

  // The payloads taken so far, by recordId.
  const RecordMap& payloads() const noexcept { return payloads_; }
  // The new file: the caller builds its header and manifest in place.
  VaultFileV3& file() noexcept { return file_; }

  // Moves the payload stored under `record_id` (which must be there) out of
  // the session's map or the other copy's.
  void take_local_payload(std::string_view record_id);
  void take_remote_payload(std::string_view record_id);
  void add_payload(SecureString record_id, RecordPayloadV3 payload);
  // Puts `payload` in place of the one taken under `record_id` (which must be
  // there); the one replaced goes back where it came from with the rest.
  void replace_payload(std::string_view record_id, RecordPayloadV3 payload);

  // Appends to the new file's lists the revision or attachment at `index` of
  // the session's file or of the other copy, moved.
  void take_local_revision(std::size_t index);
  void take_remote_revision(std::size_t index);
  void add_revision(RecordRevisionV3 revision);
  void take_local_attachment(std::size_t index);
  // The other copy's attachment, moved; its chunk digests are noted on the
  // way (CorruptVault for a chunk that is not base64url).
  Status<CoreError> take_remote_attachment(std::size_t index);

  // The new file and payloads become the session's; the parts of the old
  // ones that were not taken are released (and wiped). Cannot fail.
  void install() noexcept;

 private:
  void give_back() noexcept;

  static constexpr std::size_t kNotLocal = static_cast<std::size_t>(-1);

  UnlockedVaultV3& state_;
  VaultFileV3& remote_;
  RecordMap& remote_records_;
  bool installed_ = false;
  RecordMap payloads_;
  // The keys of the payloads taken from the session's map (views into those
  // nodes' keys, which keep their place while the nodes move between maps).
  std::vector<std::string_view> local_payloads_;
  // The payloads replaced, by their keys in payloads_.
  std::vector<std::pair<std::string_view, RecordPayloadV3>> replaced_;
  VaultFileV3 file_;
  // For each of file_'s records and attachments: its position in the
  // session's file, or kNotLocal.
  std::vector<std::size_t> record_origin_;
  std::vector<std::size_t> attachment_origin_;
};

}  // namespace tolvane::core
