#include "conflict_answers.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

#include "records.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::sync_simulation {
namespace {

constexpr std::string_view kLocal = "local";
constexpr std::string_view kRemote = "remote";

JsonValue parse(std::string_view text) {
  auto value = parse_json_value(text);
  if (!value) throw Fault("a record's text is not JSON");
  return std::move(*value);
}

std::set<std::string, std::less<>> paths_of(std::initializer_list<const Members*> sides) {
  std::set<std::string, std::less<>> paths;
  for (const Members* side : sides) {
    for (const auto& entry : *side) paths.insert(entry.first);
  }
  paths.erase("");
  return paths;
}

// Which side each member of a record is kept from.
struct MemberWinners {
  std::vector<std::string> from_local;   // the session's value is kept, and differs from the other's
  std::vector<std::string> from_remote;  // the other side's value is kept, and differs from the session's
  bool folder_asked = false;             // the user answered which folder the item is in
  // Passkeys kept from one side with the other side's state on top.
  std::map<std::string, SecureString, std::less<>> with_state;
};

// A passkey both sides changed, where its state and the rest of it were each
// changed by one side only, or by both alike: the merged passkey is the one
// of the side that changed the rest (or, where both hold the rest alike, the
// state) with the state kept on top, which passkey.lifecycleSetState writes;
// `rest_local` tells that side.
struct PasskeyWithState {
  SecureString value;
  bool rest_local = false;
};

std::optional<PasskeyWithState> passkey_with_state(std::string_view path, std::string_view l, std::string_view r,
                                                   std::string_view b) {
  if (!path.starts_with("passkeys[") || l == kNoValue || r == kNoValue || b == kNoValue || l == b || r == b)
    return std::nullopt;
  const JsonValue local = parse(l);
  const JsonValue remote = parse(r);
  const JsonValue base = parse(b);
  const auto without_state = [](const JsonValue& passkey) {
    JsonValue rest = passkey.clone();
    rest.as_object()->erase("state");
    return rest;
  };
  const JsonValue rest_l = without_state(local);
  const JsonValue rest_r = without_state(remote);
  const JsonValue rest_b = without_state(base);
  const std::string_view state_l = text_member(local, "state");
  const std::string_view state_r = text_member(remote, "state");
  const std::string_view state_b = text_member(base, "state");
  const bool rest_alike = rest_l == rest_r;
  if (!rest_alike && !(rest_l == rest_b) && !(rest_r == rest_b)) return std::nullopt;
  if (state_l != state_r && state_l != state_b && state_r != state_b) return std::nullopt;
  const bool rest_local = rest_alike ? state_l != state_b : !(rest_l == rest_b);
  JsonValue merged = (rest_local ? local : remote).clone();
  merged.as_object()->set("state", JsonValue(state_l != state_b ? state_l : state_r));
  return PasskeyWithState{to_json_text(merged), rest_local};
}

// For each member in which the two sides differ, the side it is kept from:
// the three-way reading against the base, and the user's answer about a
// member both sides changed, about a value of the journal's on the side
// without it (or, for a second copy, about a value neither the base nor the
// session holds).
//
// `other_made_over`: the other side's item was made over the session's as
// it stands (made_over): that side's line took every member of the
// session's item and changed it since, so each member in which the two
// differ is kept from it, but for a passkey, which the history leaves out.
//
// `listed_by_items`: against a second copy, the knownTags members of the
// tags the merged items carry out of the trash. The library lists every tag an item carries in
// knownTags, and lists it again at the next tag operation or item write, so
// such an entry follows from the items: it is kept from the side that lists
// it, and no user is asked about it.
MemberWinners member_winners(std::string_view key, const Members& local, const Members& remote, const Members& base,
                             bool second_copy, bool other_made_over, const MemberQuestion& asked, const AskMember& ask,
                             const Journal& journal, bool journal_of_other, Journal& answered,
                             const HeldBetween& held_between, const AnsweredAway& answered_away,
                             const std::set<std::string, std::less<>>& listed_by_items) {
  MemberWinners winners;
  // A record the base lacks that both sides hold: each side brought it back
  // against its deletion, from a state of its own. A member one side holds
  // and the other not is then no change of one side's: both sides changed
  // every member in which they differ.
  const bool both_brought_back = !second_copy && member_value(base, "") == kGone;
  for (const std::string& path : paths_of({&local, &remote, &base})) {
    const std::string_view l = member_value(local, path);
    const std::string_view r = member_value(remote, path);
    const std::string_view b = member_value(base, path);
    if (l == r) continue;
    // The device's user dropped this side's value for the other side's in a
    // merge the host died in, and the other side's line has moved on since
    // (a version restored, say): the answer stands, and the line is followed.
    if (!second_copy && answered_away && answered_away(key, path, journal_of_other ? r : l)) {
      if (!journal_of_other) answered.note_answered(key, path, l);
      (journal_of_other ? winners.from_local : winners.from_remote).push_back(path);
      continue;
    }
    // The other side's line took the session's item as it stands and
    // changed it since: its value is the later, whatever the base holds.
    if (other_made_over && !path.starts_with("passkeys[")) {
      winners.from_remote.push_back(path);
      continue;
    }
    const MemberChange change = both_brought_back ? MemberChange::both_differ : read_three_way(l, r, b);
    // The side without the journal holds a value the device's user replaced
    // since the base: the device's own come back, or the same value made
    // again elsewhere. No text tells which.
    const std::string_view foreign = journal_of_other ? l : r;
    // Or the other side holds the base's value, which the session replaced,
    // where a store's file in between held another: the other side's line
    // changed it and made it again, or took its change back.
    const bool made_again_between = !journal_of_other && change == MemberChange::local_only && held_between &&
                                    journal.replaced(key, path, b) && held_between(key, path, b);
    const bool cannot_tell =
        !second_copy && ((foreign != b && journal.replaced(key, path, foreign)) || made_again_between);
    if (!second_copy && !cannot_tell) {
      if (std::optional<PasskeyWithState> both = passkey_with_state(path, l, r, b)) {
        (both->rest_local ? winners.from_local : winners.from_remote).push_back(path);
        winners.with_state.emplace(path, std::move(both->value));
        continue;
      }
    }
    bool keep_local = false;
    if (!cannot_tell && (second_copy ? r == b : change == MemberChange::local_only)) {
      keep_local = true;
    } else if (!cannot_tell && !second_copy && change == MemberChange::remote_only) {
      keep_local = false;
    } else if (second_copy && key == kSettingsKey && listed_by_items.contains(path)) {
      keep_local = l != kNoValue;
    } else {
      MemberQuestion question = asked;
      question.member = path;
      question.local = l;
      question.remote = r;
      question.base = b;
      question.because = second_copy                    ? AskedBecause::second_copy
                         : cannot_tell                  ? AskedBecause::value_cannot_tell
                         : host_cannot_write(key, path) ? AskedBecause::unwritable_both
                                                        : AskedBecause::both_changed;
      keep_local = ask(question);
      if (!keep_local && !second_copy && !journal_of_other) answered.note_answered(key, path, l);
      winners.folder_asked = winners.folder_asked || path == "folderId";
    }
    (keep_local ? winners.from_local : winners.from_remote).push_back(path);
  }
  return winners;
}

// A tag one side renamed since the base while the other side still holds it
// under the old name. tag.rename keeps the tag's metadata record, its `id`
// with it, so the renaming side holds under the new name the id that the
// base's record holds under the old one.
struct TagRename {
  std::string from;
  std::string to;
  // The id of the record renamed, where the ids tell the rename; empty
  // where the items tell it.
  std::string id;
};

std::string_view tag_id(const JsonValue& settings, std::string_view tag) {
  const JsonValue* records = settings.find("tagMetadata");
  const JsonValue* record = records == nullptr ? nullptr : records->find(tag);
  const JsonValue* id = record == nullptr ? nullptr : record->find("id");
  return id != nullptr && id->is_string() ? id->as_string()->view() : std::string_view();
}

// The name under which `settings` holds the metadata record `id`; empty
// where it holds none.
std::string tag_named(const JsonValue& settings, std::string_view id) {
  const JsonValue* records = settings.find("tagMetadata");
  if (id.empty() || records == nullptr || !records->is_object()) return {};
  for (const auto& [name, record] : *records->as_object()) {
    const JsonValue* held = record.find("id");
    if (held != nullptr && held->is_string() && held->as_string()->view() == id) return std::string(name.view());
  }
  return {};
}

bool in_known_tags(const JsonValue& settings, std::string_view tag) {
  const JsonValue* known = settings.find("knownTags");
  if (known == nullptr || !known->is_array()) return false;
  for (const JsonValue& entry : *known->as_array()) {
    if (entry.is_string() && entry.as_string()->view() == tag) return true;
  }
  return false;
}

bool knows_tag(const JsonValue& settings, std::string_view tag) {
  const JsonValue* records = settings.find("tagMetadata");
  return (records != nullptr && records->find(tag) != nullptr) || in_known_tags(settings, tag);
}

// Whether `settings` holds a metadata record of id `id`, under any name.
bool holds_tag_id(const JsonValue& settings, std::string_view id) {
  const JsonValue* records = settings.find("tagMetadata");
  if (records == nullptr || !records->is_object()) return false;
  for (const auto& [tag, record] : *records->as_object()) {
    if (tag_id(settings, tag.view()) == id) return true;
  }
  return false;
}

// The tags a settings text knows: its knownTags and its metadata records.
std::set<std::string, std::less<>> known_tag_names(const JsonValue& settings) {
  std::set<std::string, std::less<>> names;
  if (const JsonValue* known = settings.find("knownTags"); known != nullptr && known->is_array()) {
    for (const JsonValue& entry : *known->as_array()) {
      if (entry.is_string()) names.emplace(entry.as_string()->view());
    }
  }
  if (const JsonValue* records = settings.find("tagMetadata"); records != nullptr && records->is_object()) {
    for (const auto& [tag, record] : *records->as_object()) names.emplace(tag.view());
  }
  return names;
}

// Each item's tags, by the item's id, as one file holds them (trashed items
// too), read when first needed.
class ItemTags {
 public:
  ItemTags(Library& library, std::string_view session) : library_(&library), session_(session) {}
  const std::map<std::string, std::vector<std::string>, std::less<>>& get() {
    if (read_) return tags_;
    read_ = true;
    const JsonValue listed =
        library_->call("item.list", Payload().text("sessionHandle", session_).text("scope", "all"));
    for (const JsonValue& entry : array_member(listed, "items")) {
      std::vector<std::string>& names = tags_[std::string(text_member(entry, "id"))];
      for (const JsonValue& tag : array_member(entry, "tags")) {
        if (tag.is_string()) names.emplace_back(tag.as_string()->view());
      }
    }
    return tags_;
  }

