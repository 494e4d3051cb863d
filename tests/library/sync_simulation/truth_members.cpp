/*
 * Flattens one record's JSON text into a map from member path to value, and answers which of those
 * paths a library operation can write. split_members settles the record's kind from its key,
 * enters the "" member, and hands the top-level members it does not skip to read_value, which
 * walks down the JSON and fills the same map. What it leaves out depends on the kind, so the key
 * must belong to the text it is given. The questions about writing work on paths in this same
 * form, and no state is kept between calls.
 */
#include "truth_members.hpp"

#include "records.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::sync_simulation::truth_view {
namespace {

enum class Kind : std::uint8_t { item, folder, settings };

// The settings key is matched whole, the other two by prefix. An unknown key throws instead of
// falling to a default, so a new kind of record has to be added here before its text can be split.
Kind kind_of(std::string_view key) {
  if (key == kSettingsKey) return Kind::settings;
  if (key.starts_with("item:")) return Kind::item;
  if (key.starts_with("folder:")) return Kind::folder;
  throw Fault("the truth knows no record named " + std::string(key));
}

// True for an empty array as well, so read_value tests for emptiness before it asks.
bool all_texts(const JsonArray& array) {
  for (const JsonValue& entry : array) {
    if (!entry.is_string()) return false;
  }
  return true;
}

// One entry without a text `id` fails the whole array, which read_value then stores in one piece
// as JSON text.
bool all_with_id(const JsonArray& array) {
  for (const JsonValue& entry : array) {
    const JsonValue* id = entry.find("id");
    if (id == nullptr || !id->is_string()) return false;
  }
  return true;
}

// Within an entry of a set by id: its key, and the time the library stamps on every change of it.
bool derived_in_entry(std::string_view name) { return name == "id" || name == "updatedAt"; }

// The members of `value` at `path`; `in_entry`: `path` is an entry of a set by id.
void read_value(Members& members, const std::string& path, const JsonValue& value, bool in_entry = false) {
  if (value.is_null()) return;
  if (const JsonObject* object = value.as_object()) {
    for (const auto& [name, inner] : *object) {
      if (in_entry && derived_in_entry(name.view())) continue;
      // `in_entry` is not passed on, so just the entry's own `id` and `updatedAt` are skipped; an
      // object nested deeper keeps members of those names.
      read_value(members, member_path(path, name.view()), inner);
    }
    // An empty object holds no member; it reads as no value, as absent.
    return;
  }
  const JsonArray* array = value.as_array();
  if (array != nullptr && !array->empty() && all_texts(*array)) {
    // A text listed twice becomes one member: ["work","work"] under `tags` leaves just
    // `tags[work]`.
    for (const JsonValue& entry : *array)
      members.insert_or_assign(element_path(path, entry.as_string()->view()), SecureString("true"));
    return;
  }
  // Must stand before the general case by id below, which the same array would also meet.
  if (array != nullptr && !array->empty() && path == "attachments" && all_with_id(*array)) {
    for (const JsonValue& entry : *array) {
      JsonValue file{JsonObject()};
      // A missing member is set to null, so equal files give equal JSON text and thus the same
      // path. Two attachments alike in all three become one member.
      for (const std::string_view name : {"name", "mimeType", "size"}) {
        const JsonValue* inner = entry.find(name);
        file.as_object()->set(name, inner == nullptr ? JsonValue() : inner->clone());
      }
      members.insert_or_assign(element_path(path, to_json_text(file).view()), SecureString("entry"));
    }
    return;
  }
  if (array != nullptr && !array->empty() && all_with_id(*array)) {
    for (const JsonValue& entry : *array) {
      const std::string at = element_path(path, entry.find("id")->as_string()->view());
      // An entry is held even when all its members are derived.
      members.insert_or_assign(at, SecureString("entry"));
      read_value(members, at, entry, true);
    }
    return;
  }
  // A cleared set and a missing one read alike.
  if (array != nullptr && array->empty()) return;
  members.insert_or_assign(path, to_json_text(value));
}

bool derived_item_member(std::string_view name) {
  return name == "id" || name == "updatedAt" || name == "history" || name == "purgeAfter" || name == "passwordHistory";
}

}  // namespace

Members split_members(std::string_view key, std::string_view text) {
  Members members;
  const Kind kind = kind_of(key);
  if (text == kAbsent) {
    members.emplace("", SecureString(kGone));
    return members;
  }
  members.emplace("", SecureString(kHeld));
  const auto record = parse_json_value(text);
  if (!record || !record->is_object()) throw Fault("the text of " + std::string(key) + " is no JSON object");
  for (const auto& [name_text, value] : *record->as_object()) {
    const std::string_view name = name_text.view();
    if (kind == Kind::item && derived_item_member(name)) continue;
    if (kind == Kind::folder && (name == "id" || name == "updatedAt")) continue;
    if (kind == Kind::item && name == "favorite" && value.as_bool() != nullptr && !*value.as_bool()) continue;
    if (kind == Kind::item && name == "deletedAt") {
      if (!value.is_null()) members.emplace("deletedAt", SecureString("true"));
      continue;
    }
    read_value(members, member_path({}, name), value);
  }
  if (kind == Kind::settings) {
    // A tag's metadata `id` and `createdAt` come with its registration.
    for (auto member = members.begin(); member != members.end();) {
      const std::string_view path = member->first;
      const bool registration =
          path.starts_with("tagMetadata.") && (path.ends_with(".id") || path.ends_with(".createdAt"));
      // `path` views the key that erase destroys, so the test is settled first; erase returns the
      // next member, which keeps the loop valid.
      member = registration ? members.erase(member) : std::next(member);
    }
  }
  return members;
}

// The view of a held value points into `members` and must not outlive it.
std::string_view member_value(const Members& members, std::string_view path) {
  const auto found = members.find(path);
  return found == members.end() ? kNoValue : found->second.view();
}

bool no_operation_writes(std::string_view key, std::string_view path) {
  if (path.empty()) return false;
  switch (kind_of(key)) {
    case Kind::item: return path.starts_with("passkeys[");
    // A part of a writable member counts as writable too: `icon.color` lies within `icon` and
    // gives false, while `createdAt` gives true.
    case Kind::folder: return !overlaps(path, "name") && !overlaps(path, "parentId") && !overlaps(path, "icon");
    case Kind::settings: return false;
  }
  return false;
}

bool operation_writes(std::string_view key, std::string_view path, std::string_view from, std::string_view to) {
  if (!no_operation_writes(key, path)) return true;
  if (!path.starts_with("passkeys[")) return false;
  if (to == kNoValue) return true;
  const std::size_t entry_end = path.find(']');
  // For `passkeys[p1].state` the rest after the bracket is ".state", so a change between two
  // values is writable. With `from` at kNoValue it is not, since setting a state needs a passkey
  // already there.
  return from != kNoValue && entry_end != std::string_view::npos && path.substr(entry_end + 1) == ".state";
}

bool overlaps(std::string_view path, std::string_view outer) {
  if (outer.empty() || path.empty()) return true;
  const auto within = [](std::string_view inner, std::string_view whole) {
    if (!inner.starts_with(whole)) return false;
    if (inner.size() == whole.size()) return true;
    // The character after the shared start must open a new path step: `name` and `nameHint` share
    // a start, but 'H' follows, so they do not overlap.
    const char next = inner[whole.size()];
    return next == '.' || next == '[';
  };
  return within(path, outer) || within(outer, path);
}

}  // namespace tolvane::sync_simulation::truth_view
