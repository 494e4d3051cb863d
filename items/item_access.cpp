#include "items/item_access.hpp"

#include "core/document/document_view.hpp"
#include "core/document/validation.hpp"
#include "support/api_errors.hpp"

namespace tolvane::items {

const SecureString* item_id(const JsonValue& item) noexcept { return doc::ItemView(item).id(); }

Result<std::size_t, ApiError> find_item(const JsonArray& items, std::string_view id) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SecureString* candidate = item_id(items[i]);
    if (candidate && candidate->view() == id) return i;
  }
  return fail(api_errors::item_not_found);
}

bool is_in_trash(const JsonValue& item) noexcept { return doc::ItemView(item).in_trash(); }

Result<ItemIdSet, ApiError> read_item_id_list(std::span<const SecureString> ids) {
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

Result<JsonArray, ApiError> take_item_history(JsonObject& item) {
  JsonValue* history = item.find(member::kHistory);
  if (!history) return JsonArray{};
  JsonArray* list = history->as_array();
  if (!list) return fail(api_errors::invalid_item);
  JsonArray taken = std::move(*list);
  item.erase(member::kHistory);
  return taken;
}

Result<JsonValue, ApiError> make_history_entry(const JsonObject& item, std::string_view reason,
                                               std::string_view captured_at, RandomSource& random) {
  auto id = new_random_uuid(random);
  if (!id) return fail(id.error());
  JsonObject::Members snapshot;
  snapshot.reserve(item.size());
  for (const auto& [name, value] : item) {
    if (name.view() == member::kHistory || name.view() == member::kPasskeys) continue;
    snapshot.emplace_back(name.clone(), value.clone());
  }
  // Members in byte order of their names, as every object holds them.
  JsonObject::Members entry;
  entry.reserve(4);
  entry.emplace_back(SecureString(member::kCapturedAt), JsonValue(captured_at));
  entry.emplace_back(SecureString(member::kId), JsonValue(std::move(*id)));
  entry.emplace_back(SecureString(member::kItem), JsonValue(JsonObject::from_members(std::move(snapshot))));
  entry.emplace_back(SecureString(member::kReason), JsonValue(reason));
  return JsonValue(JsonObject::from_members(std::move(entry)));
}

Result<JsonArray, ApiError> extend_item_history(JsonObject& item, std::string_view reason, std::string_view captured_at,
                                                RandomSource& random) {
  auto entry = make_history_entry(item, reason, captured_at, random);
  if (!entry) return fail(entry.error());
  auto history = take_item_history(item);
  if (!history) return fail(history.error());
  history->push_back(std::move(*entry));
  return std::move(*history);
}

Status<ApiError> record_item_history(JsonObject& item, std::string_view reason, std::string_view captured_at,
                                     RandomSource& random) {
  auto history = extend_item_history(item, reason, captured_at, random);
  if (!history) return fail(history.error());
  item.set(member::kHistory, std::move(*history));
  return ok_value;
}

Status<ApiError> seal_working_copy(core::TolvaneVaultPlaintext& copy, std::string_view timestamp,
                                   const ApiError& refusal) {
  copy.updated_at = SecureString(timestamp);
  if (!core::validate_vault_model(copy)) return fail(refusal);
  return ok_value;
}

Status<ApiError> seal_working_copy(core::TolvaneVaultPlaintext& copy, std::string_view timestamp) {
  return seal_working_copy(copy, timestamp, api_errors::invalid_item);
}

}  // namespace tolvane::items