 private:
  Library* library_;
  std::string_view session_;
  bool read_ = false;
  std::map<std::string, std::vector<std::string>, std::less<>> tags_;
};

bool carries(const std::vector<std::string>& tags, std::string_view tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// The one tag of `fresh` that every item carrying `from` in the base, and
// held on the renaming side, carries there instead; none when no such item
// is held, when more than one tag would do, or when an item of the renaming
// side still carries `from`. Nor when each such item also came to carry one
// same tag of `before` (the tags the base knows) that it did not carry in the
// base: `from` was merged into that tag, and the fresh one put on beside it.
std::optional<std::string> renamed_on_items(std::string_view from, std::set<std::string, std::less<>> fresh,
                                            std::set<std::string, std::less<>> before, ItemTags& renamer_items,
                                            ItemTags& base_items) {
  const auto& renamer = renamer_items.get();
  for (const auto& [id, tags] : renamer) {
    if (carries(tags, from)) return std::nullopt;
  }
  bool told = false;
  for (const auto& [id, tags] : base_items.get()) {
    const auto held = renamer.find(id);
    if (!carries(tags, from) || held == renamer.end()) continue;
    const std::vector<std::string>& was = tags;
    std::erase_if(fresh, [&](const std::string& to) { return !carries(held->second, to); });
    std::erase_if(before, [&](const std::string& to) { return !carries(held->second, to) || carries(was, to); });
    told = true;
  }
  if (!told || fresh.size() != 1 || !before.empty()) return std::nullopt;
  return *fresh.begin();
}

// Whether the items tell that `other` renamed `from` (merged it into a tag new
// to it, say, which its own earlier merge read as a rename), and its record
// under the new name holds what the base's record of `from` held: the tag's
// values went with it, and `other` deleted nothing of them. Both sides then
// renamed the tag, and neither rename moves the other side's values.
bool renamed_with_record(std::string_view from, const JsonValue& record, const JsonValue& renamer,
                         const JsonValue& other, const JsonValue& base, ItemTags* other_items, ItemTags* base_items) {
  if (other_items == nullptr || base_items == nullptr || !record.is_object()) return false;
  std::set<std::string, std::less<>> fresh;
  for (const std::string& to : known_tag_names(other)) {
    if (!knows_tag(renamer, to) && !knows_tag(base, to)) fresh.insert(to);
  }
  if (fresh.empty()) return false;
  const std::optional<std::string> to = renamed_on_items(from, fresh, known_tag_names(base), *other_items, *base_items);
  const JsonValue* records = other.find("tagMetadata");
  const JsonValue* moved = to && records != nullptr ? records->find(*to) : nullptr;
  if (moved == nullptr || !moved->is_object()) return false;
  for (const auto& [name, value] : *record.as_object()) {
    if (name.view() == "id" || name.view() == "createdAt") continue;
    const JsonValue* held = moved->find(name.view());
    if (held == nullptr || to_json_text(*held).view() != to_json_text(value).view()) return false;
  }
  return true;
}

// The tags `renamer` renamed since `base` that `other` holds as the base
// does, or deleted (not renamed as the items tell, its record going along:
// renamed_with_record; it may hold a record of another id under the old
// name, the name registered anew since): the new name is one neither `other`
// nor `base` knows (two devices that each renamed a tag leave two names with
// its id). The old name may be known again on the renaming side, as another
// tag, with an id of its own: an item that kept carrying it registers it
// anew.
//
// Where the ids cannot tell (the base holds the tag without a record, or the
// renaming side holds the base record's id under no name, having deleted the
// tag and registered it anew before renaming it), the items' tags tell a
// rename of a tag `other` still knows: each item that carries the old name
// in the base, and that the renaming side holds, carries there one same tag
// instead, which neither `other` nor `base` knows. Without the items (null:
// against a second copy), only the ids tell.
std::vector<TagRename> tag_renames(const JsonValue& renamer, const JsonValue& other, const JsonValue& base,
                                   ItemTags* renamer_items, ItemTags* other_items, ItemTags* base_items) {
  std::vector<TagRename> renames;
  const JsonValue* records = base.find("tagMetadata");
  const JsonValue* renamed = renamer.find("tagMetadata");
  if (renamed == nullptr || !renamed->is_object()) return renames;
  const JsonValue* others = other.find("tagMetadata");
  const JsonObject none;
  for (const auto& [from, record] : records != nullptr && records->is_object() ? *records->as_object() : none) {
    const std::string_view id = tag_id(base, from.view());
    if (id.empty() || tag_id(renamer, from.view()) == id) continue;
    const bool deleted =
        (others == nullptr || others->find(from.view()) == nullptr || !tag_id(other, from.view()).empty()) &&
        !holds_tag_id(other, id) &&
        !renamed_with_record(from.view(), record, renamer, other, base, other_items, base_items);
    if (tag_id(other, from.view()) != id && !deleted) continue;
    for (const auto& [to, moved] : *renamed->as_object()) {
      // A record left under a name the side no longer lists as a tag (a
      // merge kept it after the tag was renamed and deleted elsewhere) is
      // no rename.
      if (tag_id(renamer, to.view()) == id && in_known_tags(renamer, to.view()) && !knows_tag(other, to.view()) &&
          !knows_tag(base, to.view()))
        renames.push_back(TagRename{std::string(from.view()), std::string(to.view()), std::string(id)});
    }
  }
  std::set<std::string, std::less<>> fresh;
  for (const std::string& to : known_tag_names(renamer)) {
    if (!knows_tag(other, to) && !knows_tag(base, to)) fresh.insert(to);
  }
  if (fresh.empty() || renamer_items == nullptr || base_items == nullptr) return renames;
  // The base's tags: those it lists or holds a record of, and those only its
  // items carry (imported items register none).
  std::set<std::string, std::less<>> base_tags = known_tag_names(base);
  for (const auto& [id, tags] : base_items->get()) base_tags.insert(tags.begin(), tags.end());
  std::vector<TagRename> told;
  for (const std::string& from : base_tags) {
    const std::string_view id = tag_id(base, from);
    if (knows_tag(renamer, from) || !knows_tag(other, from) || (!id.empty() && holds_tag_id(renamer, id))) continue;
    if (std::optional<std::string> to =
            renamed_on_items(from, fresh, known_tag_names(base), *renamer_items, *base_items))
      told.push_back(TagRename{from, std::move(*to), {}});
  }
  // A new name that two tags of the base came to is the target of a merge
  // (tag.merge ends the source's record, and the target keeps its own): the
  // tag whose record's id it holds was renamed, and the items tell no rename
  // of the other, nor of either where no id tells.
  for (const TagRename& rename : told) {
    const auto same_name = [&](const TagRename& each) { return each.to == rename.to; };
    if (std::count_if(told.begin(), told.end(), same_name) == 1 &&
        std::none_of(renames.begin(), renames.end(), same_name))
      renames.push_back(rename);
  }
  return renames;
}

// The metadata records of the tags renamed, moved to their new names; with
// `keep_old`, copied there and kept under the old name too (never over a
// record the new name already has). A record of another id than the one
// renamed is another tag, registered anew under the old name: it stays. A
// tag renamed on two devices, both renames merged on the renaming side,
// has two new names: its record goes to each.
void move_tag_records(JsonValue& settings, const std::vector<TagRename>& renames, bool keep_old = false) {
  JsonValue* records = settings.is_object() ? settings.as_object()->find("tagMetadata") : nullptr;
  if (records == nullptr || !records->is_object()) return;
  for (auto rename = renames.begin(); rename != renames.end(); ++rename) {
    const JsonValue* record = records->find(rename->from);
    if (record == nullptr || (keep_old && records->find(rename->to) != nullptr) ||
        (!rename->id.empty() && !tag_id(settings, rename->from).empty() &&
         tag_id(settings, rename->from) != rename->id))
      continue;
    JsonValue moved = record->clone();
    const bool moved_again = std::any_of(std::next(rename), renames.end(),
                                         [&](const TagRename& later) { return later.from == rename->from; });
    if (!keep_old && !moved_again) records->as_object()->erase(rename->from);
    records->as_object()->set(rename->to, std::move(moved));
  }
}

// The three texts of the settings, each side's and the base's metadata of a
// tag the other side renamed read under the new name; and the renames each
// side made.
struct RenamedTags {
  std::vector<TagRename> by_local;
  std::vector<TagRename> by_remote;
  SecureString local;
  SecureString remote;
  SecureString base;
};

// A second copy may be older than the base, and tell no rename of its own:
// its records are read under the names the session gives the same tags.
RenamedTags renamed_tags(Library& library, const ThreeSessions& sessions, std::string_view local_text,
                         std::string_view remote_text, std::string_view base_text, bool second_copy) {
  JsonValue local = parse(local_text);
  JsonValue remote = parse(remote_text);
  JsonValue base = parse(base_text);
  RenamedTags renamed;
  // A second copy is no base the two sides share: its items tell no rename.
  ItemTags local_items(library, sessions.session);
  ItemTags remote_items(library, sessions.other);
  ItemTags base_items(library, sessions.base);
  if (second_copy) {
    renamed.by_local = tag_renames(local, remote, remote, nullptr, nullptr, nullptr);
  } else {
    renamed.by_local = tag_renames(local, remote, base, &local_items, &remote_items, &base_items);
    renamed.by_remote = tag_renames(remote, local, base, &remote_items, &local_items, &base_items);
  }
  move_tag_records(local, renamed.by_remote);
  move_tag_records(remote, renamed.by_local);
  // The copy's names are read against the session's: the base may hold
  // another tag under the copy's name, registered anew with an id of its
  // own, whose record stays where it is.
  std::vector<TagRename> base_renames = renamed.by_local;
  if (second_copy) {
    std::erase_if(base_renames,
                  [&](const TagRename& rename) { return tag_id(base, rename.from) != tag_id(local, rename.to); });
  }
  move_tag_records(base, base_renames);
  move_tag_records(base, renamed.by_remote);
  // A tag both sides hold under a name the base does not know, in a record
  // of an id the base holds under another name: both heard of a rename of
  // that tag, and the base's record is read under that name too.
  if (!second_copy) {
    std::vector<TagRename> heard;
    const JsonValue* base_records = base.find("tagMetadata");
    const JsonValue* local_records = local.find("tagMetadata");
    if (base_records != nullptr && base_records->is_object() && local_records != nullptr &&
        local_records->is_object()) {
      for (const auto& [from, record] : *base_records->as_object()) {
        const std::string_view id = tag_id(base, from.view());
        if (id.empty()) continue;
        for (const auto& [to, held] : *local_records->as_object()) {
          if (to.view() == from.view() || knows_tag(base, to.view()) || tag_id(local, to.view()) != id ||
              tag_id(remote, to.view()) != id || !in_known_tags(local, to.view()) || !in_known_tags(remote, to.view()))
            continue;
          heard.push_back(TagRename{std::string(from.view()), std::string(to.view()), std::string(id)});
        }
      }
    }
    move_tag_records(base, heard, true);
  }
  renamed.local = to_json_text(local);
  renamed.remote = to_json_text(remote);
  renamed.base = to_json_text(base);
  return renamed;
}

// Whether `settings` holds a metadata record under the name `tag`.
bool has_tag_record(const JsonValue& settings, std::string_view tag) {
  const JsonValue* records = settings.find("tagMetadata");
  return records != nullptr && records->find(tag) != nullptr;
}

// A tag's metadata `id` and `createdAt` come with its record from the side
// answered; a record only the other side holds takes them from there.
void registration_from(JsonValue& settings, const JsonValue& other) {
  JsonValue* records = settings.is_object() ? settings.as_object()->find("tagMetadata") : nullptr;
  const JsonValue* theirs = other.find("tagMetadata");
  if (records == nullptr || !records->is_object() || theirs == nullptr || !theirs->is_object()) return;
  for (const auto& [tag, their] : *theirs->as_object()) {
    if (!their.is_object() || !knows_tag(settings, tag.view())) continue;
    JsonValue* record = records->as_object()->find(tag.view());
    if (record == nullptr) record = &records->as_object()->set(tag.view(), JsonValue(JsonObject()));
    if (!record->is_object() || record->find("id") != nullptr) continue;
    for (const std::string_view name : {"id", "createdAt"}) {
      if (const JsonValue* value = their.find(name)) record->as_object()->set(name, value->clone());
    }
  }
}

// The history entry that tells an item in no folder was taken out of a
// folder when the folder was deleted, and has stayed out of every folder
// since: its last "folder-removed" entry, when no entry after that one holds
// it in any. Null otherwise.
const JsonValue* removal_entry(const JsonValue& item) {
  if (const JsonValue* folder = item.find("folderId"); folder != nullptr && !folder->is_null()) return nullptr;
  const JsonValue* history = item.find("history");
  if (history == nullptr || !history->is_array()) return nullptr;
  const JsonArray& entries = *history->as_array();
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const JsonValue* earlier = entry->find("item");
    const JsonValue* folder = earlier == nullptr ? nullptr : earlier->find("folderId");
    const JsonValue* reason = entry->find("reason");
    if (reason != nullptr && reason->is_string() && reason->as_string()->view() == "folder-removed") return &*entry;
    if (folder != nullptr && folder->is_string()) return nullptr;
  }
  return nullptr;
}

// The folder that entry holds the item in; empty when there is none.
std::string removed_from(const JsonValue& item) {
  const JsonValue* entry = removal_entry(item);
  const JsonValue* earlier = entry == nullptr ? nullptr : entry->find("item");
  const JsonValue* folder = earlier == nullptr ? nullptr : earlier->find("folderId");
  const SecureString* named = folder == nullptr ? nullptr : folder->as_string();
  return named == nullptr ? std::string() : std::string(named->view());
}

// Whether the item `later_text` was made over `earlier_text` as it stands:
// its history holds an entry of that item, which leaves out its `history`
// and `passkeys`. Its line took that revision and sealed the item since.
bool made_over(std::string_view later_text, std::string_view earlier_text) {
  if (later_text == kAbsent || earlier_text == kAbsent) return false;
  const JsonValue later = parse(later_text);
  JsonValue earlier = parse(earlier_text);
  const JsonValue* history = later.find("history");
  if (history == nullptr || !history->is_array() || !earlier.is_object()) return false;
  earlier.as_object()->erase("history");
  earlier.as_object()->erase("passkeys");
  return std::any_of(history->as_array()->begin(), history->as_array()->end(), [&](const JsonValue& entry) {
    const JsonValue* held = entry.find("item");
    return held != nullptr && *held == earlier;
  });
}

// The same, but empty when the base's item (`base_text`) holds that entry
// too: the deletion took the item out before the base, and both sides'
// lines have read it since.
std::string removed_since_base(std::string_view item_text, std::string_view base_text) {
  const JsonValue item = parse(item_text);
  const JsonValue* entry = removal_entry(item);
  if (entry == nullptr) return {};
  if (base_text != kAbsent) {
    const JsonValue base = parse(base_text);
    const JsonValue* history = base.find("history");
    if (history != nullptr && history->is_array()) {
      for (const JsonValue& held : *history->as_array()) {
        if (text_member(held, "id") == text_member(*entry, "id")) return {};
      }
    }
  }
  return removed_from(item);
}

// Whether the members `paths` add an attachment `side` holds.
bool adds_attachment(const std::vector<std::string>& paths, const Members& side) {
  for (const std::string& path : paths) {
    if (attachment_member(path) && member_value(side, path) != kNoValue) return true;
  }
  return false;
}

// Whether an operation cannot write some member of `paths` from its value in
// `from` to its value in `to`.
bool any_unwritable(std::string_view key, const std::vector<std::string>& paths, const Members& from,
                    const Members& to) {
  for (const std::string& path : paths) {
    if (!host_can_write(key, path, member_value(from, path), member_value(to, path))) return true;
  }
  return false;
}

}  // namespace

