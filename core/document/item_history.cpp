/*
 * Records an item's present state as a history entry, and refiles an item on top of that. The
 * extended list is handed back rather than left in the item, so the caller must write it, as
 * refile_item does after its own edits.
 */
#include "core/document/item_history.hpp"

#include <optional>
#include <utility>

#include "core/document/members.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core {

Result<JsonArray, CoreError> extend_item_history(JsonObject& item, std::string_view reason,
                                                 std::string_view captured_at, RandomSource& random) {
  // Both steps that can fail come before the item is touched, so a refusal leaves it whole.
  std::optional<SecureString> id = draw_uuid_v4_text(random);
  if (!id) return fail(CoreError::random_failure());
  JsonValue* held = item.find(member::kHistory);
  if (held != nullptr && !held->is_array()) return fail(CoreError::corrupt_vault(member::kHistory));

  JsonObject::Members snapshot;
  snapshot.reserve(item.size());
  for (const auto& [name, value] : item) {
    // A snapshot that held the history would carry the earlier entries again, roughly doubling the
    // list at every edit.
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

  JsonArray history;
  if (held != nullptr) {
    // held points into the item, so the list is moved out before the erase destroys it.
    history = std::move(*held->as_array());
    item.erase(member::kHistory);
  }
  history.push_back(JsonValue(JsonObject::from_members(std::move(entry))));
  return history;
}

Status<CoreError> refile_item(JsonObject& item, JsonValue folder_id, std::string_view reason,
                              std::string_view timestamp, RandomSource& random) {
  // Must run before folderId and updatedAt are set, or the snapshot would show the new folder
  // instead of the old one.
  auto history = extend_item_history(item, reason, timestamp, random);
  if (!history) return fail(std::move(history).error());
  item.set(member::kFolderId, std::move(folder_id));
  item.set(member::kUpdatedAt, JsonValue(timestamp));
  item.set(member::kHistory, JsonValue(std::move(*history)));
  return ok_value;
}

}  // namespace tolvane::core
