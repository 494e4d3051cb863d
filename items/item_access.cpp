/*
 * Gives the item services their common steps for changing a document. A handler locates its item
 * or reads a list of identifiers, records the item's state in its history, edits a working copy
 * and finally seals that copy. Errors from the core layer are translated here into the API's own.
 * The functions keep no state; the order of calls is up to the handlers.
 */
#include "items/item_access.hpp"

#include "core/document/document_view.hpp"
#include "core/document/validation.hpp"
#include "support/api_errors.hpp"

namespace tolvane::items {

const SecureString* item_id(const JsonValue& item) noexcept { return doc::ItemView(item).id(); }

// A linear scan; items without a text `id` are passed over but still count towards the position
// returned.
Result<std::size_t, ApiError> find_item(const JsonArray& items, std::string_view id) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SecureString* candidate = item_id(items[i]);
    if (candidate && candidate->view() == id) return i;
  }
  return fail(api_errors::item_not_found);
}

bool is_in_trash(const JsonValue& item) noexcept { return doc::ItemView(item).in_trash(); }

Result<ItemIdSet, ApiError> read_item_id_list(std::span<const SecureString> ids) {
  // The limit applies to the list as sent, so 100,001 repeats of one identifier are refused
  // although the set would hold one.
  if (ids.empty() || ids.size() > kMaxItemIds) return fail(api_errors::invalid_item_ids);
  ItemIdSet set;
  set.reserve(ids.size());
  for (const SecureString& id : ids) {
    if (id.empty()) return fail(api_errors::invalid_item_ids);
    set.insert(id.view());
  }
  return set;
}

bool is_requested(const ItemIdSet& ids, const JsonValue& item) noexcept {
  const SecureString* id = item_id(item);
  return id && ids.contains(id->view());
}

Result<JsonArray, ApiError> extend_item_history(JsonObject& item, std::string_view reason, std::string_view captured_at,
                                                RandomSource& random) {
  auto history = core::extend_item_history(item, reason, captured_at, random);
  if (!history) {
    // A failed random draw says nothing about the item, so it is kept apart from the errors blamed
    // on the stored data.
    return fail(history.error().kind == CoreErrorKind::RandomFailure ? api_errors::bridge_failed
                                                                     : api_errors::invalid_item);
  }
  return std::move(*history);
}

Status<ApiError> record_item_history(JsonObject& item, std::string_view reason, std::string_view captured_at,
                                     RandomSource& random) {
  auto history = extend_item_history(item, reason, captured_at, random);
  if (!history) return fail(history.error());
  // The one step added to extend_item_history; handlers that call that function directly must
  // store the returned list themselves.
  item.set(member::kHistory, std::move(*history));
  return ok_value;
}

Status<ApiError> seal_working_copy(core::TolvaneVaultPlaintext& copy, std::string_view timestamp,
                                   const ApiError& refusal) {
  // Stamped first so that validation sees the document in its final form. On failure the stamp
  // stays on the copy, which the caller should discard.
  copy.updated_at = SecureString(timestamp);
  if (!core::validate_vault_model(copy)) return fail(refusal);
  return ok_value;
}

Status<ApiError> seal_working_copy(core::TolvaneVaultPlaintext& copy, std::string_view timestamp) {
  return seal_working_copy(copy, timestamp, api_errors::invalid_item);
}

}  // namespace tolvane::items