void Journal::note(std::string_view key, std::string_view path, std::string_view before) {
  bool& fresh = fresh_[std::string(key)][std::string(path)];
  // A value the user typed and replaced before the device stored it never
  // left the session: it cannot come back.
  if (fresh) return;
  fresh = true;
  std::vector<SecureString>& values = replaced_[std::string(key)][std::string(path)];
  for (const SecureString& value : values) {
    if (value == before) return;
  }
  values.emplace_back(before);
}

bool Journal::replaced(std::string_view key, std::string_view path, std::string_view value) const {
  const auto record = replaced_.find(key);
  if (record == replaced_.end()) return false;
  const auto member = record->second.find(path);
  if (member == record->second.end()) return false;
  for (const SecureString& held : member->second) {
    if (held == value) return true;
  }
  return false;
}

std::vector<std::string> Journal::keys() const {
  std::vector<std::string> keys;
  for (const auto& entry : replaced_) keys.push_back(entry.first);
  return keys;
}

void Journal::keep_differing(std::string_view key, const Members& session, const Members& base, const Members* before) {
  const auto record = replaced_.find(key);
  if (record == replaced_.end()) return;
  for (auto member = record->second.begin(); member != record->second.end();) {
    const std::string_view now = member_value(session, member->first);
    const std::string_view at_base = member_value(base, member->first);
    // The session held it before the merge, and it is no value the user
    // replaced (changed back to): the user's own, made on both sides.
    const bool made_on_both =
        before != nullptr && member_value(*before, member->first) == now &&
        std::none_of(member->second.begin(), member->second.end(), [&](const SecureString& v) { return v == now; });
    const bool differs = now != at_base || made_on_both;
    member = differs ? std::next(member) : record->second.erase(member);
  }
  if (record->second.empty()) replaced_.erase(record);
}

