// attachment.add and attachment.remove: the item side of an attachment, its
// reference in the item's `attachments`. The bytes are the vault file's.
#include <algorithm>

#include "core/document/document_copy.hpp"
#include "core/document/document_view.hpp"
#include "core/document/members.hpp"
#include "items/item_access.hpp"
#include "items/item_services.hpp"
#include "support/api_errors.hpp"
#include "support/text.hpp"

namespace tolvane::items {
namespace {

// Counted in UTF-16 code units, not bytes or characters: an emoji outside the Basic Multilingual
// Plane takes two of the 512.
constexpr std::size_t kMaxNameUnits = 512;
constexpr std::size_t kMaxMimeTypeUnits = 255;
// 25 * 1024 * 1024 bytes, that is 25 MiB; a file of exactly this size is still accepted.
constexpr std::uint64_t kMaxAttachmentBytes = 26'214'400;
constexpr std::string_view kDefaultMimeType = "application/octet-stream";

// An empty MIME type and a size of 0 both pass. A name of 510 letters followed by three spaces is
// refused at 513 units, although the trimmed name would fit.
bool metadata_within_limits(std::string_view name, std::string_view mime_type, std::uint64_t size) {
  // Lengths count the texts as sent; only the emptiness test trims.
  return utf16_length(name) <= kMaxNameUnits && !trim_unicode_whitespace(name).empty() &&
         utf16_length(mime_type) <= kMaxMimeTypeUnits && size <= kMaxAttachmentBytes;
}

// An `id` that is missing or not a text matches nothing, so such a reference can be neither found
// nor removed by identifier.
bool has_id(const JsonValue& reference, std::string_view id) {
  const SecureString* text = doc::text(reference, member::kId);
  return text && text->view() == id;
}

}  // namespace

// The checks run from cheap to costly: metadata, item, trash, then the random identifier. Only
// after these is the document cloned, and the changes go to the clone, so a failure at any point
// leaves the caller's document as it was.
Result<AttachmentAdded, ApiError> handle_attachment_add(const core::TolvaneVaultPlaintext& document,
                                                        std::string_view item_id, std::string_view name,
                                                        std::string_view mime_type, std::uint64_t size,
                                                        const ServiceContext& context) {
  if (!metadata_within_limits(name, mime_type, size)) return fail(api_errors::invalid_attachment);
  auto at = find_item(document.items, item_id);
  if (!at) return fail(at.error());
  if (is_in_trash(document.items[*at])) return fail(api_errors::item_in_trash_add_attachment);
  // One timestamp serves the reference, the history entry, the item and the document, so that all
  // four agree on the moment of the change.
  const std::string timestamp = now_timestamp(context.now);
  auto id = new_random_uuid(context.random);
  if (!id) return fail(id.error());
  JsonObject reference;
  reference.set(member::kId, JsonValue(std::move(*id)));
  reference.set(member::kName, JsonValue(trim_unicode_whitespace(name)));
  // The default stands in for an empty MIME type alone; one made of blanks is stored as sent.
  reference.set(member::kMimeType, JsonValue(mime_type.empty() ? kDefaultMimeType : mime_type));
  reference.set(member::kSize, JsonValue(size));
  reference.set(member::kCreatedAt, JsonValue(std::string_view(timestamp)));

  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  // The index found in `document` is reused on the clone, which relies on the clone keeping the
  // items in order. The value is known to be an object, since find_item matched its text `id`.
  JsonObject& item = *copy.items[*at].as_object();
  // Must come before the item is edited: the entry records the item's present state, and after the
  // edit it would capture the new attachment list instead of the old one.
  auto history = extend_item_history(item, history_reason::kUpdated, timestamp, context.random);
  if (!history) return fail(history.error());
  // The list is rebuilt with the new reference last. When the item has no stored list, the result
  // holds just that reference.
  JsonArray attachments;
  if (const JsonArray* stored = doc::array(item.find(member::kAttachments))) {
    attachments.reserve(stored->size() + 1);
    for (const JsonValue& a : *stored) attachments.push_back(a.clone());
  }
  // Cloned because the original is handed back to the caller below, next to the document.
  attachments.push_back(JsonValue(reference.clone()));
  item.set(member::kAttachments, JsonValue(std::move(attachments)));
  item.set(member::kHistory, JsonValue(std::move(*history)));
  item.set(member::kUpdatedAt, JsonValue(std::string_view(timestamp)));
  if (auto sealed = seal_working_copy(copy, timestamp); !sealed) return fail(sealed.error());
  return AttachmentAdded{std::move(copy), JsonValue(std::move(reference))};
}

// An unknown attachment is not an error: the answer is then an unchanged clone and `false`, with
// no history entry and no new timestamps. An unknown or trashed item is an error.
Result<AttachmentRemoved, ApiError> handle_attachment_remove(const core::TolvaneVaultPlaintext& document,
                                                             std::string_view item_id, std::string_view attachment_id,
                                                             const ServiceContext& context) {
  auto at = find_item(document.items, item_id);
  if (!at) return fail(at.error());
  const JsonValue& stored = document.items[*at];
  if (is_in_trash(stored)) return fail(api_errors::item_in_trash_remove_attachment);
  const JsonArray* references = doc::array(stored, member::kAttachments);
  if (references == nullptr || std::none_of(references->begin(), references->end(),
                                            [&](const JsonValue& a) { return has_id(a, attachment_id); })) {
    return AttachmentRemoved{core::clone_vault_document(document), false};
  }
  const std::string timestamp = now_timestamp(context.now);
  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  JsonObject& item = *copy.items[*at].as_object();
  auto history = extend_item_history(item, history_reason::kUpdated, timestamp, context.random);
  if (!history) return fail(history.error());
  // Both dereferences hold because the check above found a matching reference in the stored list.
  // `list` must not be used after the erase or set calls below, which may destroy or move the
  // member it refers to.
  JsonArray& list = *item.find(member::kAttachments)->as_array();
  // Removes each reference with this identifier, so duplicates go together.
  std::erase_if(list, [&](const JsonValue& a) { return has_id(a, attachment_id); });
  // An item left without attachments loses the member altogether rather than keeping an empty
  // list.
  if (list.empty()) item.erase(member::kAttachments);
  item.set(member::kHistory, JsonValue(std::move(*history)));
  item.set(member::kUpdatedAt, JsonValue(std::string_view(timestamp)));
  if (auto sealed = seal_working_copy(copy, timestamp); !sealed) return fail(sealed.error());
  return AttachmentRemoved{std::move(copy), true};
}

}  // namespace tolvane::items
