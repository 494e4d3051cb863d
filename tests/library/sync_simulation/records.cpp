/*
 * Fetches records through library calls and returns them as JSON text under prefixed keys.
 * read_records lists the item ids and reveals the items one by one, then adds folders and
 * settings, while read_record picks its source from the key's prefix. Both serialize a record the
 * same way, so their texts can be compared.
 */
#include "records.hpp"

#include "support/json/json_writer.hpp"

namespace tolvane::sync_simulation {
namespace {

constexpr std::string_view kItemPrefix = "item:";
constexpr std::string_view kFolderPrefix = "folder:";

JsonValue organization(Library& library, std::string_view handle) {
  return library.call("organization.list", Payload().text("sessionHandle", handle));
}

SecureString item_text(Library& library, std::string_view handle, std::string_view id) {
  Reply reply = library.try_call(
      "item.reveal", Payload().text("sessionHandle", handle).text("itemId", id).text("reveal", "userVisible"));
  // Only this refusal means absence. Another one throws, so a failed read cannot pass for a purged
  // item.
  if (reply.refusal == "item_not_found") return SecureString(kAbsent);
  if (reply.refused()) throw Fault("item.reveal refused: " + reply.refusal);
  return to_json_text(member(reply.result, "item"));
}

SecureString settings_text(Library& library, std::string_view handle) {
  return to_json_text(member(library.call("settings.get", Payload().text("sessionHandle", handle)), "settings"));
}

std::string escaped(std::string_view name) {
  std::string out;
  for (const char c : name) {
    // Unescaped, a tag named a.b would read as two steps; under tagMetadata its path becomes
    // tagMetadata.a\.b instead.
    if (c == '\\' || c == '.' || c == '[' || c == ']') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

// The outer path is already built, so only the name is escaped; escaping both would double earlier
// backslashes. An empty outer path adds no leading dot.
std::string member_path(std::string_view outer, std::string_view name) {
  return outer.empty() ? escaped(name) : std::string(outer) + "." + escaped(name);
}

std::string element_path(std::string_view outer, std::string_view element) {
  return std::string(outer) + "[" + escaped(element) + "]";
}

std::string item_key(std::string_view id) { return std::string(kItemPrefix) + std::string(id); }
std::string folder_key(std::string_view id) { return std::string(kFolderPrefix) + std::string(id); }

std::string conflict_key(const JsonValue& conflict) {
  const std::string_view type = text_member(conflict, "entityType");
  // One key covers the settings, so entityId is not read for them.
  if (type == "settings") return std::string(kSettingsKey);
  if (type == "item") return item_key(text_member(conflict, "entityId"));
  if (type == "folder") return folder_key(text_member(conflict, "entityId"));
  throw Fault("a conflict on a record of type " + std::string(type));
}

Records read_records(Library& library, std::string_view handle) {
  Records records;
  const JsonValue listed = library.call("item.list", Payload().text("sessionHandle", handle).text("scope", "all"));
  for (const JsonValue& entry : array_member(listed, "items")) {
    const std::string_view id = text_member(entry, "id");
    // An item gone since the listing is stored with kAbsent as its text, so a key in the map does
    // not prove that the record is held.
    records.emplace(item_key(id), item_text(library, handle, id));
  }
  const JsonValue organized = organization(library, handle);
  for (const JsonValue& folder : array_member(member(organized, "organization"), "folders")) {
    records.emplace(folder_key(text_member(folder, "id")), to_json_text(folder));
  }
  records.emplace(std::string(kSettingsKey), settings_text(library, handle));
  return records;
}

SecureString read_record(Library& library, std::string_view handle, std::string_view key) {
  if (key == kSettingsKey) return settings_text(library, handle);
  if (key.starts_with(kItemPrefix)) return item_text(library, handle, key.substr(kItemPrefix.size()));
  // A key of no known kind throws, while a folder key whose id matches nothing falls through to
  // kAbsent.
  if (!key.starts_with(kFolderPrefix)) throw Fault("no record is named " + std::string(key));
  const std::string_view id = key.substr(kFolderPrefix.size());
  const JsonValue organized = organization(library, handle);
  for (const JsonValue& folder : array_member(member(organized, "organization"), "folders")) {
    if (text_member(folder, "id") == id) return to_json_text(folder);
  }
  return SecureString(kAbsent);
}

// The view points into the map's entry, so it must not outlive that entry.
std::string_view record_text(const Records& records, std::string_view key) {
  const auto found = records.find(key);
  return found == records.end() ? kAbsent : found->second.view();
}

}  // namespace tolvane::sync_simulation