void Journal::note_answered(std::string_view key, std::string_view path, std::string_view value) {
  std::vector<SecureString>& values = replaced_[std::string(key)][std::string(path)];
  for (const SecureString& held : values) {
    if (held == value) return;
  }
  values.emplace_back(value);
}

void Journal::add(const Journal& other) {
  for (const auto& [key, members] : other.replaced_) {
    for (const auto& [path, values] : members) {
      for (const SecureString& value : values) note_answered(key, path, value.view());
    }
  }
}

Journal Journal::stored() const {
  Journal copy;
  for (const auto& [key, members] : replaced_) {
    for (const auto& [path, values] : members) {
      std::vector<SecureString>& held = copy.replaced_[key][path];
      for (const SecureString& value : values) held.push_back(value.clone());
    }
  }
  return copy;
}

ConflictAnswers ConflictAnswers::decide(Library& library, const ThreeSessions& sessions, const JsonValue& review,
                                        bool second_copy, std::string_view device, const AskMember& ask,
                                        const Journal& journal, bool journal_of_other) {
  ConflictAnswers answers;
  // Against a second copy the settings come last: an entry of knownTags
  // follows from the items as their answers leave them.
  std::vector<const JsonValue*> conflicts;
  for (const JsonValue& conflict : array_member(review, "recordConflicts")) conflicts.push_back(&conflict);
  if (second_copy) {
    std::stable_partition(conflicts.begin(), conflicts.end(),
                          [](const JsonValue* conflict) { return conflict_key(*conflict) != kSettingsKey; });
  }
  for (const JsonValue* listed : conflicts) {
    const JsonValue& conflict = *listed;
    Decided decided;
    decided.conflict_id = std::string(text_member(conflict, "id"));
    decided.key = conflict_key(conflict);
    const std::string& key = decided.key;
    const SecureString local_text = read_record(library, sessions.session, key);
    const SecureString remote_text = read_record(library, sessions.other, key);
    const SecureString base_text = read_record(library, sessions.base, key);
    // A tag renamed on one side: the other side's edits of its metadata are
    // read, and written, under the new name.
    const std::optional<RenamedTags> renamed =
        key == kSettingsKey ? std::optional(renamed_tags(library, sessions, local_text.view(), remote_text.view(),
                                                         base_text.view(), second_copy))
                            : std::nullopt;
    const Members local = split_members(key, (renamed ? renamed->local : local_text).view());
    const Members remote = split_members(key, (renamed ? renamed->remote : remote_text).view());
    const Members base = split_members(key, (renamed ? renamed->base : base_text).view());
    MemberQuestion asked{device,
                         key,
                         "",
                         local_text.view(),
                         remote_text.view(),
                         base_text.view(),
                         AskedBecause::both_changed,
                         local_text.view(),
                         remote_text.view()};

    const bool local_gone = local_text == kAbsent;
    const bool remote_gone = remote_text == kAbsent;
    if (local_gone || remote_gone) {
      // A deletion against the other side: the record is kept or deleted whole.
      const bool local_changed = local != base;
      const bool remote_changed = remote != base;
      // The side without the journal holds the record as the device's user
      // had it before deleting it: as for a member (member_winners), its
      // own come back or the record made again elsewhere, and the user is
      // asked.
      const std::string_view foreign = member_value(journal_of_other ? local : remote, "");
      const bool replaced_by_user = foreign != member_value(base, "") && journal.replaced(key, "", foreign);
      // Or the other side holds the record as the base does (or lacks it as
      // the base does), which this device deleted (or made), where a store's
      // file in between held it otherwise: the other side's line changed it
      // and took that back, or took the record in and deleted it again.
      const bool changed_between = !second_copy && !journal_of_other && local_changed && !remote_changed &&
                                   sessions.record_held_between && journal.replaced(key, "", member_value(base, "")) &&
                                   sessions.record_held_between(key, base);
      if (local_gone && remote_gone) {
        decided.keep_local = false;
      } else if (second_copy) {
        // The copy's side counts only where it is neither the base's nor the session's.
        if (remote_text == base_text) {
          decided.keep_local = true;
        } else {
          asked.because = AskedBecause::second_copy;
          decided.keep_local = ask(asked);
          decided.kept_over_deletion = decided.keep_local ? remote_gone : local_gone;
          decided.sealed_anew = local_gone && !decided.keep_local && key != kSettingsKey;
        }
      } else if (replaced_by_user || changed_between) {
        asked.because = AskedBecause::value_cannot_tell;
        decided.keep_local = ask(asked);
      } else if (!remote_changed) {
        decided.keep_local = true;
      } else if (!local_changed) {
        decided.keep_local = false;
        // Brought back from the other file: the items the other side holds
        // out of it stay out, as that side's answer left them.
        decided.brought_back = local_gone;
      } else {
        asked.because = AskedBecause::edit_against_deletion;
        decided.keep_local = ask(asked);
      }
      // A folder the merge keeps where one side lacks it: kept by this
      // user's answer against its deletion, or brought back from the other
      // file, where another user's answer kept it. Only a folder's deletion
      // takes items out of it.
      const bool answered =
          asked.because == AskedBecause::edit_against_deletion || asked.because == AskedBecause::value_cannot_tell;
      // A folder the session holds where the other file and the base lack
      // it: kept here by an answer the store has yet to take. A merge of
      // another device's with a file that lacked it may have taken items
      // out of it.
      decided.held_here = !second_copy && !local_gone && remote_gone && !remote_changed;
      // An item the other file alone holds, which the session never did,
      // comes in without a conflict: taken out of a folder kept here, it
      // goes back all the same, as the answer would have put it back.
      if (decided.held_here && key.starts_with("folder:")) {
        const std::string_view id = std::string_view(key).substr(key.find(':') + 1);
        for (const auto& [item, text] : read_records(library, sessions.other)) {
          if (!item.starts_with("item:") || text == kAbsent || removed_from(parse(text.view())) != id) continue;
          if (read_record(library, sessions.session, item) == kAbsent &&
              read_record(library, sessions.base, item) == kAbsent)
            decided.arrived_out.push_back(item);
        }
      }
      if (!second_copy && (answered || decided.brought_back || decided.held_here)) {
        decided.kept_over_deletion = local_gone != remote_gone && (decided.keep_local ? remote_gone : local_gone);
      }
      decided.kept_over_deletion = decided.kept_over_deletion && key.starts_with("folder:");
      answers.decided_.push_back(std::move(decided));
      continue;
    }

    const std::set<std::string, std::less<>> listed_by_items = key == kSettingsKey && second_copy
                                                                   ? answers.tags_on_merged_items(library, sessions)
                                                                   : std::set<std::string, std::less<>>();
    // A second copy is read by its own rules (A second copy of the file).
    const bool other_made_over =
        !second_copy && key.starts_with("item:") && made_over(remote_text.view(), local_text.view());
    MemberWinners winners =
        member_winners(key, local, remote, base, second_copy, other_made_over, asked, ask, journal, journal_of_other,
                       answers.answered_, sessions.held_between, sessions.answered_away, listed_by_items);
    // The folder whose deletion took an item out of it, as each side's history tells.
    const std::string local_out = key.starts_with("item:") ? removed_from(parse(local_text.view())) : std::string();
    const std::string remote_out = key.starts_with("item:") ? removed_from(parse(remote_text.view())) : std::string();
    const bool local_unwritable = any_unwritable(key, winners.from_local, remote, local);
    const bool remote_unwritable = any_unwritable(key, winners.from_remote, local, remote);
    const std::string_view trash_l = member_value(local, "deletedAt");
    const std::string_view trash_r = member_value(remote, "deletedAt");
    if (local_unwritable && remote_unwritable) {
      // Each side holds members no operation writes: one side's are lost
      // whichever is answered, and the user picks.
      asked.because = AskedBecause::unwritable_both;
      decided.keep_local = ask(asked);
      if (!decided.keep_local && !second_copy && !journal_of_other) {
        for (const std::string& path : paths_of({&local, &remote})) {
          const std::string_view value = member_value(local, path);
          if (host_cannot_write(key, path) && value != member_value(remote, path)) {
            answers.answered_.note_answered(key, path, value);
          }
        }
      }
    } else if (local_unwritable || remote_unwritable) {
      decided.keep_local = local_unwritable;
    } else if (second_copy) {
      // A copy's revision may be older than one another device holds made
      // over it: answered, it would go back into the store's file, and that
      // device's revision would replace it without a conflict. The session's
      // side is answered, and the copy's members written on top.
      decided.keep_local = true;
    } else if (trash_l != kNoValue && adds_attachment(winners.from_local, local)) {
      // An attachment of an item in the session's trash cannot be read
      // there: the session's side is answered, and the other side's
      // attachments are read in the other file's session.
      decided.keep_local = true;
    } else {
      // The side whose trash state the merge keeps, then the side whose
      // folder (a folder's parent) it keeps, then the side that leaves the
      // fewer members to write. Answered, the side whose folder the merged
      // vault lacks has its item taken out of it by the resolve, with a
      // "folder-removed" history entry that names the folder, should an
      // answer keep the folder later.
      const std::string_view filed_in = key.starts_with("folder:") ? "parentId" : "folderId";
      bool trash_from_local = false;
      bool folder_from_local = false;
      for (const std::string& path : winners.from_local) {
        trash_from_local = trash_from_local || path == "deletedAt";
        folder_from_local = folder_from_local || path == filed_in;
      }
      // Both sides hold the item in no folder, and only one side's history
      // tells that a folder's deletion took it out: that side, so that the
      // entry stays, should an answer keep the folder.
      // A side that took the item out of the base's folder by a change of its
      // own (a move, a version restored) is answered over the entry: its
      // user's change is the last of the item's folder.
      // An entry the base holds too tells nothing of either side: its
      // deletion took the item out before both lines read it.
      const std::string local_new =
          key.starts_with("item:") ? removed_since_base(local_text.view(), base_text.view()) : std::string();
      const std::string remote_new =
          key.starts_with("item:") ? removed_since_base(remote_text.view(), base_text.view()) : std::string();
      const bool local_moved_out =
          local_new.empty() && member_value(local, "folderId") != member_value(base, "folderId");
      const bool remote_moved_out =
          remote_new.empty() && member_value(remote, "folderId") != member_value(base, "folderId");
      // Sides that read alike are answered by revision (below), but for a
      // side that took the item out itself: the other side's entry would
      // take it back; and but for a session that sealed the record since the
      // base: its own revision, answered, would drop the other side's entry
      // for good. (A session that holds the base's text answers the other
      // side whatever the histories tell.)
      const bool one_side_tells = local_new.empty() != remote_new.empty() &&
                                  member_value(local, "folderId") == member_value(remote, "folderId") &&
                                  (!(winners.from_local.empty() && winners.from_remote.empty()) || local_moved_out ||
                                   remote_moved_out || local_text != base_text);
      // The merge keeps no folder from a side whose history tells that a
      // folder's deletion took the item out since the base, where the other
      // side filed it: that side, before the trash state, which is written on
      // top. The other side, answered, would leave its own history, without
      // the entry, and a folder kept later against its deletion would leave
      // the item out of it.
      const bool out_from_local = folder_from_local ? !local_new.empty() : !remote_new.empty();
      if (one_side_tells) {
        decided.keep_local = local_new.empty() ? local_moved_out : !remote_moved_out;
      } else if (key.starts_with("item:") && member_value(local, "folderId") != member_value(remote, "folderId") &&
                 out_from_local) {
        decided.keep_local = folder_from_local;
      } else if (trash_l != trash_r) {
        decided.keep_local = trash_from_local;
      } else if (member_value(local, filed_in) != member_value(remote, filed_in)) {
        // The resolve then sees the tree the merge makes: a parent written
        // after it that closes a loop would be refused.
        decided.keep_local = folder_from_local;
      } else if (winners.from_local.empty() && winners.from_remote.empty() &&
                 (local_text == base_text ||
                  (key.starts_with("item:") && made_over(remote_text.view(), local_text.view())))) {
        // Both sides read alike, and the session holds the base's revision,
        // untouched: the store's, which its chain has moved on to. Answered,
        // the session's older one would go back into the store's file, and a
        // device holding a revision made over it in between would take the
        // store's as its own past. So too where the other side's item was
        // made over the session's as it stands (its line took it, trashed it
        // and restored it, say). A session that sealed the record since
        // keeps its own otherwise: made over its earlier ones, which may be
        // out there too.
        decided.keep_local = false;
      } else if (key.starts_with("item:") && winners.from_local.empty() && local_text != base_text &&
                 !made_over(remote_text.view(), local_text.view())) {
        // The session sealed the item since the base and keeps no member of
        // its own in the end (a version restored and restored back, say):
        // answered by revision, as where both sides read alike, with the
        // other side's members written on top. Its revisions in between may
        // be out there (a second copy of its file): answered with the other
        // side's, the store's file would hold no revision made over them, and
        // a device holding one would read its members as changes of its own.
        decided.keep_local = true;
      } else {
        decided.keep_local = winners.from_local.size() >= winners.from_remote.size();
      }
    }
    const Members& kept = decided.keep_local ? local : remote;
    const Members& other = decided.keep_local ? remote : local;
    const std::vector<std::string>& written = decided.keep_local ? winners.from_remote : winners.from_local;
    decided.answered = (decided.keep_local ? local_text : remote_text).clone();
    decided.folder_asked = winners.folder_asked;
    // Of those, an entry the base holds too tells nothing of either side:
    // the side without it left the item where its own user's change or
    // answer put it.
    if (local_out != remote_out) {
      decided.own_removal = local_out.empty() ? local_out : removed_since_base(local_text.view(), base_text.view());
      decided.other_removal =
          remote_out.empty() ? remote_out : removed_since_base(remote_text.view(), base_text.view());
    }
    // The side not answered may say a deletion took the item out of a folder
    // where the answered side's history does not: its folderId is written
    // from that side, or both read alike and the answered side left the
    // base's, so that the other side's taking out is the only change of it.
    // A second copy may be older than the base: its entry counts only where
    // the base's item lacks it. One the base holds too reached the store's
    // chain, and the item may have gone back into the folder since, and out
    // again.
    const std::string_view folder_answered = member_value(decided.keep_local ? local : remote, "folderId");
    const bool folder_alike =
        folder_answered == member_value(other, "folderId") && folder_answered == member_value(base, "folderId");
    const SecureString& not_answered = decided.keep_local ? remote_text : local_text;
    if (key.starts_with("item:") && std::find(written.begin(), written.end(), "folderId") != written.end()) {
      decided.removed_from = removed_from(parse(not_answered.view()));
    } else if (key.starts_with("item:") && folder_alike) {
      decided.removed_from = second_copy ? removed_since_base(not_answered.view(), base_text.view())
                                         : removed_from(parse(not_answered.view()));
    }
    const std::vector<TagRename> moved =
        renamed ? (decided.keep_local ? renamed->by_remote : renamed->by_local) : std::vector<TagRename>();
    decided.carried = carried_attachments(library, decided.keep_local ? sessions.other : sessions.session, key,
                                          decided.keep_local ? remote_text.view() : local_text.view(), written);
    // A passkey kept with the other side's state, from the side answered.
    std::vector<std::pair<std::string, std::string_view>> states;
    for (const auto& [path, value] : winners.with_state) {
      if (std::find(written.begin(), written.end(), path) == written.end()) states.emplace_back(path, value.view());
    }
    if (!written.empty() || !moved.empty() || !states.empty()) {
      JsonValue merged = parse(decided.answered.view());
      move_tag_records(merged, moved);
      for (const std::string& path : written) {
        // Lost by the user's answer.
        if (!host_can_write(key, path, member_value(kept, path), member_value(other, path))) continue;
        set_member(merged, key, path, member_value(other, path));
      }
      for (const auto& [path, value] : states) set_member(merged, key, path, value);
      // Against a second copy, a tag's record goes with the names the answers
      // keep in knownTags: the copy's, where they drop the session's; both,
      // where they keep both (two names with one id, as two devices' renames
      // of one tag leave them). Not so where the session lists the copy's
      // name itself: another tag by that name, registered anew, which the
      // answers did not bring.
      std::vector<TagRename> to_copy_names;
      std::vector<TagRename> to_both_names;
      const JsonValue session_settings = parse(decided.answered.view());
      for (const TagRename& rename : renamed&& second_copy ? renamed->by_local : std::vector<TagRename>()) {
        if (!in_known_tags(merged, rename.from) || in_known_tags(session_settings, rename.from)) continue;
        (in_known_tags(merged, rename.to) ? to_both_names : to_copy_names)
            .push_back(TagRename{rename.to, rename.from, {}});
      }
      move_tag_records(merged, to_copy_names);
      std::vector<TagRename> copy_names;
      for (const TagRename& rename : to_both_names) {
        if (!has_tag_record(merged, rename.to)) copy_names.push_back(rename);
      }
      move_tag_records(merged, to_both_names, true);
      // The answers about the session's name need not hold for the copy's:
      // the copy may have set a value before its rename, or another device
      // after it, and no text tells which. A value the copy's record holds
      // under its name otherwise than the base's record of that tag, which
      // the merged record holds otherwise, is asked about again. Where the
      // copy holds no value, or the base's, the answer about the session's
      // name, which showed it, holds.
      const Members copy_members = split_members(key, remote_text.view());
      const Members base_members = split_members(key, base_text.view());
      for (const TagRename& rename : copy_names) {
        const JsonValue copy_settings = parse(remote_text.view());
        const JsonValue base_settings = base_text == kAbsent ? JsonValue() : parse(base_text.view());
        const std::string prefix = member_path("tagMetadata", rename.to) + ".";
        // The base's value is the one its record of that id holds, under
        // whichever name the base gives it.
        const std::string base_name = tag_named(base_settings, tag_id(copy_settings, rename.to));
        const std::string base_prefix = member_path("tagMetadata", base_name.empty() ? rename.from : base_name) + ".";
        const SecureString merged_text = to_json_text(merged);
        const Members held = split_members(key, merged_text.view());
        for (const std::string& path : paths_of({&held, &copy_members})) {
          if (!path.starts_with(prefix) || path.ends_with(".id") || path.ends_with(".createdAt")) continue;
          const std::string_view ours = member_value(held, path);
          const std::string_view theirs = member_value(copy_members, path);
          const std::string_view before = member_value(base_members, base_prefix + path.substr(prefix.size()));
          if (ours == theirs || theirs == kNoValue || theirs == before) continue;
          MemberQuestion again = asked;
          again.member = path;
          again.local = ours;
          again.remote = theirs;
          again.base = before;
          again.because = AskedBecause::second_copy;
          again.local_record = merged_text.view();
          again.remote_record = remote_text.view();
          if (!ask(again)) set_member(merged, key, path, theirs);
        }
      }
      if (renamed) registration_from(merged, parse((decided.keep_local ? renamed->remote : renamed->local).view()));
      decided.merged = to_json_text(merged);
      decided.write_after = !to_copy_names.empty() || !to_both_names.empty() ||
                            split_members(key, decided.merged.view()) != split_members(key, decided.answered.view());
    }
    answers.decided_.push_back(std::move(decided));
  }
  return answers;
}

