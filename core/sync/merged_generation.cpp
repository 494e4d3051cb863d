/*
 * Builds a merged file and its record map by moving parts out of two vaults, noting enough about
 * the session's parts to undo it. Each take or add appends to the new lists and records where the
 * part came from. The work ends in one of two ways: install() hands everything to the session, or
 * the destructor puts the session's parts back.
 */
#include "core/sync/merged_generation.hpp"

#include <utility>

#include "core/vault/manifest.hpp"

namespace tolvane::core {

MergedGeneration::MergedGeneration(UnlockedVaultV3& state, VaultFileV3& remote, RecordMap& remote_records)
    : state_(state), remote_(remote), remote_records_(remote_records) {}

MergedGeneration::~MergedGeneration() {
  if (!installed_) give_back();
}

void MergedGeneration::take_local_payload(std::string_view record_id) {
  auto node = state_.record_map.extract(state_.record_map.find(record_id));
  // The view is taken from the node's own key, not from the argument, and before the node is moved
  // away.
  local_payloads_.push_back(node.key().view());
  payloads_.insert(std::move(node));
}

void MergedGeneration::take_remote_payload(std::string_view record_id) {
  payloads_.insert(remote_records_.extract(remote_records_.find(record_id)));
}

void MergedGeneration::add_payload(SecureString record_id, RecordPayloadV3 payload) {
  payloads_.insert_or_assign(std::move(record_id), std::move(payload));
}

void MergedGeneration::replace_payload(std::string_view record_id, RecordPayloadV3 payload) {
  const auto node = payloads_.find(record_id);
  replaced_.emplace_back(node->first.view(), std::move(node->second));
  node->second = std::move(payload);
}

void MergedGeneration::take_local_revision(std::size_t index) {
  // The emptied slot stays in the session's list, so other indexes do not shift and give_back()
  // can refill it.
  file_.records.push_back(std::move(state_.file.records[index]));
  record_origin_.push_back(index);
}

void MergedGeneration::take_remote_revision(std::size_t index) {
  file_.records.push_back(std::move(remote_.records[index]));
  record_origin_.push_back(kNotLocal);
}

void MergedGeneration::add_revision(RecordRevisionV3 revision) {
  file_.records.push_back(std::move(revision));
  record_origin_.push_back(kNotLocal);
}

void MergedGeneration::take_local_attachment(std::size_t index) {
  file_.attachments.push_back(std::move(state_.file.attachments[index]));
  attachment_origin_.push_back(index);
}

Status<CoreError> MergedGeneration::take_remote_attachment(std::size_t index) {
  AttachmentV3& attachment = remote_.attachments[index];
  // Sealing the manifest, now and at later saves, reads these digests
  // instead of decoding every chunk again.
  if (auto noted = note_chunk_digests({&attachment, 1}); !noted) return noted;
  // Moved only after the digests are noted, so a failure leaves both the attachment and the new
  // lists untouched.
  file_.attachments.push_back(std::move(attachment));
  attachment_origin_.push_back(kNotLocal);
  return ok_value;
}

void MergedGeneration::install() noexcept {
  // Keeps the destructor from calling give_back() on parts the session now owns.
  installed_ = true;
  state_.file = std::move(file_);
  state_.record_map = std::move(payloads_);
}

void MergedGeneration::give_back() noexcept {
  for (std::size_t i = 0; i < record_origin_.size(); ++i) {
    // Origins 2, kNotLocal, 0 send the first record back to slot 2 and the third to slot 0, and
    // skip the second.
    if (record_origin_[i] != kNotLocal) state_.file.records[record_origin_[i]] = std::move(file_.records[i]);
  }
  for (std::size_t i = 0; i < attachment_origin_.size(); ++i) {
    if (attachment_origin_[i] != kNotLocal) {
      state_.file.attachments[attachment_origin_[i]] = std::move(file_.attachments[i]);
    }
  }
  // Last replaced first, should one record have been replaced twice.
  for (auto at = replaced_.rbegin(); at != replaced_.rend(); ++at) {
    // Must come before the nodes leave payloads_, where the lookup finds them. If A was replaced
    // by B and then by C, this restores B, then A.
    payloads_.find(at->first)->second = std::move(at->second);
  }
  for (std::string_view key : local_payloads_) state_.record_map.insert(payloads_.extract(payloads_.find(key)));
}

}  // namespace tolvane::core
