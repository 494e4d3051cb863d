/*
 * Flattens a record's JSON text into a map from member paths to value texts, so that changes can
 * be compared and judged member by member. split_members builds the map, and member_value and
 * for_each_difference read it, with kNoValue standing for a missing path. set_member goes the
 * other way: it breaks a path into steps and edits the JSON tree. The record's key decides through
 * kind_of which rules apply, and an unknown key is a Fault.
 */
#include "members.hpp"

#include <set>
#include <vector>

#include "records.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::sync_simulation {
namespace {

// The value of a member that is merely present, such as a text in a set or deletedAt. set_member
// also relies on it to tell a text element from an object.
constexpr std::string_view kTrue = "true";

enum class Kind : std::uint8_t { item, folder, settings };

Kind kind_of(std::string_view key) {
  if (key == kSettingsKey) return Kind::settings;
  if (key.starts_with("item:")) return Kind::item;
  if (key.starts_with("folder:")) return Kind::folder;
  throw Fault("no record is named " + std::string(key));
}

JsonValue parse(std::string_view text) {
  auto value = parse_json_value(text);
  if (!value) throw Fault("a member's text is not JSON");
  return std::move(*value);
}

// One step of a path: an object's member, or (last) an element of a set.
struct Step {
  std::string name;
  bool element = false;
};

// Undoes the path notation: `tags[a\.b]` gives the step tags and the element a.b. A backslash
// takes the next character literally, and one at the very end stands for itself. The first step is
// never an element.
std::vector<Step> steps_of(std::string_view path) {
  std::vector<Step> steps(1);
  for (std::size_t at = 0; at < path.size(); ++at) {
    const char c = path[at];
    if (c == '\\' && at + 1 < path.size()) {
      steps.back().name.push_back(path[++at]);
    } else if (c == '.') {
      steps.emplace_back();
    } else if (c == '[') {
      steps.push_back(Step{{}, true});
    } else if (c != ']') {
      steps.back().name.push_back(c);
    }
  }
  return steps;
}

// An array read as a set: every element a text, or every element an object
// with a text `id`.
enum class SetKind : std::uint8_t { none, texts, by_id };

// An empty array counts as texts, since nothing in it clears either flag; a mixed array is no set.
SetKind set_kind(const JsonValue& value) {
  const JsonArray* array = value.as_array();
  if (array == nullptr) return SetKind::none;
  bool texts = true;
  bool by_id = true;
  for (const JsonValue& entry : *array) {
    texts = texts && entry.is_string();
    const JsonValue* id = entry.find("id");
    by_id = by_id && id != nullptr && id->is_string();
  }
  return texts ? SetKind::texts : by_id ? SetKind::by_id : SetKind::none;
}

// Expects an array that set_kind accepted, because `id` is read here without a check. Where two
// entries share a path, the later one wins.
void add_set(Members& members, std::string_view path, const JsonValue& array) {
  for (const JsonValue& entry : *array.as_array()) {
    if (const SecureString* text = entry.as_string()) {
      members.insert_or_assign(element_path(path, text->view()), SecureString(kTrue));
    } else if (path == "attachments") {
      SecureString identity = attachment_identity(entry);
      // The move is only a cast until insert_or_assign takes the value, so the path is built from
      // the text while it is still there.
      members.insert_or_assign(element_path(path, identity.view()), std::move(identity));
    } else {
      JsonValue value = entry.clone();
      // Without this a passkey would count as changed when only its time differs.
      if (path == "passkeys") value.as_object()->erase("updatedAt");
      members.insert_or_assign(element_path(path, entry.find("id")->as_string()->view()), to_json_text(value));
    }
  }
}

// A tag's metadata record gets its `id` and `createdAt` from the library when
// the tag is first registered, by whichever operation registers it.
bool registration_member(std::string_view path) {
  return path.starts_with("tagMetadata.") && (path.ends_with(".id") || path.ends_with(".createdAt"));
}

// Descends through objects to their leaves: {"a":{"b":5}} gives a.b with the value 5. Nulls, empty
// objects and empty arrays leave no member, and an array that is not a set of texts stays one
// value.
void add_settings(Members& members, std::string_view path, const JsonValue& value) {
  if (value.is_null() || registration_member(path)) return;
  if (const JsonObject* object = value.as_object()) {
    for (const auto& [name, inner] : *object) add_settings(members, member_path(path, name.view()), inner);
  } else if (set_kind(value) == SetKind::texts) {
    add_set(members, path, value);
  } else {
    members.insert_or_assign(std::string(path), to_json_text(value));
  }
}

bool derived_item_member(std::string_view name) {
  return name == "id" || name == "updatedAt" || name == "history" || name == "purgeAfter" || name == "passwordHistory";
}

bool item_set(std::string_view name) { return name == "tags" || name == "attachments" || name == "passkeys"; }

}  // namespace