namespace {

// The knownTags members of the tags an item's text carries out of the trash.
std::set<std::string, std::less<>> listed_tags(std::string_view item_text) {
  std::set<std::string, std::less<>> tags;
  const JsonValue item = parse(item_text);
  const JsonValue* deleted = item.find("deletedAt");
  const JsonValue* carried = item.find("tags");
  if ((deleted != nullptr && !deleted->is_null()) || carried == nullptr || !carried->is_array()) return tags;
  for (const JsonValue& tag : *carried->as_array()) {
    if (tag.is_string()) tags.emplace(element_path("knownTags", tag.as_string()->view()));
  }
  return tags;
}

}  // namespace

std::set<std::string, std::less<>> ConflictAnswers::tags_on_merged_items(Library& library,
                                                                         const ThreeSessions& sessions) const {
  std::set<std::string, std::less<>> tags;
  const JsonValue listed =
      library.call("item.list", Payload().text("sessionHandle", sessions.session).text("scope", "all"));
  for (const JsonValue& entry : array_member(listed, "items")) {
    const std::string key = "item:" + std::string(text_member(entry, "id"));
    const auto answered =
        std::find_if(decided_.begin(), decided_.end(), [&](const Decided& decided) { return decided.key == key; });
    SecureString text;
    if (answered != decided_.end() && answered->answered.view().empty()) {
      // Decided whole (a record one side lacks): the side answered, as it stands.
      text = read_record(library, answered->keep_local ? sessions.session : sessions.other, key);
    } else if (answered != decided_.end()) {
      text = (answered->write_after ? answered->merged : answered->answered).clone();
    } else {
      // No conflict: the resolve keeps the side whose line sealed the item since.
      text = read_record(library, sessions.session, key);
      SecureString other = read_record(library, sessions.other, key);
      if (made_over(other.view(), text.view())) {
        text = std::move(other);
      } else if (text != kAbsent && other != kAbsent && text != other && !made_over(text.view(), other.view())) {
        // Neither side's history holds the other's item (cleared since):
        // no text tells which side the merge keeps. Only a tag both sides'
        // items carry follows from it; the user is asked about the others.
        const std::set<std::string, std::less<>> here = listed_tags(text.view());
        for (const std::string& tag : listed_tags(other.view())) {
          if (here.contains(tag)) tags.insert(tag);
        }
        continue;
      }
    }
    if (text == kAbsent) continue;
    tags.merge(listed_tags(text.view()));
  }
  return tags;
}

