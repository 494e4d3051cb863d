/*
 * Recognizes a repaired record by undoing the repair and looking for the result among the known
 * states. The state under test is rolled back first, then each known state loses the members that
 * cannot be compared, and the remaining objects must be equal as a whole. Any further difference
 * therefore makes the answer false.
 */
#include "tree_repair.hpp"

#include <optional>
#include <utility>

#include "records.hpp"
#include "support/json/json_reader.hpp"

namespace tolvane::sync_simulation {
namespace {

std::optional<JsonValue> parse_object(std::string_view text) {
  auto parsed = parse_json_value(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// The folder without the two members a repair writes.
std::optional<JsonValue> folder_without_repair(JsonValue folder) {
  const JsonValue* parent = folder.find("parentId");
  // A repaired folder holds an explicit null here; a missing parentId does not count.
  if (parent == nullptr || !parent->is_null()) return std::nullopt;
  folder.as_object()->erase("parentId");
  folder.as_object()->erase("updatedAt");
  return folder;
}

// The item as it was before a repair: the folder its last history entry
// holds, that entry gone, and no `updatedAt`.
std::optional<JsonValue> item_before_repair(JsonValue item) {
  const JsonValue* folder = item.find("folderId");
  JsonValue* history = item.as_object()->find("history");
  if (folder == nullptr || !folder->is_null() || history == nullptr || !history->is_array() ||
      history->as_array()->empty()) {
    return std::nullopt;
  }
  JsonArray& entries = *history->as_array();
  const JsonValue& entry = entries.back();
  const JsonValue* reason = entry.find("reason");
  const JsonValue* captured = entry.find("item");
  const JsonValue* was_in = captured != nullptr ? captured->find("folderId") : nullptr;
  if (reason == nullptr || !reason->is_string() || reason->as_string()->view() != "folder-removed" ||
      was_in == nullptr || !was_in->is_string()) {
    return std::nullopt;
  }
  // Cloned before the pop, which destroys the entry that was_in points into. With folderId null
  // and a last entry holding f1, the item gets f1 back and loses that entry.
  JsonValue was = was_in->clone();
  entries.pop_back();
  // A repair that wrote the first entry also created the list, so the emptied list goes too and
  // the item can equal a state without history.
  if (entries.empty()) item.as_object()->erase("history");
  item.as_object()->set("folderId", std::move(was));
  item.as_object()->erase("updatedAt");
  return item;
}

}  // namespace

bool is_tree_repair(std::string_view key, std::string_view text, const std::vector<std::string_view>& known) {
  const bool folder = key.starts_with("folder:");
  if (!folder && !key.starts_with("item:")) return false;
  auto repaired = parse_object(text);
  if (!repaired) return false;
  const std::optional<JsonValue> before =
      folder ? folder_without_repair(std::move(*repaired)) : item_before_repair(std::move(*repaired));
  if (!before) return false;
  for (std::string_view state : known) {
    if (state == kAbsent) continue;
    auto was = parse_object(state);
    if (!was) continue;
    // The repair leaves no trace of a folder's former parent, so it is ignored on both sides. An
    // item's folderId stays, since its history restored it and it must match.
    if (folder) was->as_object()->erase("parentId");
    was->as_object()->erase("updatedAt");
    if (*was == *before) return true;
  }
  return false;
}

}  // namespace tolvane::sync_simulation