// The empty path holds the record's presence, kGone or kHeld; an absent record has no other
// member. Members skipped below do not count as changes when they differ.
Members split_members(std::string_view key, std::string_view text) {
  Members members;
  const Kind kind = kind_of(key);
  if (text == kAbsent) {
    members.emplace("", SecureString(kGone));
    return members;
  }
  members.emplace("", SecureString(kHeld));
  const JsonValue record = parse(text);
  if (kind == Kind::settings) {
    add_settings(members, "", record);
    return members;
  }
  const JsonObject* object = record.as_object();
  if (object == nullptr) throw Fault("a record of " + std::string(key) + " is not an object");
  for (const auto& [name_text, value] : *object) {
    const std::string_view name = name_text.view();
    if (value.is_null()) continue;
    if (kind == Kind::folder) {
      if (name != "id" && name != "createdAt" && name != "updatedAt") {
        members.emplace(member_path({}, name), to_json_text(value));
      }
    } else if (derived_item_member(name)) {
      continue;
    } else if (name == "deletedAt") {
      // The time is dropped, so deletions made at different moments compare equal.
      members.emplace("deletedAt", SecureString(kTrue));
    } else if (name == "favorite" && value.as_bool() != nullptr && !*value.as_bool()) {
      // A false favorite reads the same as a missing one.
      continue;
    } else if (item_set(name) && set_kind(value) != SetKind::none) {
      add_set(members, member_path({}, name), value);
    } else {
      members.emplace(member_path({}, name), to_json_text(value));
    }
  }
  return members;
}

std::string_view member_value(const Members& members, std::string_view path) {
  const auto found = members.find(path);
  return found == members.end() ? kNoValue : found->second.view();
}

// Walks the union of both maps' paths in sorted order, each once. From {a:1, b:2} to {b:3, c:4} it
// reports a as 1 to kNoValue, b as 2 to 3, and c as kNoValue to 4.
void for_each_difference(
    const Members& was, const Members& now,
    const std::function<void(const std::string& path, std::string_view was, std::string_view now)>& each) {
  std::set<std::string, std::less<>> paths;
  for (const auto& entry : was) paths.insert(entry.first);
  for (const auto& entry : now) paths.insert(entry.first);
  for (const std::string& path : paths) {
    const std::string_view before = member_value(was, path);
    const std::string_view after = member_value(now, path);
    if (before != after) each(path, before, after);
  }
}

bool host_cannot_write(std::string_view key, std::string_view path) {
  if (path.empty()) return false;
  switch (kind_of(key)) {
    case Kind::item: return path.starts_with("passkeys[");
    case Kind::folder: return path != "name" && path != "parentId" && path != "icon";
    case Kind::settings: return false;
  }
  return false;
}