namespace {

JsonValue one_id(std::string_view id) {
  JsonArray ids;
  ids.emplace_back(id);
  return JsonValue(std::move(ids));
}

Payload in_session(std::string_view session) { return Payload().text("sessionHandle", session); }

bool trashed(const JsonValue& item) {
  const JsonValue* deleted = item.find("deletedAt");
  return deleted != nullptr && !deleted->is_null();
}

const JsonArray* attachments_of(const JsonValue& item) {
  const JsonValue* attachments = item.find("attachments");
  return attachments == nullptr ? nullptr : attachments->as_array();
}

}  // namespace

std::vector<ConflictAnswers::Carried> ConflictAnswers::carried_attachments(Library& library, std::string_view session,
                                                                           std::string_view key, std::string_view text,
                                                                           const std::vector<std::string>& written) {
  std::vector<Carried> carried;
  if (!key.starts_with("item:")) return carried;
  const JsonValue item = parse(text);
  const JsonArray* attachments = attachments_of(item);
  if (attachments == nullptr) return carried;
  const std::string_view id = key.substr(key.find(':') + 1);
  bool restored = !trashed(item);
  for (const JsonValue& entry : *attachments) {
    if (std::find(written.begin(), written.end(), attachment_path(entry)) == written.end()) continue;
    // attachment.read reads no item in the trash: restored in the other
    // file's session, which is locked without saving.
    if (!restored) library.call("item.restore", in_session(session).value("itemIds", one_id(id)));
    restored = true;
    const JsonValue read = library.call("attachment.read", in_session(session)
                                                               .text("itemId", id)
                                                               .text("attachmentId", text_member(entry, "id"))
                                                               .text("reveal", "userVisible"));
    carried.push_back(Carried{attachment_identity(entry), std::string(text_member(entry, "name")),
                              std::string(text_member(entry, "mimeType")), secret_member(read, "bytesBase64")});
  }
  return carried;
}

