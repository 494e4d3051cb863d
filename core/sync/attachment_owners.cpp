/*
 * Works out which item record owns each listed attachment, and reports a corrupt vault when items
 * and attachments disagree. One pass walks the live items and gathers the attachment ids they
 * list, now and in their history, into a map from id to record. A second pass looks each gathered
 * id up in an index sorted by id and compares the owners. The entry point that takes a whole
 * record map first has the document assembled, so gathering starts only on records that passed
 * that validation.
 */
#include <algorithm>

#include "core/sync/sync_comparison.hpp"
#include "core/sync/sync_comparison_internal.hpp"
#include "core/vault/vault_open.hpp"

namespace tolvane::core {

namespace detail {

// Holds pointers into the caller's array, not copies, so that array must outlive the index and
// keep its elements in place.
AttachmentIndex::AttachmentIndex(std::span<const AttachmentV3> attachments) {
  sorted_.reserve(attachments.size());
  for (const AttachmentV3& a : attachments) sorted_.push_back(&a);
  // Files this library writes hold their attachments in this order already.
  const auto by_id = [](const AttachmentV3* a, const AttachmentV3* b) {
    return a->attachment_id.view() < b->attachment_id.view();
  };
  // find() searches by halves and needs this order. The stable sort keeps equal ids in file order,
  // so a lookup yields the first of them.
  if (!std::is_sorted(sorted_.begin(), sorted_.end(), by_id)) std::stable_sort(sorted_.begin(), sorted_.end(), by_id);
}

const AttachmentV3* AttachmentIndex::find(std::string_view attachment_id) const noexcept {
  const auto at =
      std::lower_bound(sorted_.begin(), sorted_.end(), attachment_id,
                       [](const AttachmentV3* a, std::string_view id) { return a->attachment_id.view() < id; });
  // lower_bound stops at the first id not less than the one sought: "b" looked up among "a" and
  // "c" lands on "c", so equality must still be checked.
  return at != sorted_.end() && (*at)->attachment_id.view() == attachment_id ? *at : nullptr;
}

Result<AttachmentOwners, CoreError> collect_validated_attachment_owners(const RecordMap& records,
                                                                        const AttachmentIndex& attachments) {
  AttachmentOwners owners;
  for (const auto& [record_id, payload] : records) {
    if (payload.deleted || payload.entity_type.view() != "item") continue;
    if (!payload.data) return fail(CoreError::corrupt_vault());
    if (auto added = collect_item_attachment_ids(*payload.data, record_id.view(), owners); !added) {
      return fail(std::move(added).error());
    }
  }
  // Every id a live item lists names an attachment of this file that this
  // item owns; attachments nothing lists are not looked at.
  for (const auto& [attachment_id, owner] : owners) {
    const AttachmentV3* attachment = attachments.find(attachment_id);
    if (attachment == nullptr || attachment->owner_record_id.view() != owner) return fail(CoreError::corrupt_vault());
  }
  return owners;
}

}  // namespace detail

Status<CoreError> collect_item_attachment_ids(const JsonValue& value, std::string_view record_id,
                                              AttachmentOwners& owners) {
  if (!value.is_object()) return fail(CoreError::corrupt_vault());
  if (const JsonValue* attachments = value.find("attachments")) {
    const JsonArray* list = attachments->as_array();
    if (list == nullptr) return fail(CoreError::corrupt_vault());
    for (const JsonValue& entry : *list) {
      const JsonValue* id = entry.find("id");
      const SecureString* text = id ? id->as_string() : nullptr;
      if (text == nullptr || text->empty()) return fail(CoreError::corrupt_vault());
      // One item may list an id twice; two items may not share one.
      const auto [at, inserted] = owners.emplace(text->view(), record_id);
      if (!inserted && at->second != record_id) return fail(CoreError::corrupt_vault());
    }
  }
  if (const JsonValue* history = value.find("history")) {
    const JsonArray* entries = history->as_array();
    if (entries == nullptr) return fail(CoreError::corrupt_vault());
    for (const JsonValue& entry : *entries) {
      const JsonValue* snapshot = entry.find("item");
      if (snapshot == nullptr) return fail(CoreError::corrupt_vault());
      // The same record id goes down into each snapshot, so an attachment listed only in an old
      // version still belongs to the item, and one listed both now and earlier is no conflict.
      if (auto added = collect_item_attachment_ids(*snapshot, record_id, owners); !added) return added;
    }
  }
  return ok_value;
}

Result<AttachmentOwners, CoreError> collect_attachment_owners(const RecordMap& records,
                                                              std::span<const AttachmentV3> attachments) {
  // The document is assembled only for its validation, then released (its
  // storage wipes itself).
  if (auto document = assemble_vault_document(records); !document) return fail(std::move(document).error());
  return detail::collect_validated_attachment_owners(records, detail::AttachmentIndex(attachments));
}

}  // namespace tolvane::core