// Refines host_cannot_write for passkeys by looking at the change: removing one or altering just
// its state is possible, adding one or altering anything else in it is not.
bool host_can_write(std::string_view key, std::string_view path, std::string_view from, std::string_view to) {
  if (!host_cannot_write(key, path)) return true;
  if (!path.starts_with("passkeys[")) return false;
  if (to == kNoValue) return true;
  if (from == kNoValue) return false;
  // The same passkey but for its state.
  JsonValue before = parse(from);
  JsonValue after = parse(to);
  before.as_object()->erase("state");
  after.as_object()->erase("state");
  return before == after;
}

// Built from three members in a fixed order, so references that differ only in their id or other
// members give the same text.
SecureString attachment_identity(const JsonValue& reference) {
  JsonValue identity{JsonObject()};
  for (const std::string_view name : {"name", "mimeType", "size"}) {
    const JsonValue* value = reference.find(name);
    identity.as_object()->set(name, value == nullptr ? JsonValue() : value->clone());
  }
  return to_json_text(identity);
}

std::string attachment_path(const JsonValue& reference) {
  return element_path("attachments", attachment_identity(reference).view());
}

bool attachment_member(std::string_view path) { return path.starts_with("attachments["); }

// Agreement is tested first, so the same change on both sides is neither. With base A: local A,
// remote B is remote_only; local B, remote A is local_only; local B, remote C is both_differ.
MemberChange read_three_way(std::string_view local, std::string_view remote, std::string_view base) {
  if (local == remote) return MemberChange::neither;
  if (local == base) return MemberChange::remote_only;
  if (remote == base) return MemberChange::local_only;
  return MemberChange::both_differ;
}

void set_member(JsonValue& record, std::string_view key, std::string_view path, std::string_view value) {
  if (path.empty()) throw Fault("a record's presence is not a member to set");
  const bool item_level = kind_of(key) != Kind::settings;
  const std::vector<Step> steps = steps_of(path);
  if (item_level && steps.size() > 2)
    throw Fault("no member of " + std::string(key) + " is named " + std::string(path));
  JsonValue* at = &record;
  if (!record.is_object()) throw Fault("a record of " + std::string(key) + " is not an object");
  for (std::size_t index = 0; index + 1 < steps.size(); ++index) {
    const Step& step = steps[index];
    if (steps[index + 1].element) {
      // The set the last step is an element of.
      JsonValue* set = at->as_object()->find(step.name);
      // Made even when an element is to be removed; split_members reads an empty set of an item
      // like a missing one.
      if (set == nullptr || !set->is_array()) set = &at->as_object()->set(step.name, JsonValue(JsonArray()));
      at = set;
      break;
    }
    JsonValue* inner = at->as_object()->find(step.name);
    if (inner == nullptr || !inner->is_object()) {
      // There is nothing to remove under a missing object, so none is created.
      if (value == kNoValue) return;
      inner = &at->as_object()->set(step.name, JsonValue(JsonObject()));
    }
    at = inner;
  }
  const Step& last = steps.back();
  if (!last.element) {
    if (value == kNoValue) {
      at->as_object()->erase(last.name);
    } else {
      at->as_object()->set(last.name, parse(value));
    }
    return;
  }
  JsonArray& set = *at->as_array();
  const bool attachments = steps.front().name == "attachments";
  const auto same = [&](const JsonValue& entry) {
    if (const SecureString* text = entry.as_string()) return *text == last.name;
    if (attachments) return attachment_identity(entry) == last.name;
    const JsonValue* id = entry.find("id");
    return id != nullptr && id->as_string() != nullptr && *id->as_string() == last.name;
  };
  // Drops each matching entry before the new one is appended, so a replaced element moves to the
  // end.
  for (auto entry = set.begin(); entry != set.end();) entry = same(*entry) ? set.erase(entry) : entry + 1;
  if (value == kNoValue) return;
  set.push_back(value == kTrue ? JsonValue(std::string_view(last.name)) : parse(value));
}

}  // namespace tolvane::sync_simulation