namespace {

// The item as item.update takes it: without the members the library manages
// and the attachments, which the attachment operations write.
JsonValue editable_item(const JsonValue& item) {
  JsonValue copy = item.clone();
  for (const std::string_view name :
       {"id", "createdAt", "updatedAt", "history", "deletedAt", "purgeAfter", "attachments"}) {
    copy.as_object()->erase(name);
  }
  return copy;
}

bool holds_folder(Library& library, std::string_view session, std::string_view id) {
  return read_record(library, session, folder_key(id)) != kAbsent;
}

// `merged` without the members in which the resolve changed the answered
// side's value it keeps (the merge's repair of the folder tree): those stay
// as the session holds them. A member kept from the other side is written.
JsonValue as_resolved(std::string_view key, std::string_view answered, std::string_view merged, std::string_view now) {
  JsonValue result = parse(merged);
  const Members before = split_members(key, answered);
  const Members after = split_members(key, now);
  const Members kept = split_members(key, merged);
  for (const std::string& path : paths_of({&before, &after})) {
    const std::string_view value = member_value(before, path);
    if (value != member_value(after, path) && member_value(kept, path) == value)
      set_member(result, key, path, member_value(after, path));
  }
  return result;
}

void write_settings(Library& library, std::string_view session, JsonValue merged) {
  library.call("settings.update", in_session(session).value("settings", std::move(merged)));
}

void write_folder(Library& library, std::string_view session, std::string_view id, const JsonValue& merged) {
  Payload payload = in_session(session).text("folderId", id).text("name", text_member(merged, "name"));
  const JsonValue* parent = merged.find("parentId");
  if (parent != nullptr && parent->is_string() && holds_folder(library, session, parent->as_string()->view())) {
    payload.text("parentId", parent->as_string()->view());
  }
  if (const JsonValue* icon = merged.find("icon"); icon != nullptr && icon->is_string()) {
    payload.text("icon", icon->as_string()->view());
  }
  const Reply reply = library.try_call("folder.update", payload);
  // A move the session's tree no longer allows is left undone, as the
  // folder operations leave it.
  if (reply.refused() && reply.refusal != "folder_cycle") throw Fault("folder.update refused: " + reply.refusal);
}

// What the attachment and passkey operations write into an item to turn
// `now` into `merged`.
struct FileEdits {
  std::vector<std::string> attachments_removed;
  std::vector<const ConflictAnswers::Carried*> attachments_added;
  std::vector<std::string> passkeys_deleted;
  std::vector<std::pair<std::string, std::string>> passkey_states;  // id, state
  bool empty() const {
    return attachments_removed.empty() && attachments_added.empty() && passkeys_deleted.empty() &&
           passkey_states.empty();
  }
};

FileEdits file_edits(const JsonValue& merged, const JsonValue& now,
                     const std::vector<ConflictAnswers::Carried>& carried) {
  FileEdits edits;
  // Each file of the merge the session lacks is added, each one the session
  // holds beyond the merge removed.
  std::set<SecureString, std::less<>> wanted;
  std::set<SecureString, std::less<>> held;
  if (const JsonArray* attachments = attachments_of(merged)) {
    for (const JsonValue& entry : *attachments) wanted.insert(attachment_identity(entry));
  }
  if (const JsonArray* attachments = attachments_of(now)) {
    for (const JsonValue& entry : *attachments) {
      SecureString identity = attachment_identity(entry);
      if (!wanted.contains(identity)) edits.attachments_removed.emplace_back(text_member(entry, "id"));
      held.insert(std::move(identity));
    }
  }
  for (const SecureString& identity : wanted) {
    if (held.contains(identity)) continue;
    const auto found = std::find_if(carried.begin(), carried.end(),
                                    [&](const ConflictAnswers::Carried& file) { return file.identity == identity; });
    if (found == carried.end()) throw Fault("an attachment to carry across was not read");
    edits.attachments_added.push_back(&*found);
  }
  // Each passkey the merge drops is deleted, each whose state it changes set.
  const JsonValue* kept = merged.find("passkeys");
  const JsonValue* passkeys = now.find("passkeys");
  if (passkeys == nullptr || !passkeys->is_array()) return edits;
  for (const JsonValue& passkey : *passkeys->as_array()) {
    const std::string_view passkey_id = text_member(passkey, "id");
    const JsonValue* merged_passkey = nullptr;
    if (kept != nullptr && kept->is_array()) {
      for (const JsonValue& other : *kept->as_array()) {
        if (text_member(other, "id") == passkey_id) merged_passkey = &other;
      }
    }
    if (merged_passkey == nullptr) {
      edits.passkeys_deleted.emplace_back(passkey_id);
    } else if (text_member(*merged_passkey, "state") != text_member(passkey, "state")) {
      edits.passkey_states.emplace_back(passkey_id, text_member(*merged_passkey, "state"));
    }
  }
  return edits;
}

void write_item(Library& library, std::string_view session, std::string_view id, const JsonValue& merged,
                const JsonValue& now, const std::vector<ConflictAnswers::Carried>& carried, std::uint64_t& added) {
  const bool trashed_now = trashed(now);
  const bool trash = trashed(merged);
  JsonValue edited = editable_item(merged);
  // A folder the session no longer holds is no folder to file in.
  if (const JsonValue* folder = edited.find("folderId");
      folder != nullptr && folder->is_string() && !holds_folder(library, session, folder->as_string()->view())) {
    edited.as_object()->erase("folderId");
  }
  const FileEdits files = file_edits(merged, now, carried);
  const bool updates = !(edited == editable_item(now));
  const bool edits = updates || !files.empty();
  if (trashed_now && (edits || !trash)) library.call("item.restore", in_session(session).value("itemIds", one_id(id)));
  if (updates) library.call("item.update", in_session(session).text("itemId", id).value("item", std::move(edited)));
  for (const std::string& attachment : files.attachments_removed) {
    library.call("attachment.remove", in_session(session).text("itemId", id).text("attachmentId", attachment));
  }
  for (const ConflictAnswers::Carried* file : files.attachments_added) {
    library.call("attachment.add", in_session(session)
                                       .text("itemId", id)
                                       .text("name", file->name)
                                       .text("mimeType", file->mime_type)
                                       .text("bytesBase64", file->bytes_base64.view()));
    ++added;
  }
  for (const std::string& passkey : files.passkeys_deleted) {
    library.call("passkey.lifecycleDelete", in_session(session).text("itemId", id).text("passkeyId", passkey));
  }
  for (const auto& [passkey, state] : files.passkey_states) {
    library.call("passkey.lifecycleSetState",
                 in_session(session).text("itemId", id).text("passkeyId", passkey).text("state", state));
  }
  if (trash && (edits || !trashed_now)) library.call("item.trash", in_session(session).value("itemIds", one_id(id)));
}

// Files back into folder `id` the items its deletion took out of it: those
// whose history says so (`by_history`), and those in no folder of
// `written`; but not an item whose folder the user has just chosen.
bool refile(Library& library, std::string_view session, std::string_view id, const std::vector<std::string>& written,
            const std::vector<std::string>& chosen, bool by_history) {
  JsonArray items;
  for (const auto& [key, text] : read_records(library, session)) {
    if (!key.starts_with("item:") || text == kAbsent || std::find(chosen.begin(), chosen.end(), key) != chosen.end())
      continue;
    const JsonValue item = parse(text.view());
    const JsonValue* folder = item.find("folderId");
    const bool written_out =
        std::find(written.begin(), written.end(), key) != written.end() && (folder == nullptr || folder->is_null());
    if (written_out || (by_history && removed_from(item) == id))
      items.emplace_back(std::string_view(key).substr(key.find(':') + 1));
  }
  if (items.empty()) return false;
  library.call("folder.moveItems",
               in_session(session).value("itemIds", JsonValue(std::move(items))).text("folderId", id));
  return true;
}

// Seals record `key` anew in the session, as it stands: a revision made over
// the one taken, which no revision made over that one replaces unseen. An
// item goes into the trash and out again (out and back in, when in the
// trash), a folder gets another name and its own back.
bool seal_anew(Library& library, std::string_view session, const std::string& key) {
  const SecureString now = read_record(library, session, key);
  if (now == kAbsent) return false;
  const JsonValue record = parse(now.view());
  const std::string_view id = std::string_view(key).substr(key.find(':') + 1);
  if (key.starts_with("item:")) {
    const bool in_trash = trashed(record);
    for (const std::string_view operation :
         {in_trash ? "item.restore" : "item.trash", in_trash ? "item.trash" : "item.restore"}) {
      library.call(operation, in_session(session).value("itemIds", one_id(id)));
    }
    return true;
  }
  if (!key.starts_with("folder:")) return false;
  JsonValue renamed = record.clone();
  renamed.as_object()->set("name", JsonValue(std::string(text_member(record, "name")) + " (kept)"));
  write_folder(library, session, id, renamed);
  write_folder(library, session, id, record);
  return true;
}

}  // namespace

bool ConflictAnswers::write_members(Library& library, std::string_view session, std::uint64_t& carried) const {
  bool wrote = false;
  // The settings first: an item's tags are then registered already.
  for (const int pass : {0, 1, 2}) {
    for (const Decided& decided : decided_) {
      if (!decided.write_after) continue;
      const std::string& key = decided.key;
      const int order = key == kSettingsKey ? 0 : key.starts_with("folder:") ? 1 : 2;
      if (order != pass) continue;
      const SecureString now = read_record(library, session, key);
      if (now == kAbsent) continue;
      JsonValue merged = as_resolved(key, decided.answered.view(), decided.merged.view(), now.view());
      if (split_members(key, to_json_text(merged).view()) == split_members(key, now.view())) continue;
      wrote = true;
      const std::string_view id = std::string_view(key).substr(key.find(':') + 1);
      if (pass == 0) {
        write_settings(library, session, std::move(merged));
      } else if (pass == 1) {
        write_folder(library, session, id, merged);
      } else {
        write_item(library, session, id, merged, parse(now.view()), decided.carried, carried);
      }
    }
  }
  for (const Decided& kept : decided_) {
    if (!kept.kept_over_deletion) continue;
    const std::string id = kept.key.substr(kept.key.find(':') + 1);
    std::vector<std::string> written;
    std::vector<std::string> chosen;
    for (const Decided& decided : decided_) {
      const std::string& removal = kept.brought_back ? decided.own_removal
                                   : kept.held_here  ? decided.other_removal
                                                     : decided.removed_from;
      if (removal == id) written.push_back(decided.key);
      if (decided.folder_asked) chosen.push_back(decided.key);
    }
    written.insert(written.end(), kept.arrived_out.begin(), kept.arrived_out.end());
    wrote = refile(library, session, id, written, chosen, !kept.brought_back && !kept.held_here) || wrote;
  }
  for (const Decided& decided : decided_) {
    if (decided.sealed_anew) wrote = seal_anew(library, session, decided.key) || wrote;
  }
  return wrote;
}

JsonValue ConflictAnswers::record_choices() const {
  JsonValue choices{JsonObject()};
  for (const Decided& decided : decided_) {
    choices.as_object()->set(decided.conflict_id, JsonValue(decided.keep_local ? kLocal : kRemote));
  }
  return choices;
}

}  // namespace tolvane::sync_simulation
