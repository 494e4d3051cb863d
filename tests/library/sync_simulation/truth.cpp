#include "truth.hpp"

#include <algorithm>
#include <optional>

#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::sync_simulation {
namespace {

constexpr std::string_view kCarried = "tag metadata carried across a rename";

// The truth reads members by itself, never through the host's reading.
using truth_view::kGone;
using truth_view::kHeld;
using truth_view::kNoValue;
using truth_view::member_value;
using truth_view::Members;
using truth_view::split_members;

constexpr std::string_view kFolderPrefix = "folder:";
constexpr std::string_view kItemPrefix = "item:";

// The path of member `rest` of tag `tag`'s metadata; with `rest` empty, the
// prefix every such path starts with.
std::string tag_metadata_path(std::string_view tag, std::string_view rest = {}) {
  return member_path("tagMetadata", tag) + "." + std::string(rest);
}

// The id of each tag's metadata record in the settings of `records`.
std::map<std::string, std::string, std::less<>> tag_record_ids(const Records& records) {
  std::map<std::string, std::string, std::less<>> ids;
  const auto settings = parse_json_value(record_text(records, kSettingsKey));
  const JsonValue* metadata = settings ? settings->find("tagMetadata") : nullptr;
  if (metadata == nullptr || !metadata->is_object()) return ids;
  for (const auto& [tag, record] : *metadata->as_object()) {
    const JsonValue* id = record.find("id");
    if (id != nullptr && id->is_string()) ids.emplace(tag.view(), id->as_string()->view());
  }
  return ids;
}

// The folder id a member value names (a JSON text), or empty.
std::string named_folder(std::string_view value) {
  if (value == kNoValue) return {};
  const auto parsed = parse_json_value(value);
  const SecureString* id = parsed ? parsed->as_string() : nullptr;
  return id == nullptr ? std::string() : std::string(id->view());
}

// The last "folder-removed" entry of an item in no folder, as its history
// tells, when no later entry holds it in any folder: the folder it holds the
// item in and the entry's id. Both empty otherwise.
std::pair<std::string, std::string> last_removal(std::string_view text) {
  const auto item = parse_json_value(text);
  const JsonValue* history = item ? item->find("history") : nullptr;
  if (history == nullptr || !history->is_array()) return {};
  for (auto entry = history->as_array()->rbegin(); entry != history->as_array()->rend(); ++entry) {
    const JsonValue* version = entry->find("item");
    const JsonValue* folder = version == nullptr ? nullptr : version->find("folderId");
    const JsonValue* reason = entry->find("reason");
    if (reason != nullptr && reason->is_string() && reason->as_string()->view() == "folder-removed") {
      if (folder == nullptr || !folder->is_string()) return {};
      const JsonValue* id = entry->find("id");
      return {std::string(folder->as_string()->view()),
              id != nullptr && id->is_string() ? std::string(id->as_string()->view()) : std::string()};
    }
    if (folder != nullptr && folder->is_string()) return {};
  }
  return {};
}

// The folder an item in no folder was last taken out of by a deletion, as
// its history tells: the folder its last "folder-removed" entry holds it in,
// when no later entry holds it in any. Empty otherwise.
std::string removal_entry(std::string_view text) { return last_removal(text).first; }

}  // namespace

const std::map<std::string, Truth::HeldValue, std::less<>>* Truth::find_record(const Held& held, std::string_view key) {
  const auto record = held.find(key);
  return record == held.end() ? nullptr : &record->second;
}

const std::vector<Truth::Note>* Truth::notes_of(std::string_view key, std::string_view path) const {
  const auto record = notes_.find(key);
  if (record == notes_.end()) return nullptr;
  const auto member = record->second.find(path);
  return member == record->second.end() ? nullptr : &member->second;
}

const Truth::Note* Truth::note_of(std::string_view key, std::string_view path, std::string_view value) const {
  const auto record = notes_.find(key);
  if (record == notes_.end()) return nullptr;
  const auto member = record->second.find(path);
  if (member == record->second.end()) return nullptr;
  // Two changes can leave a member alike; the later one counts.
  for (auto note = member->second.rbegin(); note != member->second.rend(); ++note) {
    if (note->value == value) return &*note;
  }
  return nullptr;
}

void Truth::note(const std::string& key, const std::string& path, std::string_view value, const Change& change,
                 std::uint64_t parent, Numbers parents) {
  if (parents.empty()) parents.insert(parent);
  // `value` may be read from this member's notes, which the push moves when
  // it grows them: copy it first.
  SecureString held(value);
  last_[key].insert_or_assign(path, Last{held.clone(), change});
  notes_[key][path].push_back(Note{std::move(held), change, parent, std::move(parents), {}, {}});
}

void Truth::note_merged(std::string_view device, const std::string& key, const std::string& path,
                        std::string_view value, const Change& change, std::uint64_t parent, Numbers parents) {
  note(key, path, value, change, parent, std::move(parents));
  notes_[key][path].back().merged_on = std::string(device);
}

std::string_view Truth::last_value(std::string_view key, std::string_view path) const {
  const auto record = last_.find(key);
  if (record == last_.end()) return path.empty() ? kGone : kNoValue;
  const auto member = record->second.find(path);
  return member == record->second.end() ? kNoValue : member->second.value.view();
}

void Truth::start(const Records& records) {
  for (const auto& [key, text] : records) {
    for (const auto& [path, value] : split_members(key, text.view()))
      note(key, path, value.view(), {0, "start", "vault"}, 0);
  }
}

const Change* Truth::change_of(std::string_view key, std::string_view path, std::string_view value) const {
  if (const Note* found = note_of(key, path, value)) return &found->change;
  // A member no change gave a value yet holds none since the start.
  static const Change start{0, "start", "vault"};
  if (value != kNoValue) return nullptr;
  const auto record = notes_.find(key);
  if (record == notes_.end()) return &start;
  const auto member = record->second.find(path);
  if (member == record->second.end() || member->second.front().change.number > 0) return &start;
  return nullptr;
}

bool Truth::made_from(std::string_view key, std::string_view path, std::string_view later,
                      std::string_view earlier) const {
  const Note* at = note_of(key, path, later);
  const auto record = notes_.find(key);
  if (at == nullptr || record == notes_.end()) return false;
  const std::vector<Note>& notes = record->second.find(path)->second;
  for (std::size_t guard = 0; guard <= notes.size(); ++guard) {
    if (at->value == earlier) return true;
    if (at->change.number == 0) return false;
    const Note* parent = nullptr;
    for (const Note& note : notes) {
      if (note.change.number == at->parent) parent = &note;
    }
    // No note of the start: the member held no value then.
    if (parent == nullptr) return at->parent == 0 && earlier == kNoValue;
    at = parent;
  }
  return false;
}

std::vector<std::string> Truth::record(const Records& before, const Records& after, std::string_view device,
                                       std::string_view operation) {
  std::set<std::string, std::less<>> keys;
  for (const auto& entry : before) keys.insert(entry.first);
  for (const auto& entry : after) keys.insert(entry.first);
  const Change change{next_number_, std::string(device), std::string(operation)};

  std::vector<std::string> changed;
  for (const std::string& key : keys) {
    const std::string_view now = record_text(after, key);
    const std::string_view was = record_text(before, key);
    if (now == was) continue;
    // The item's history no longer tells that a deletion took it out of a
    // folder (a user cleared it): from here on no host can tell that
    // taking out from a move out of the folder.
    if (key.starts_with(kItemPrefix) && was != kAbsent && now != kAbsent && !removal_entry(was).empty() &&
        removal_entry(now).empty() && member_value(split_members(key, now), "folderId") == kNoValue) {
      const std::string cleared = last_removal(was).second;
      for (const std::uint64_t taken_out : held_by(device, key, "folderId", kNoValue))
        untold_removals_[key].insert_or_assign(taken_out, cleared);
    }
    if (now == kAbsent) {
      // A deletion: the members keep their last values, for a later edit
      // that puts the record back. It replaced the record as the device held
      // it, whatever another device did to the record meanwhile.
      const Change* replaced = change_of(key, "", member_value(split_members(key, was), ""));
      note(key, "", kGone, change, replaced == nullptr ? 0 : replaced->number, held_by(device, key, "", kHeld));
      // What the deleted record stood for, member by member, should an answer drop the deletion.
      // A member the record no longer held (a tag taken off) counts too.
      auto& held_when_deleted = deleted_over_[key][change.number];
      const Members members = split_members(key, was);
      for (const auto& [path, notes] : notes_.find(key)->second) {
        if (!path.empty()) held_when_deleted[path] = held_by(device, key, path, member_value(members, path));
      }
      held_[std::string(device)][key][""] = HeldValue{SecureString(kGone), {change.number}};
      changed.push_back(key);
      continue;
    }
    const Members old_members = split_members(key, was);
    const Members new_members = split_members(key, now);
    std::set<std::string, std::less<>> paths;
    for (const auto& entry : old_members) paths.insert(entry.first);
    for (const auto& entry : new_members) paths.insert(entry.first);
    bool any = false;
    for (const std::string& path : paths) {
      const std::string_view old_value = member_value(old_members, path);
      const std::string_view new_value = member_value(new_members, path);
      if (old_value == new_value) continue;
      const Change* replaced = change_of(key, path, old_value);
      note(key, path, new_value, change, replaced == nullptr ? 0 : replaced->number,
           held_by(device, key, path, old_value));
      held_[std::string(device)][key][path] = HeldValue{SecureString(new_value), {change.number}};
      any = true;
    }
    if (any && last_value(key, "") != member_value(new_members, "")) {
      // An edit of a record another device deleted: the record is back.
      const Change* replaced = change_of(key, "", last_value(key, ""));
      note(key, "", member_value(new_members, ""), change, replaced == nullptr ? 0 : replaced->number,
           held_by(device, key, "", member_value(old_members, "")));
      held_[std::string(device)][key][""] = HeldValue{SecureString(member_value(new_members, "")), {change.number}};
    }
    if (any) changed.push_back(key);
  }
  if (!changed.empty()) ++next_number_;
  if (std::find(changed.begin(), changed.end(), kSettingsKey) != changed.end()) {
    session_tag_ids_.insert_or_assign(std::string(device), tag_record_ids(after));
    carry_tag_metadata(before, after, change, device);
  }
  return changed;
}

namespace {

// The tags of a settings text's knownTags.
std::set<std::string, std::less<>> known_tags(std::string_view text) {
  std::set<std::string, std::less<>> tags;
  if (text == kAbsent) return tags;
  const auto settings = parse_json_value(text);
  const JsonValue* known = settings ? settings->find("knownTags") : nullptr;
  if (known == nullptr || !known->is_array()) return tags;
  for (const JsonValue& tag : *known->as_array()) {
    if (const SecureString* name = tag.as_string()) tags.emplace(name->view());
  }
  return tags;
}

// Whether the settings of `records` hold a metadata record for `tag`.
bool holds_tag_record(const Records& records, std::string_view tag) {
  const auto settings = parse_json_value(record_text(records, kSettingsKey));
  const JsonValue* metadata = settings ? settings->find("tagMetadata") : nullptr;
  return metadata != nullptr && metadata->find(tag) != nullptr;
}

}  // namespace

bool Truth::base_knows_tag(std::string_view device, std::string_view tag) const {
  const auto base = bases_.find(device);
  return base == bases_.end() || !written_.contains(base->second) || file_knows_tag(base->second, tag);
}

bool Truth::file_knows_tag(std::size_t digest, std::string_view tag) const {
  const auto file = written_.find(digest);
  if (file == written_.end()) return false;
  if (const auto records = file_tag_ids_.find(digest); records != file_tag_ids_.end() && records->second.contains(tag))
    return true;
  const std::string known = element_path("knownTags", tag);
  const std::string carried = element_path("tags", tag);
  return std::any_of(file->second.begin(), file->second.end(), [&](const auto& record) {
    const auto member = record.second.find(record.first == kSettingsKey ? known : carried);
    return member != record.second.end() && member->second.value != kNoValue;
  });
}

void Truth::for_each_holder(std::string_view key, std::string_view path, std::uint64_t number,
                            const std::function<void(std::string_view, std::size_t)>& visit) const {
  const auto holds = [&](const Held& records) {
    const auto* record = find_record(records, key);
    if (record == nullptr) return false;
    const auto value = record->find(path);
    return value != record->end() && value->second.numbers.contains(number);
  };
  for (const auto& [digest, file] : written_) {
    if (holds(file)) visit({}, digest);
  }
  for (const auto& [device, records] : held_) {
    if (holds(records)) visit(device, 0);
  }
}

bool Truth::met_where_known(std::string_view key, std::string_view path, std::uint64_t number,
                            std::string_view tag) const {
  bool held = false;
  bool known = false;
  for_each_holder(key, path, number, [&](std::string_view device, std::size_t) {
    held = true;
    known = known || device.empty() || base_knows_tag(device, tag);
  });
  return known || !held;
}

bool Truth::in_another_record(std::string_view key, std::string_view path, std::uint64_t number, std::string_view tag,
                              std::string_view id) const {
  if (id.empty()) return false;
  bool held = false;
  bool other = true;
  for_each_holder(key, path, number, [&](std::string_view device, std::size_t digest) {
    held = true;
    const std::map<std::string, std::string, std::less<>>* ids = nullptr;
    if (device.empty()) {
      if (const auto file = file_tag_ids_.find(digest); file != file_tag_ids_.end()) ids = &file->second;
    } else if (const auto session = session_tag_ids_.find(device); session != session_tag_ids_.end()) {
      ids = &session->second;
    }
    other = other && ids != nullptr && ids->contains(tag) && ids->find(tag)->second != id;
  });
  return held && other;
}

const Truth::Note* Truth::renamed_at(const Rename& rename, std::string_view known) const {
  const std::vector<Note>* notes = notes_of(kSettingsKey, known);
  if (notes == nullptr) return nullptr;
  const auto made =
      std::find_if(notes->begin(), notes->end(), [&](const Note& note) { return note.change.number == rename.number; });
  return made == notes->end() ? nullptr : &*made;
}

bool Truth::knows_again(const Rename& rename) const {
  const std::string known = element_path("knownTags", rename.from);
  const Note* made = renamed_at(rename, known);
  if (made == nullptr) return false;
  const auto device = held_.find(made->change.device);
  if (device == held_.end()) return false;
  const auto holds = [](const std::map<std::string, HeldValue, std::less<>>& record, const std::string& path) {
    const auto member = record.find(path);
    return member != record.end() && member->second.value != kNoValue;
  };
  if (const auto* record = find_record(device->second, kSettingsKey); record != nullptr && holds(*record, known))
    return true;
  // An item that carries the old name, which knownTags need not list (an
  // imported one): the device knows the tag all the same.
  const std::string carried = element_path("tags", rename.from);
  return std::any_of(device->second.begin(), device->second.end(), [&](const auto& record) {
    return std::string_view(record.first).starts_with(kItemPrefix) && holds(record.second, carried);
  });
}

bool Truth::lost_old_name(const Rename& rename) const {
  const std::string known = element_path("knownTags", rename.to);
  const Note* made = renamed_at(rename, known);
  if (made == nullptr) return false;
  // A file holds the rename where its entry for the new name was made over
  // it (renamed on since, say).
  const bool written = std::any_of(written_.begin(), written_.end(), [&](const auto& file) {
    const auto* record = find_record(file.second, kSettingsKey);
    if (record == nullptr) return false;
    const auto entry = record->find(known);
    return entry != record->end() && lineage(kSettingsKey, known, entry->second.numbers).contains(rename.number);
  });
  return !written && !base_knows_tag(made->change.device, rename.from);
}

void Truth::carry_tag_metadata(const Records& before, const Records& after, const Change& change,
                               std::string_view device) {
  const std::string key(kSettingsKey);
  auto& members = notes_.find(key)->second;
  if (change.operation == "tag.rename") {
    const auto was = known_tags(record_text(before, key));
    const auto now = known_tags(record_text(after, key));
    std::vector<std::string> from;
    std::vector<std::string> to;
    std::set_difference(was.begin(), was.end(), now.begin(), now.end(), std::back_inserter(from));
    std::set_difference(now.begin(), now.end(), was.begin(), was.end(), std::back_inserter(to));
    // The new name holds the old one's metadata record; the rename may
    // register other tags too, that items carried ("fixed case: a tag's icon
    // set on one device while another's rename registers imported tags too").
    const auto record_id = [&](const Records& records, std::string_view tag) {
      const auto settings = parse_json_value(record_text(records, key));
      const JsonValue* metadata = settings ? settings->find("tagMetadata") : nullptr;
      const JsonValue* record = metadata == nullptr ? nullptr : metadata->find(tag);
      const JsonValue* id = record == nullptr ? nullptr : record->find("id");
      return id != nullptr && id->is_string() ? std::string(id->as_string()->view()) : std::string();
    };
    if (from.size() == 1 && to.size() > 1) {
      const std::string id = record_id(before, from.front());
      std::erase_if(to, [&](const std::string& tag) { return id.empty() || record_id(after, tag) != id; });
    }
    if (from.size() == 1 && to.size() == 1) {
      const std::string moved_id = record_id(before, from.front());
      const auto base = bases_.find(device);
      const auto base_ids = base == bases_.end() ? file_tag_ids_.end() : file_tag_ids_.find(base->second);
      const bool based = !moved_id.empty() && base_ids != file_tag_ids_.end() &&
                         base_ids->second.contains(from.front()) &&
                         base_ids->second.find(from.front())->second == moved_id;
      renames_.push_back(Rename{from.front(), to.front(), change.number, based ? moved_id : std::string()});
      const Rename rename = renames_.back();
      // Values set under the old name that the renaming device never held:
      // had it held one, the rename's own change would have been made over it
      // ("fixed case: a tag's icon set on one device while the other renames
      // the tag"). A rename on a device whose base lists the old name nowhere
      // (it registered the name anew after its deletion reached the store)
      // is one its merge meets as two tags new to the base, told by no id
      // and no item: a value set after it under the old name stays there.
      const std::string prefix = tag_metadata_path(rename.from);
      if (!base_knows_tag(device, rename.from)) untold_renames_.insert(rename.number);
      // Nor one whose items read as a merge into a tag the base lists, where
      // the base holds no record of the old name whose id the new one holds:
      // a merge reads no rename, and a value set under the old name, before
      // the rename or after it, stays there ("fixed case: a tag that only
      // imported items carried, renamed on one device after a tag the base
      // knows was put on its item, while the other gives it an icon").
      const bool merged = !based && merged_on_items(device, rename.from, after);
      if (merged) untold_renames_.insert(rename.number);
      // Nor one whose items came to carry, beside the new name, another tag
      // the base lists nowhere (put on the item before the rename, and not
      // written yet): two tags new to the base would do for the new name, a
      // merge reads no rename, and a value set under the old name, before
      // the rename or after it, stays there ("fixed case: a tag that only
      // imported items carried, renamed on one device after a new tag was
      // put on its item, while the other gives it an icon").
      const bool beside = !based && !merged && fresh_beside_on_items(device, rename.from, after);
      if (beside) untold_renames_.insert(rename.number);
      struct Unseen {
        std::string path;
        SecureString value;
        std::uint64_t made = 0;
        Numbers over;  // for a value taken away: the changes the value it replaced stood for
      };
      std::vector<Unseen> unseen;
      const auto before_ids = tag_record_ids(before);
      const auto renamed = before_ids.find(rename.from);
      const std::string renamed_id = renamed == before_ids.end() ? std::string() : renamed->second;
      for (const auto& [path, notes] : members) {
        if (merged || beside || !path.starts_with(prefix)) continue;
        const Numbers seen = lineage(key, path, held_numbers(device, key, path));
        for (const Note* head : standing(key, path)) {
          if (head->change.number == change.number) continue;
          if (head->value != kNoValue) {
            // Nor a value that no file holds yet, set on devices whose bases
            // list the old name nowhere (the tag reached the store in another
            // device's merge of a second copy): their merges meet the rename
            // as two tags new to the base ("fixed case: a tag's icon set on a
            // device whose base lists the tag nowhere, while another renames
            // it").
            if (!met_where_known(key, path, head->change.number, rename.from)) continue;
            // Nor one set in another record of the old name than the one
            // renamed, wherever it is held (the name registered anew after
            // its deletion or rename elsewhere, or by two devices, whose
            // merge kept the other record's id): a merge reads the renamed
            // tag's id under the new name and another under the old, no
            // rename ("fixed case: a tag's icon set on the tag registered
            // anew after its deletion elsewhere, while a device that never
            // saw that renames it").
            if (in_another_record(key, path, head->change.number, rename.from, renamed_id)) continue;
            unseen.push_back(Unseen{path, head->value.clone(), head->change.number, {}});
            continue;
          }
          // A value taken away that the renaming device never saw goes across
          // too, after the values it took away that the device never held
          // either ("fixed case: a tag's icon taken away on one device while
          // the other renames the tag").
          // (Another rename's leaving the old name moved its values, and took none away.)
          if (head->change.operation == kCarried || head->change.operation == "tag.rename" ||
              seen.contains(head->change.number))
            continue;
          // Nor one back at its fork with the value the rename moved, which
          // the renaming device's line set since: the mirror of a revert, as
          // it would be under the old name. The moved value stands, and
          // nothing of the removal's line goes across ("fixed case: a tag
          // deprecated and deleted on one device while the other deprecates
          // and renames it").
          if (const auto moved = std::find_if(notes.begin(), notes.end(),
                                              [&](const Note& note) { return note.change.number == change.number; });
              moved != notes.end() && !moved->parents.empty()) {
            const Numbers removal_line = lineage(key, path, {head->change.number});
            std::uint64_t fork = 0;
            for (const std::uint64_t number : lineage(key, path, moved->parents)) {
              if (removal_line.contains(number)) fork = std::max(fork, number);
            }
            if (value_at(key, path, fork) == kNoValue && value_at(key, path, *moved->parents.rbegin()) != kNoValue)
              continue;
          }
          for (const Note& earlier : notes) {
            if (head->parents.contains(earlier.change.number) && earlier.value != kNoValue &&
                earlier.change.operation != kCarried && earlier.change.number != 0 &&
                !seen.contains(earlier.change.number))
              unseen.push_back(Unseen{path, earlier.value.clone(), earlier.change.number, earlier.parents});
          }
          unseen.push_back(Unseen{path, SecureString(kNoValue), head->change.number, head->parents});
        }
      }
      for (const Unseen& value : unseen) {
        // Whose merge meets both, the renaming device's or the setting
        // device's (or a third's), depends on which write reaches the store
        // first: the truth cannot tell, and notes the carrying with no
        // merging device.
        carry_across({}, rename, std::string_view(value.path).substr(prefix.size()), value.value.view(), value.made,
                     value.over);
      }
      // Values this device set under the old name, carried across a rename
      // it never saw, go with its own rename instead where no device has held
      // them under the other name yet: no host can tell them from values set
      // after this rename, under the new name, which stay there ("fixed case:
      // a tag given an icon and renamed on one device, renamed otherwise on
      // the other").
      // The other name gets back what it held before the value came across:
      // the value the carrying replaced there ("fixed case: a tag's icon
      // changed and the tag renamed on one device, renamed otherwise on the
      // other").
      struct Withdrawn {
        std::string target;
        std::uint64_t carried = 0;
        SecureString replaced;
      };
      std::vector<Withdrawn> withdrawn;
      for (const auto& [path, notes] : members) {
        if (!path.starts_with(prefix)) continue;
        const Note* own = nullptr;
        for (const Note& note : notes) {
          if (note.change.number == change.number) own = &note;
        }
        if (own == nullptr) continue;
        for (const Note& away : notes) {
          if (away.change.operation != kCarried || !own->parents.contains(away.parent)) continue;
          for (const auto& [target, carried] : members) {
            for (const Note& note : carried) {
              if (note.change.number != away.change.number || note.value == kNoValue ||
                  held_anywhere(key, target, note.change.number))
                continue;
              withdrawn.push_back(Withdrawn{target, note.change.number, SecureString(replaced_by(key, target, note))});
            }
          }
        }
      }
      for (const Withdrawn& value : withdrawn) {
        note(key, value.target, value.replaced.view(), change, value.carried);
        withdrawn_[value.target].insert(change.number);
      }
    }
  }
  if (change.operation == "tag.merge") {
    // The sources leave knownTags; the target is the tag the change put on
    // items (or registered, when it was new).
    const auto was = known_tags(record_text(before, key));
    const auto now = known_tags(record_text(after, key));
    std::set<std::string, std::less<>> targets;
    std::set_difference(now.begin(), now.end(), was.begin(), was.end(), std::inserter(targets, targets.end()));
    for (const auto& [item, text] : after) {
      if (!item.starts_with(kItemPrefix)) continue;
      const Members old_members = split_members(item, record_text(before, item));
      const Members new_members = split_members(item, text.view());
      for (const std::string& tag : now) {
        const std::string path = element_path("tags", tag);
        if (member_value(new_members, path) != kNoValue && member_value(old_members, path) == kNoValue)
          targets.insert(tag);
      }
    }
    if (targets.size() == 1) {
      for (const std::string& source : was) {
        if (!now.contains(source)) tag_merges_.push_back(Rename{source, *targets.begin(), change.number, {}});
      }
    }
  }
  // A renamed tag deleted, or merged into another, by a device that never
  // held the metadata carried to its new name: no device showed those values
  // there, and no host can tell that deletion from one of the old name, which
  // leaves them under the name they were set under ("fixed case: a tag
  // renamed and deleted on one device while the other gives it an icon").
  if (change.operation != "tag.rename") {
    struct Withdrawn {
      std::string to;
      std::string from;
      SecureString value;
      std::uint64_t carried = 0;
      std::uint64_t made = 0;
    };
    std::vector<Withdrawn> withdrawn;
    for (const Rename& rename : renames_) {
      const std::vector<Note>* known = notes_of(key, element_path("knownTags", rename.to));
      if (known == nullptr || std::none_of(known->begin(), known->end(), [&](const Note& note) {
            return note.change.number == change.number && note.value == kNoValue;
          }))
        continue;
      const std::string prefix = tag_metadata_path(rename.to);
      for (const auto& [path, notes] : members) {
        if (!path.starts_with(prefix)) continue;
        // A value the device held there its deletion took away: no longer a head.
        const std::string from = tag_metadata_path(rename.from, std::string_view(path).substr(prefix.size()));
        for (const Note* head : standing(key, path)) {
          if (head->change.operation != kCarried || head->value == kNoValue || !head->parents.contains(rename.number) ||
              held_anywhere(key, path, head->change.number))
            continue;
          withdrawn.push_back(Withdrawn{path, from, head->value.clone(), head->change.number, head->parent});
        }
      }
    }
    for (const Withdrawn& value : withdrawn) {
      note(key, value.to, kNoValue, change, value.carried);
      withdrawn_[value.to].insert(change.number);
      // Carried across another rename of the tag too, the value lives on there.
      const bool elsewhere = std::any_of(members.begin(), members.end(), [&](const auto& member) {
        return std::any_of(member.second.begin(), member.second.end(), [&](const Note& note) {
          return note.change.operation == kCarried && note.value != kNoValue && note.parent == value.made &&
                 note.change.number != value.carried;
        });
      });
      if (elsewhere || !members.contains(value.from)) continue;
      // The value came to the old name itself by a carrying across an
      // earlier rename, which no device showed there: it goes back to the
      // name it was set under ("fixed case: a tag renamed twice and deleted
      // on one device while the other gives it an icon").
      std::string from = value.from;
      std::uint64_t carried = value.carried;
      std::uint64_t made = value.made;
      while (const std::optional<Carrying> earlier = carrying(from, value.value.view(), made)) {
        if (held_anywhere(key, from, made)) break;
        from = earlier->from;
        carried = made;
        made = earlier->made;
      }
      const std::vector<const Note*> heads = standing(key, from);
      if (std::any_of(heads.begin(), heads.end(), [&](const Note* head) { return head->change.number == carried; })) {
        note(key, from, value.value.view(), change, carried);
        withdrawn_[from].insert(change.number);
      }
    }
  }
  // Metadata this change set, or took away, under a name that a rename this
  // device never saw moved away. (A rename moves its own values itself.)
  struct Set {
    std::string path;
    SecureString value;
    Numbers over;  // the changes the value it replaced stood for
  };
  std::vector<Set> set;
  for (const auto& [path, notes] : members) {
    if (!path.starts_with("tagMetadata.")) continue;
    for (const Note& note : notes) {
      if (note.change.number == change.number && (note.value != kNoValue || change.operation != "tag.rename"))
        set.push_back(Set{path, note.value.clone(), note.parents});
    }
  }
  const auto ids = tag_record_ids(after);
  for (const auto& [path, value, over] : set) {
    carry_to_unseen_renames(device, path, value.view(), change, over, ids,
                            [&](std::string_view tag) { return holds_tag_record(before, tag); });
  }
}

void Truth::carry_to_unseen_renames(std::string_view device, const std::string& path, std::string_view value,
                                    const Change& change, const Numbers& over,
                                    const std::map<std::string, std::string, std::less<>>& ids,
                                    const std::function<bool(std::string_view)>& held_old_record) {
  const std::string key(kSettingsKey);
  const auto& members = notes_.find(key)->second;
  for (std::size_t at = 0; at < renames_.size(); ++at) {
    const Rename rename = renames_[at];
    const std::string prefix = tag_metadata_path(rename.from);
    // Not across a rename no id and no item tells ("fixed case: a tag
    // deleted on one device, put on an item again and renamed after the
    // deletion reached the store, then given an icon on the other").
    if (rename.number == change.number || !path.starts_with(prefix) || untold_renames_.contains(rename.number))
      continue;
    // The device saw the rename when what it holds of either name's
    // knownTags entry was made over it: the old name may be known again,
    // registered anew since.
    bool seen = false;
    for (const std::string& tag : {rename.from, rename.to}) {
      const std::string known = element_path("knownTags", tag);
      seen = seen || lineage(key, known, held_numbers(device, key, known)).contains(rename.number);
    }
    if (seen) continue;
    // A tag of the old name that this device registered on its own, which
    // the renaming device never held (each put the name on items of its
    // own): the rename moved another tag ("fixed case: a tag registered on
    // each of two devices, renamed on one, given an icon on the other").
    const Numbers renamed_tag = tag_origins(rename.from, [&](const std::string& record, const std::string& member) {
      return changed_by(record, member, rename.number) ? Numbers{rename.number} : Numbers{};
    });
    const Numbers own_tag = tag_origins(rename.from, [&](const std::string& record, const std::string& member) {
      return held_numbers(device, record, member);
    });
    if (std::none_of(own_tag.begin(), own_tag.end(), [&](std::uint64_t n) { return renamed_tag.contains(n); }))
      continue;
    // The value went into a record of the old name of another id than the
    // one the rename moved, which the renaming device's base held there
    // (the name registered on two devices, whose merge kept the other
    // record's id): a merge reads the renamed record under the new name and
    // another tag under the old, no rename, and the value stays where it
    // was set. So does the value it replaced, set in the renamed record
    // before this device's merge took the other id, and carried across by
    // the truth where no device holds it yet: no file held it in the
    // renamed record for a merge to meet, and the new name gets back what
    // it held before ("fixed case: a tag's icon set in the record another
    // device's merge kept for the name, while a third renames the tag").
    if (!rename.id.empty()) {
      if (const auto own = ids.find(rename.from); own != ids.end() && own->second != rename.id) {
        const std::string to = tag_metadata_path(rename.to, std::string_view(path).substr(prefix.size()));
        std::vector<std::pair<std::uint64_t, SecureString>> back;
        for (const Note* head : members.contains(to) ? standing(key, to) : std::vector<const Note*>()) {
          if (head->change.operation != kCarried || head->value == kNoValue || !over.contains(head->parent) ||
              !head->parents.contains(rename.number) || held_anywhere(key, to, head->change.number))
            continue;
          back.emplace_back(head->change.number, SecureString(replaced_by(key, to, *head, {rename.number})));
        }
        for (const auto& [carried, value_before] : back) {
          note(key, to, value_before.view(), change, carried);
          withdrawn_[to].insert(change.number);
        }
        continue;
      }
    }
    // The renaming device knows the old name again (its user kept the
    // other side's entry, or an item registered it anew, or carries it
    // unregistered), and the value went into a record this change made,
    // whose id no other file holds: a merge that meets both reads the old
    // name as a tag the renaming side still has, and neither the ids nor
    // the items tell a rename. The value stays under the name it was set
    // under ("fixed case: a renamed tag's old name kept known by the
    // renaming device's user while the other gives it an icon"; "fixed
    // case: a tag's icon set on one device while the other renames the tag
    // and imports items carrying its old name").
    if (!held_old_record(rename.from) && knows_again(rename)) continue;
    // The renaming device's merge met the old name's deletion before its
    // rename reached any file: its base lists the old name nowhere since,
    // and no other device's merge can meet the rename in a file yet. No
    // merge reads a rename now, and a value set under the old name stays
    // there unless a later merge carries it, which is noted then ("fixed
    // case: a tag deprecated on one device after the other's rename met
    // its deletion, unwritten").
    if (lost_old_name(rename)) continue;
    // A new name deleted already, or renamed on to one deleted already, is
    // no name the value can show under: a merge reads the tag as one the
    // other side deleted, and leaves the value where it was set ("fixed
    // case: a tag renamed and deleted on one device before the other gives
    // it an icon"; "fixed case: a tag renamed twice and deleted on one
    // device before the other gives it an icon"). Where a merge meets the
    // new name still in a file the deletion has not reached yet, and
    // carries the value there, that merge's carrying is noted then ("fixed
    // case: a tag's icon set while a new name deleted since is still in the
    // store, met after the deletion").
    if (new_name_deleted(rename)) continue;
    // The carrying is the one this device's merge makes when it meets the
    // rename: made on this device, where a later meeting of the value with
    // one alike under the new name is a meeting of the carrying ("fixed
    // case: a tag's icon set under its old name after the other device's
    // rename, met alike under the new name, taken away on the other
    // device").
    carry_across(device, rename, path.substr(prefix.size()), value, change.number, over);
  }
}

bool Truth::new_name_deleted(const Rename& rename) const {
  const std::vector<const Note*> heads = standing(kSettingsKey, element_path("knownTags", rename.to));
  return !heads.empty() && std::all_of(heads.begin(), heads.end(), [&](const Note* head) {
    if (head->value != kNoValue) return false;
    if (head->change.operation != "tag.rename") return true;
    const auto later = std::find_if(renames_.begin(), renames_.end(), [&](const Rename& other) {
      return other.number == head->change.number && other.number > rename.number && other.from == rename.to;
    });
    return later != renames_.end() && new_name_deleted(*later);
  });
}

std::optional<Truth::Carrying> Truth::carrying(std::string_view path, std::string_view value,
                                               std::uint64_t number) const {
  const auto& members = notes_.find(kSettingsKey)->second;
  const std::vector<Note>* notes = notes_of(kSettingsKey, path);
  if (notes == nullptr) return std::nullopt;
  const auto to = std::find_if(notes->begin(), notes->end(), [&](const Note& note) {
    return note.change.number == number && note.change.operation == kCarried && note.value == value;
  });
  if (to == notes->end()) return std::nullopt;
  for (const auto& [from, left] : members) {
    if (from == path) continue;
    for (const Note& note : left) {
      if (note.change.number == number && note.value == kNoValue) return Carrying{from, to->parent};
    }
  }
  return std::nullopt;
}

bool Truth::changed_by(const std::string& key, const std::string& path, std::uint64_t number) const {
  const std::vector<Note>* notes = notes_of(key, path);
  return notes != nullptr &&
         std::any_of(notes->begin(), notes->end(), [&](const Note& note) { return note.change.number == number; });
}

Truth::Numbers Truth::tag_origins(std::string_view tag,
                                  const std::function<Numbers(const std::string&, const std::string&)>& from) const {
  Numbers origins;
  const auto add = [&](const std::string& key, const std::string& path) {
    if (notes_of(key, path) == nullptr) return;
    for (const std::uint64_t number : lineage(key, path, from(key, path))) {
      if (value_at(key, path, number) != kNoValue) origins.insert(number);
    }
  };
  add(std::string(kSettingsKey), element_path("knownTags", tag));
  const std::string on_item = element_path("tags", tag);
  for (const auto& [key, members] : notes_) {
    if (key.starts_with(kItemPrefix)) add(key, on_item);
  }
  return origins;
}

void Truth::carry_across(std::string_view device, const Rename& rename, std::string_view rest, std::string_view value,
                         std::uint64_t made, const Numbers& over) {
  const std::string key(kSettingsKey);
  const std::string to = tag_metadata_path(rename.to, rest);
  // The values carried to the new name from the one this value replaced: it
  // is made over them there too.
  Numbers replaced;
  const auto& members = notes_.find(key)->second;
  if (const auto member = members.find(to); member != members.end()) {
    for (const Note& note : member->second) {
      if (note.change.operation == kCarried && over.contains(note.parent)) replaced.insert(note.change.number);
    }
  }
  // So is the value the rename itself moved, when this one replaced it under
  // the old name ("fixed case: a tag's icon taken away on one device while the
  // other renames the tag").
  if (const auto moved = members.find(tag_metadata_path(rename.from, rest)); moved != members.end()) {
    for (const Note& note : moved->second) {
      if (note.change.number == rename.number &&
          std::any_of(note.parents.begin(), note.parents.end(), [&](std::uint64_t n) { return over.contains(n); }))
        replaced.insert(rename.number);
    }
  }
  // A value taken away goes across only where the value it took away went.
  if (value == kNoValue && replaced.empty()) return;
  Numbers parents = replaced;
  parents.insert(made);
  if (value != kNoValue) parents.insert(rename.number);
  const Change carried{next_number_++, "merge", std::string(kCarried)};
  ++not_by_users_;
  note_merged(device, key, to, value, carried, made, std::move(parents));
  if (value != kNoValue)
    note_merged(device, key, tag_metadata_path(rename.from, rest), kNoValue, carried, made,
                Numbers{made, rename.number});
  // On across the renames made later from the new name ("fixed case: a
  // tag's icon set on a device that heard of none of two renames of the tag").
  for (std::size_t at = 0; at < renames_.size(); ++at) {
    const Rename later = renames_[at];
    if (later.from == rename.to && later.number > rename.number)
      carry_across(device, later, rest, value, carried.number, replaced);
  }
}

Truth::Numbers Truth::removals_carried(const Held& file, std::string_view key, std::string_view path) const {
  const auto* held = find_record(file, key);
  const auto& members = notes_.find(key)->second;
  Numbers removals;
  if (held == nullptr) return removals;
  for (const Rename& rename : renames_) {
    const std::string prefix = tag_metadata_path(rename.to);
    if (!path.starts_with(prefix)) continue;
    const auto from = held->find(tag_metadata_path(rename.from, path.substr(prefix.size())));
    if (from != held->end() && from->second.value == kNoValue)
      removals.insert(from->second.numbers.begin(), from->second.numbers.end());
  }
  // Carried on across later renames too.
  for (bool more = !removals.empty(); more;) {
    more = false;
    for (const auto& [at, notes] : members) {
      if (!at.starts_with("tagMetadata.")) continue;
      for (const Note& note : notes) {
        if (note.change.operation == kCarried && note.value == kNoValue && removals.contains(note.parent))
          more = removals.insert(note.change.number).second || more;
      }
    }
  }
  return removals;
}

void Truth::drop_carried(std::string_view key, Numbers dropped, std::string_view device, const Numbers& unshown) {
  auto& members = notes_.find(key)->second;
  std::vector<std::uint64_t> open(dropped.begin(), dropped.end());
  std::map<std::string, SecureString, std::less<>> before;
  while (!open.empty()) {
    const std::uint64_t at = open.back();
    open.pop_back();
    for (const auto& [path, notes] : members) {
      for (const Note& note : notes) {
        // A carrying the answering device holds is a value its session shows
        // under that name, a member of its own the answer did not weigh (one
        // id under two names, kept beside each other from a second copy).
        if (note.change.operation != kCarried || note.value == kNoValue || note.parent != at ||
            held_numbers(device, key, path).contains(note.change.number) ||
            (unshown.contains(at) && held_anywhere(key, path, note.change.number)) ||
            !dropped.insert(note.change.number).second)
          continue;
        answered_against_[std::string(key)][path].insert(note.change.number);
        open.push_back(note.change.number);
        // What the new name held before the value came across: the rename's value.
        before.try_emplace(path, SecureString(replaced_by(key, path, note, dropped)));
      }
    }
  }
  for (const auto& [path, value] : before) {
    if (standing(key, path).empty()) note_answer(std::string(key), path, value.view(), device);
  }
}

std::string_view Truth::replaced_by(std::string_view key, std::string_view path, const Note& carrying,
                                    const Numbers& skipped) const {
  std::uint64_t replaced = 0;
  for (const std::uint64_t parent : carrying.parents) {
    if (parent != carrying.parent && !skipped.contains(parent)) replaced = std::max(replaced, parent);
  }
  return value_at(key, path, replaced);
}

bool Truth::carried_from(std::string_view key, std::string_view path, const Numbers& numbers) const {
  const std::vector<Note>* notes = notes_of(key, path);
  return notes != nullptr && std::any_of(notes->begin(), notes->end(), [&](const Note& note) {
           return note.change.operation == kCarried && note.value == kNoValue &&
                  std::any_of(numbers.begin(), numbers.end(),
                              [&](std::uint64_t at) { return note.parents.contains(at); });
         });
}

bool Truth::held_anywhere(std::string_view key, std::string_view path, std::uint64_t number) const {
  for (const auto& [device, records] : held_) {
    const auto record = records.find(key);
    if (record == records.end()) continue;
    const auto member = record->second.find(path);
    if (member != record->second.end() && member->second.numbers.contains(number)) return true;
  }
  return false;
}

Truth::Numbers Truth::met_in_store(std::string_view device, std::string_view key, std::string_view path) const {
  if (const auto on_device = met_in_store_.find(device); on_device != met_in_store_.end()) {
    if (const auto record = on_device->second.find(key); record != on_device->second.end()) {
      if (const auto member = record->second.find(path); member != record->second.end()) return member->second;
    }
  }
  return {};
}

Truth::Numbers Truth::held_numbers(std::string_view device, std::string_view key, std::string_view path) const {
  if (const auto on_device = held_.find(device); on_device != held_.end()) {
    if (const auto record = on_device->second.find(key); record != on_device->second.end()) {
      if (const auto member = record->second.find(path); member != record->second.end()) return member->second.numbers;
    }
  }
  return {};
}

Truth::Numbers Truth::lineage(std::string_view key, std::string_view path, Numbers from) const {
  const std::vector<Note>* notes = nullptr;
  if (const auto record = notes_.find(key); record != notes_.end()) {
    if (const auto member = record->second.find(path); member != record->second.end()) notes = &member->second;
  }
  Numbers found;
  std::vector<std::uint64_t> open(from.begin(), from.end());
  while (!open.empty()) {
    const std::uint64_t at = open.back();
    open.pop_back();
    if (!found.insert(at).second || notes == nullptr) continue;
    for (const Note& note : *notes) {
      if (note.change.number == at) open.insert(open.end(), note.parents.begin(), note.parents.end());
    }
  }
  return found;
}

void Truth::note_answer(const std::string& key, const std::string& path, std::string_view value,
                        std::string_view device) {
  if (last_value(key, path) == value) return;
  const Change change{next_number_++, std::string(device), "the user's answer"};
  ++not_by_users_;
  const Change* kept = change_of(key, path, value);
  note(key, path, value, change, kept == nullptr ? 0 : kept->number);
  answers_unheld_[change.device][key].insert_or_assign(path, change.number);
}

void Truth::note_tree_repairs(std::string_view device, const Records& before, const Records& now, const Held* store,
                              const Held* base, bool after_merge, bool copy, bool own_file) {
  const auto stored_of = [&](const std::string& key, std::string_view path) -> const HeldValue* {
    if (store == nullptr) return nullptr;
    const auto record = store->find(key);
    if (record == store->end()) return nullptr;
    const auto member = record->second.find(path);
    return member == record->second.end() ? nullptr : &member->second;
  };
  // The parents a folder could have held in the merge, before its repair:
  // the device's, the device's before and the store's file's.
  const auto parents_of = [&](const std::string& key) {
    std::vector<std::string> found;
    for (const Records* records : {&now, &before}) {
      const Members members = split_members(key, record_text(*records, key));
      const std::string_view value = member_value(members, "parentId");
      if (value != kNoValue) found.push_back(named_folder(value));
    }
    if (const HeldValue* stored = stored_of(key, "parentId")) found.push_back(named_folder(stored->value.view()));
    return found;
  };
  // The repair lifts one folder of a loop and leaves the others under their
  // parents: a folder was lifted off a loop when, from a parent it held, the
  // chain of parents leads back to it through folders that still hold one
  // (the one now, or that of a side, when the host wrote a member over the
  // merge's value).
  const auto on_loop = [&](const std::string& key) {
    std::set<std::string> seen;
    std::vector<std::string> open{key};
    while (!open.empty()) {
      const std::string at = open.back();
      open.pop_back();
      const bool lifted_too =
          at != key && member_value(split_members(at, record_text(now, at)), "parentId") == kNoValue;
      if (lifted_too) continue;
      for (const std::string& parent : parents_of(at)) {
        const std::string parent_key = folder_key(parent);
        if (parent_key == key) return true;
        if (record_text(now, parent_key) != kAbsent && seen.insert(parent_key).second) open.push_back(parent_key);
      }
    }
    return false;
  };
  Held& held = held_[std::string(device)];
  bool lifted = false;
  for (const auto& [key, text] : now) {
    if (text == kAbsent) continue;
    const bool folder = key.starts_with(kFolderPrefix);
    if (!folder && !key.starts_with(kItemPrefix)) continue;
    const std::string path = folder ? "parentId" : "folderId";
    if (member_value(split_members(key, text.view()), path) != kNoValue) continue;
    // The two sides the device merged: its own value before, and the store's file's.
    const SecureString own(member_value(split_members(key, record_text(before, key)), path));
    const HeldValue* stored = stored_of(key, path);
    const std::string_view other = stored == nullptr ? kNoValue : stored->value.view();
    // The sides whose value the merge keeps, read three ways against the
    // device's base: the one that changed the member since, or either. A
    // side changed nothing when it holds the base's value for no change the
    // base's value does not stand for ("fixed case: an item filed, in an
    // older second copy, in a folder deleted since").
    const HeldValue* at_base = nullptr;
    if (const auto record = base == nullptr || stored == nullptr ? nullptr : find_record(*base, key)) {
      if (const auto member = record->find(path); member != record->end()) at_base = &member->second;
    }
    const auto as_at_base = [&](std::string_view value, const Numbers& numbers) {
      return at_base != nullptr && at_base->value == value &&
             std::includes(at_base->numbers.begin(), at_base->numbers.end(), numbers.begin(), numbers.end());
    };
    const bool own_as_base = as_at_base(own.view(), held_by(device, key, path, own.view()));
    const bool other_as_base = stored != nullptr && as_at_base(other, stored->numbers);
    // A record the device lacked holds no value of its own there: the merge
    // took the record whole from the store's file (one a user kept against
    // the device's deletion of it, say), its members with it.
    const bool own_lacked = record_text(before, key) == kAbsent;
    // A copy may be older than the session: a value of the copy's that the
    // session's was made over is no value the merge keeps, unless the session
    // holds it alike ("fixed case: an item restored into a folder gone since,
    // then merged with an older copy that files it there"). The session's
    // value is then the one kept, even where it is the base's: the copy's
    // revision is one the session's was made over ("fixed case: an item
    // restored into a folder gone since, then merged with an older copy that
    // holds it out").
    const bool copy_older =
        copy && stored != nullptr && other != own.view() &&
        std::ranges::includes(lineage(key, path, held_by(device, key, path, own.view())), stored->numbers);
    // A device that opened its own file kept none of the store's values:
    // one the store's file took since (a version restored into a folder
    // gone, say) is no value it repaired ("fixed case: an item restored into
    // a folder gone since, while a device that merged nothing of it was
    // down").
    const bool own_kept = own_file || !own_as_base || other_as_base || copy_older;
    const bool other_kept = !own_file && !copy_older && (!other_as_base || own_as_base || own_lacked);
    const std::string_view kept_own = own_kept ? own.view() : kNoValue;
    const std::string_view kept_other = other_kept ? other : kNoValue;
    // Unless the device has just merged the store's file, a folder it lacks
    // may be one it has yet to receive: gone only when that file lacks it too.
    const auto names_gone = [&](std::string_view value) {
      if (value == kNoValue) return false;
      const std::string named = folder_key(named_folder(value));
      if (record_text(now, named) != kAbsent) return false;
      const HeldValue* in_store = after_merge ? nullptr : stored_of(named, "");
      return in_store == nullptr || in_store->value.view() == kGone;
    };
    // An item unfiled from a folder the merged document lacks; a folder
    // lifted from a parent it lacks, or off a loop of parents as the one
    // folder of it the repair lifts: a loop only a merge can close.
    // A folder a user's answer in this merge kept for the item, which the
    // merged document lacks: the host leaves the member out.
    // An item a user's answer in this merge kept in no folder is where the
    // answer put it: no repair took it out of one ("fixed case: an item kept
    // in no folder by an answer about a copy that deleted its folder, then
    // the folder kept").
    std::string_view chosen = kNoValue;
    bool answered_out = false;
    if (const auto answers = folders_chosen_.find(device); !folder && after_merge && answers != folders_chosen_.end()) {
      if (const auto answer = answers->second.find(key); answer != answers->second.end()) {
        chosen = answer->second.view();
        answered_out = chosen == kNoValue;
      }
    }
    const bool chosen_gone = names_gone(chosen);
    const bool gone = names_gone(kept_own) || names_gone(kept_other) || chosen_gone;
    const bool loop =
        after_merge && !gone && folder && (kept_own != kNoValue || kept_other != kNoValue) && on_loop(key);
    if ((!gone && !loop) || answered_out) continue;
    lifted = lifted || loop;
    Numbers parents = held_by(device, key, path, own.view());
    if (stored != nullptr) parents.insert(stored->numbers.begin(), stored->numbers.end());
    if (const Change* kept = chosen_gone ? change_of(key, path, chosen) : nullptr) parents.insert(kept->number);
    const Change change{next_number_++, "merge", "folder tree repair"};
    ++not_by_users_;
    // A repair made over an item's taking out of a folder that a user's
    // answer kept against its deletion, while the folder stands, carries on
    // that deletion: the answer drops it too. So does a repair made where
    // the merged document lacked the folder only for deletions such an
    // answer dropped: the merge had yet to meet the answer.
    Numbers& dropped = answered_against_[key][path];
    // The folder the repair took the item out of: one the merge kept for it
    // that the merged document lacks, or else the one it was in.
    std::string was_in;
    for (const std::string_view kept : {kept_own, kept_other, chosen}) {
      if (was_in.empty() && names_gone(kept)) was_in = named_folder(kept);
    }
    if (was_in.empty()) was_in = named_folder(own.view()).empty() ? named_folder(other) : named_folder(own.view());
    const std::string was_in_key = folder_key(was_in);
    Numbers gone_by;
    if (const auto record = held.find(was_in_key); record != held.end()) {
      if (const auto member = record->second.find(""); member != record->second.end() && member->second.value == kGone)
        gone_by.insert(member->second.numbers.begin(), member->second.numbers.end());
    }
    if (const HeldValue* in_store = stored_of(was_in_key, ""); in_store != nullptr && in_store->value == kGone)
      gone_by.insert(in_store->numbers.begin(), in_store->numbers.end());
    const auto deletions_dropped = [&] {
      const auto record = answered_against_.find(was_in_key);
      if (record == answered_against_.end()) return false;
      const auto member = record->second.find("");
      return member != record->second.end() &&
             std::includes(member->second.begin(), member->second.end(), gone_by.begin(), gone_by.end());
    };
    // The folder stands as the truth expects it, not merely by its last
    // change: an answer may have kept its deletion against that change.
    const bool stands = notes_of(was_in_key, "") != nullptr && expected_member(was_in_key, "").value == kHeld;
    const bool after_answer =
        !folder && !was_in.empty() && stands &&
        (std::any_of(parents.begin(), parents.end(), [&](std::uint64_t at) { return dropped.contains(at); }) ||
         (!gone_by.empty() && deletions_dropped()));
    note(key, path, kNoValue, change, parents.empty() ? 0 : *parents.rbegin(), parents);
    if (!folder) notes_[key][path].back().removal_entry = removal_entry(text.view());
    if (after_answer) dropped.insert(change.number);
    // Nothing left standing: the item is back in the folder by the answer.
    if (after_answer && !gone_by.empty() && standing(key, path).empty()) {
      const std::uint64_t answer = next_number_;
      note_answer(key, path, to_json_text(JsonValue(std::string_view(was_in))).view(), device);
      if (next_number_ != answer) back_over_repairs_[key][was_in].insert(answer);
    }
    held[key].insert_or_assign(path, HeldValue{SecureString(kNoValue), {change.number}});
  }
  if (lifted) ++folder_loops_;
}

std::map<std::string, Truth::Numbers, std::less<>> Truth::tag_registrations(std::string_view device,
                                                                            const Records& before, const Records& now,
                                                                            const Held* store, bool merged) const {
  std::map<std::string, Numbers, std::less<>> registrations;
  const std::string_view settings = record_text(now, kSettingsKey);
  if (settings == kAbsent) return registrations;
  const std::string key(kSettingsKey);
  const Members registered = split_members(key, settings);
  const Members registered_before = split_members(key, record_text(before, key));
  const auto* stored = store == nullptr ? nullptr : find_record(*store, key);
  std::set<std::string, std::less<>> carried;
  for (const auto& [item, text] : now) {
    if (!item.starts_with(kItemPrefix) || text == kAbsent) continue;
    for (const auto& [path, value] : split_members(item, text.view())) {
      if (path.starts_with("tags[")) carried.insert("knownTags" + path.substr(std::string_view("tags").size()));
    }
  }
  const auto removed_by_change = [&](const std::string& path, const Numbers& numbers) {
    const auto record = notes_.find(key);
    if (record == notes_.end()) return false;
    const auto member = record->second.find(path);
    if (member == record->second.end()) return false;
    return std::any_of(member->second.begin(), member->second.end(), [&](const Note& note) {
      return note.change.number > 0 && note.value == kNoValue && numbers.contains(note.change.number);
    });
  };
  for (const std::string& path : carried) {
    const std::string_view value = member_value(registered, path);
    if (value == kNoValue) continue;
    Numbers sides;
    bool removed = false;
    if (merged && member_value(registered_before, path) == kNoValue) {
      const Numbers own = held_by(device, key, path, kNoValue);
      removed = removed_by_change(path, own);
      sides.insert(own.begin(), own.end());
    }
    if (merged && stored != nullptr) {
      const auto theirs = stored->find(path);
      if (theirs != stored->end() && theirs->second.value == kNoValue) {
        removed = removed || removed_by_change(path, theirs->second.numbers);
        sides.insert(theirs->second.numbers.begin(), theirs->second.numbers.end());
      }
    }
    if (removed || change_of(key, path, value) == nullptr) registrations.emplace(path, std::move(sides));
  }
  return registrations;
}

void Truth::note_tag_registrations(std::string_view device, std::map<std::string, Numbers, std::less<>> registrations) {
  auto& held = held_[std::string(device)][std::string(kSettingsKey)];
  for (auto& [path, parents] : registrations) {
    const auto own = held.find(path);
    if (own == held.end() || own->second.value == kNoValue) continue;
    parents.insert(own->second.numbers.begin(), own->second.numbers.end());
    const SecureString value = own->second.value.clone();
    const Change change{next_number_++, "merge", "tag registered again"};
    ++not_by_users_;
    note_merged(device, std::string(kSettingsKey), path, value.view(), change, parents.empty() ? 0 : *parents.rbegin(),
                parents);
    held.insert_or_assign(path, HeldValue{value.clone(), {change.number}});
  }
}

bool Truth::held_at(std::string_view device, std::string_view key, std::string_view path,
                    std::string_view value) const {
  if (const auto held = held_.find(device); held != held_.end()) {
    if (const auto record = held->second.find(key); record != held->second.end()) {
      if (const auto member = record->second.find(path); member != record->second.end()) {
        return member->second.value == value;
      }
    }
  }
  // A member the device never followed holds its value at the start.
  return value == value_at(key, path, 0);
}

bool Truth::held_as_written(std::string_view device, std::size_t written, const std::string& key,
                            const std::string& path, std::string_view value) const {
  const auto file = written_.find(written);
  if (file == written_.end()) return true;
  // A member the file holds no value of, nor a change that took one away,
  // has held none there since the start.
  Numbers in_file{0};
  if (const auto* record = find_record(file->second, key); record != nullptr) {
    if (const auto member = record->find(path); member != record->end()) in_file = member->second.numbers;
  }
  const Numbers own = held_by(device, key, path, value);
  return std::includes(in_file.begin(), in_file.end(), own.begin(), own.end());
}

std::vector<std::string> Truth::followed_members(std::string_view device, std::string_view key) const {
  std::vector<std::string> paths;
  if (const auto held = held_.find(device); held != held_.end()) {
    if (const auto* record = find_record(held->second, key); record != nullptr) {
      for (const auto& member : *record) paths.push_back(member.first);
    }
  }
  return paths;
}

bool Truth::made_since(std::string_view device, const std::string& key, const std::string& path, std::string_view value,
                       std::uint64_t since) const {
  const Numbers own = held_by(device, key, path, value);
  const std::vector<Note>* notes = notes_of(key, path);
  if (own.empty() || *own.begin() < since || notes == nullptr) return false;
  return std::all_of(own.begin(), own.end(), [&](std::uint64_t number) {
    return std::any_of(notes->begin(), notes->end(), [&](const Note& note) {
      return note.change.number == number && note.change.device == device &&
             note.change.operation != "the user's answer";
    });
  });
}

bool Truth::changed_since(std::string_view device, const std::string& key, const std::string& path,
                          std::string_view value, std::uint64_t since) const {
  const std::vector<Note>* notes = notes_of(key, path);
  if (notes == nullptr) return false;
  const Numbers held = held_by(device, key, path, value);
  return std::any_of(held.lower_bound(since), held.end(), [&](std::uint64_t number) {
    return std::any_of(notes->begin(), notes->end(), [&](const Note& note) {
      return note.change.number == number &&
             (note.change.device != device || note.change.operation != "the user's answer");
    });
  });
}

Truth::Numbers Truth::held_by(std::string_view device, const std::string& key, const std::string& path,
                              std::string_view value) const {
  bool followed = false;
  if (const auto held = held_.find(device); held != held_.end()) {
    if (const auto record = held->second.find(key); record != held->second.end()) {
      if (const auto member = record->second.find(path); member != record->second.end()) {
        if (member->second.value == value) return member->second.numbers;
        followed = true;
      }
    }
  }
  // A member the device never saw hold a value has held none since the
  // start: the last change that left it without one may be another device's,
  // made later and never seen here ("fixed case: a tag met again by a device
  // restarted behind its merge, renamed on another").
  if (!followed && value == kNoValue) return Numbers{0};
  const Change* made = change_of(key, path, value);
  return made == nullptr ? Numbers{} : Numbers{made->number};
}

void Truth::note_held(std::string_view device, const Records& before, const Records& now, std::size_t store,
                      std::size_t base, bool merged, bool after_merge, std::size_t copy) {
  const auto file = written_.find(store);
  const Held* stored = file == written_.end() ? nullptr : &file->second;
  // A copy is merged once the session's base is the store's file: the copy
  // is the side the session met.
  const auto copied = copy == 0 ? written_.end() : written_.find(copy);
  const Held* met = copied == written_.end() ? stored : &copied->second;
  // The base the device compared the store's file against: the one it held
  // at its last refresh.
  const auto last_base = bases_.find(device);
  const std::size_t was_based = last_base == bases_.end() ? 0 : last_base->second;
  const auto base_file = last_base == bases_.end() ? written_.end() : written_.find(was_based);
  const Held* based = base_file == written_.end() ? nullptr : &base_file->second;
  const auto base_ids = file_tag_ids_.find(was_based);
  // A merge with a second copy repairs the tree against the copy's values
  // ("fixed case: a folder moved, in a second copy, under a folder deleted
  // since", "fixed case: an item filed, in a second copy ahead of the device,
  // in a folder the device deleted").
  // A device that took the store's file whole, merging nothing (one that
  // lost its disk, say), repaired nothing: a folder it lacks now is one the
  // store's file lacks, and whatever left the item unfiled there is that
  // file's change ("fixed case: an item filed in a folder made on a device
  // whose disk is lost").
  const std::uint64_t first_repair = next_number_;
  if (after_merge || merged || base != store)
    note_tree_repairs(device, before, now, met, based, after_merge, met != stored, !after_merge && !merged);
  std::map<std::string, std::uint64_t, std::less<>> put_backs;
  // The items this merge's answers put back into a folder kept against its
  // deletion, where the device holds them there: from here on its folderId
  // stands for the put-back too, and a change made from it is made over the
  // answer ("fixed case: an item put back into its folder kept against its
  // deletion, then purged and kept against that").
  std::map<std::string, std::uint64_t, std::less<>> answered_back;
  if (after_merge) {
    put_backs = note_put_backs(device, before, now, met, based);
    if (const auto put = put_back_.find(device); put != put_back_.end()) {
      for (const auto& [item, number] : put->second) {
        if (member_value(split_members(item, record_text(now, item)), "folderId") == value_at(item, "folderId", number))
          answered_back.emplace(item, number);
      }
    }
    folders_chosen_.erase(std::string(device));
    folders_answered_.erase(std::string(device));
    put_back_.erase(std::string(device));
    kept_with_items_.erase(std::string(device));
  }
  auto registrations = tag_registrations(device, before, now, stored, merged);
  // The renames the device had heard of before this exchange.
  Numbers heard;
  for (const Rename& rename : renames_) {
    const std::string known = element_path("knownTags", rename.to);
    if (lineage(std::string(kSettingsKey), known, held_numbers(device, kSettingsKey, known)).contains(rename.number))
      heard.insert(rename.number);
  }
  // The answers of its user noted since the device last held its values.
  std::map<std::string, std::map<std::string, std::uint64_t, std::less<>>, std::less<>> unheld;
  if (const auto pending = answers_unheld_.find(device); pending != answers_unheld_.end()) {
    unheld = std::move(pending->second);
    answers_unheld_.erase(pending);
  }
  bases_.insert_or_assign(std::string(device), base);
  session_tag_ids_.insert_or_assign(std::string(device), tag_record_ids(now));
  Held& held = held_[std::string(device)];
  for (const auto& [key, text] : now) {
    const std::string_view was = record_text(before, key);
    const auto store_record = stored == nullptr ? nullptr : find_record(*stored, key);
    auto& mine = held[key];
    // A record the device kept as it was, whose members the store's file
    // holds alike and for no change the device's do not stand for: nothing
    // to learn.
    if (was == text.view() &&
        (store_record == nullptr || std::all_of(store_record->begin(), store_record->end(), [&](const auto& member) {
           const auto own = mine.find(member.first);
           return own != mine.end() && own->second.value == member.second.value &&
                  std::includes(own->second.numbers.begin(), own->second.numbers.end(), member.second.numbers.begin(),
                                member.second.numbers.end());
         }))) {
      continue;
    }
    const Members old_members = split_members(key, was);
    const Members new_members = split_members(key, text.view());
    auto carried = key == kSettingsKey && after_merge
                       ? merge_carried(device, old_members, new_members, store_record, met != stored)
                       : std::map<std::string, Numbers, std::less<>>();
    if (key == kSettingsKey && after_merge && met == stored)
      renames_on_items(device, before, old_members, new_members, stored, based,
                       base_ids == file_tag_ids_.end() ? nullptr : &base_ids->second, carried);
    std::set<std::string, std::less<>> paths;
    for (const auto& entry : new_members) paths.insert(entry.first);
    for (const auto& entry : old_members) paths.insert(entry.first);
    if (store_record != nullptr) {
      for (const auto& entry : *store_record) paths.insert(entry.first);
    }
    for (const std::string& path : paths) {
      const std::string_view value = member_value(new_members, path);
      const HeldValue* theirs = nullptr;
      if (store_record != nullptr) {
        if (const auto member = store_record->find(path); member != store_record->end()) theirs = &member->second;
      }
      const bool kept = member_value(old_members, path) == value;
      // Only a merge keeps a value against the store's: a device that has
      // only opened its own file after a restart has kept nothing yet ("fixed
      // case: a folder deleted while the device that made it was down, its
      // write taken", "fixed case: an exclusion taken back while its device is
      // down after the store took it", "fixed case: a device restarted behind
      // another's change back of its delivered tag").
      if (after_merge && kept && theirs != nullptr && theirs->value != value &&
          escaped_revert(device, key, path, value, *theirs, based)) {
        continue;
      }
      Numbers numbers;
      // Its own value kept, or the store's taken: the changes either stood for.
      if (kept) numbers = held_by(device, key, path, value);
      // The store's value is taken only by a device whose base is the
      // store's file: one that opens its own file behind it holds its own
      // ("fixed case: a favourite met alike after a restart behind the store,
      // unmarked on the other device").
      if (theirs != nullptr && theirs->value == value && (after_merge || base == store)) {
        // Two lines that made one value, met when the device compared the
        // store's file with its session, or took that file whole over a value
        // of its own alike (its disk lost, "fixed case: an unstar on a lost
        // disk, met alike by its own device after another starred again"):
        // from here no text tells them apart. (Only where the device
        // followed its own value.)
        // (Not a value of its own that a carrying took to another name of
        // the tag: the device's stands for the store's changes alone, "fixed
        // case: a tag renamed on one device, its old name registered anew and
        // given an icon, while the other gives the tag the same icon".)
        const auto own = mine.find(path);
        const bool carried_away = own != mine.end() && carried_from(key, path, own->second.numbers);
        if (carried_away) numbers.clear();
        if (kept && own != mine.end() && own->second.value == value && !carried_away &&
            !std::includes(own->second.numbers.begin(), own->second.numbers.end(), theirs->numbers.begin(),
                           theirs->numbers.end())) {
          Numbers together = own->second.numbers;
          together.insert(theirs->numbers.begin(), theirs->numbers.end());
          // A change the file's writer had made at another value before it
          // wrote the file, which the file does not stand for, was let go by
          // its own device (its merge took the other value over it): met here
          // as settled, it reads as made over nothing of this meeting ("fixed
          // case: a star taken back by a restore after a copy of it met another
          // star").
          Numbers seen = met_in_store_[std::string(device)][key][path];
          const std::vector<Note>* notes = notes_of(key, path);
          if (const auto writer = writers_.find(store); writer != writers_.end() && notes != nullptr) {
            const std::uint64_t written = written_at_.at(store);
            for (const Note& note : *notes) {
              if (note.change.device == writer->second && note.change.number < written && note.value != theirs->value &&
                  !theirs->numbers.contains(note.change.number))
                seen.insert(note.change.number);
            }
          }
          met_alike_[key][path].push_back(Meeting{std::string(device), std::move(together), std::move(seen)});
        }
        numbers.insert(theirs->numbers.begin(), theirs->numbers.end());
      }
      if (theirs != nullptr && after_merge) {
        met_in_store_[std::string(device)][key][path].insert(theirs->numbers.begin(), theirs->numbers.end());
      }
      if (const auto moved = carried.find(path); moved != carried.end()) {
        numbers.insert(moved->second.begin(), moved->second.end());
        // The value its user's answer kept here in this exchange, which the
        // merge carried here too: it stands for the answer as well, and a
        // change made over it was made over the answer ("fixed case: a tag's
        // icon kept by an answer under the tag it was merged into, then that
        // tag deleted").
        if (const auto answered = unheld.find(key); answered != unheld.end()) {
          if (const auto answer = answered->second.find(path);
              answer != answered->second.end() && value_at(key, path, answer->second) == value)
            numbers.insert(answer->second);
        }
      }
      // A member this exchange's repair of the tree left without a value
      // stands for that repair, which was made over the store's value and
      // the device's own: not for the store's value alone. A user who clears
      // the item's history then hides that repair's entry ("fixed case: an
      // item restored into a folder gone, taken out by the merge, its history
      // cleared, the folder kept").
      if (const auto own = mine.find(path); own != mine.end() && own->second.value == value &&
                                            !own->second.numbers.empty() &&
                                            *own->second.numbers.begin() >= first_repair) {
        numbers = own->second.numbers;
      }
      // A device that opens its own file again, behind what it merged before
      // it died, holds a value of its own line's past: the changes that
      // value stood for there, not a later change that made it elsewhere.
      if (numbers.empty() && !after_merge) {
        if (const auto own = mine.find(path); own != mine.end())
          numbers = earlier_on_line(key, path, own->second.numbers, value);
      }
      if (numbers.empty()) {
        const Change* made = change_of(key, path, value);
        if (made != nullptr) numbers.insert(made->number);
      }
      mine.insert_or_assign(path, HeldValue{SecureString(value), std::move(numbers)});
    }
  }
  // A record the device does not hold is gone on it: by its own deletion,
  // kept, or by the deletions of the store's file it took.
  std::set<std::string, std::less<>> gone;
  for (const auto& entry : held) {
    if (!now.contains(entry.first)) gone.insert(entry.first);
  }
  if (stored != nullptr) {
    for (const auto& entry : *stored) {
      if (!now.contains(entry.first)) gone.insert(entry.first);
    }
  }
  for (const std::string& key : gone) {
    Numbers numbers;
    const bool own_deletion = record_text(before, key) == kAbsent;
    if (own_deletion) numbers = held_by(device, key, "", kGone);
    if (const auto store_record = stored == nullptr ? nullptr : find_record(*stored, key);
        store_record != nullptr && (after_merge || base == store)) {
      const auto member = store_record->find("");
      // Its own deletion kept against the record the store's file holds: the
      // device met the changes that record stands for and kept its deletion
      // against them, so a later meeting of that deletion with another is not
      // one they were made over ("fixed case: a folder kept on two devices
      // against a deletion, then deleted on one").
      if (after_merge && member != store_record->end() && member->second.value != kGone)
        met_in_store_[std::string(device)][key][""].insert(member->second.numbers.begin(),
                                                           member->second.numbers.end());
      // Written over that record, its own deletion stands for the record's
      // members there as well as for those the device held when it deleted:
      // an answer that keeps the record against the deletion drops those too
      // ("fixed case: an item trashed on two devices, met as one, purged on
      // one and kept against that on a third").
      if (after_merge && own_deletion && member != store_record->end() && member->second.value != kGone) {
        if (const auto deletions = deleted_over_.find(key); deletions != deleted_over_.end()) {
          for (const std::uint64_t number : numbers) {
            const auto deletion = deletions->second.find(number);
            if (deletion == deletions->second.end()) continue;
            for (const auto& [path, value] : *store_record) {
              if (!path.empty()) deletion->second[path].insert(value.numbers.begin(), value.numbers.end());
            }
          }
        }
      }
      if (member != store_record->end() && member->second.value == kGone) {
        const Numbers& theirs = member->second.numbers;
        // Its own deletion met the store's as one ("fixed case: a folder
        // deleted on two devices, kept by a user against the first deletion").
        if (own_deletion && after_merge && base == store && !numbers.empty() &&
            !std::includes(numbers.begin(), numbers.end(), theirs.begin(), theirs.end())) {
          Numbers together = numbers;
          together.insert(theirs.begin(), theirs.end());
          met_alike_[key][""].push_back(
              Meeting{std::string(device), std::move(together), met_in_store_[std::string(device)][key][""]});
        }
        // Its own deletion held as one with the store's, which a user's
        // answer the device has not met dropped: every text the device shows
        // from here reads as the deletion the answer was made over, and the
        // answer drops the device's own, made before it, with it ("fixed
        // case: a folder's deletion met alike with another after a user kept
        // the folder against that one").
        if (own_deletion && !numbers.empty()) {
          Numbers together = numbers;
          together.insert(theirs.begin(), theirs.end());
          drop_with_answered(key, "", together);
        }
        // Taken over the record the device held, the store's deletions
        // stand for its members there too: an answer that keeps the record
        // against them drops those ("fixed case: a folder's deletion taken
        // over a move, the folder kept from an older copy").
        if (const auto deletions = deleted_over_.find(key); !own_deletion && deletions != deleted_over_.end()) {
          const auto members = held.find(key);
          for (const std::uint64_t number : theirs) {
            const auto deletion = deletions->second.find(number);
            if (deletion == deletions->second.end() || members == held.end()) continue;
            for (const auto& [path, value] : members->second) {
              if (!path.empty()) deletion->second[path].insert(value.numbers.begin(), value.numbers.end());
            }
          }
        }
        if (after_merge) met_in_store_[std::string(device)][key][""].insert(theirs.begin(), theirs.end());
        numbers.insert(theirs.begin(), theirs.end());
      }
    }
    if (numbers.empty()) {
      const Change* made = change_of(key, "", kGone);
      if (made == nullptr) continue;
      numbers.insert(made->number);
    }
    held[key].insert_or_assign("", HeldValue{SecureString(kGone), std::move(numbers)});
  }
  for (const auto& [item, number] : put_backs)
    held[item].insert_or_assign("folderId", HeldValue{SecureString(value_at(item, "folderId", number)), {number}});
  for (const auto& [item, number] : answered_back) {
    const auto member = held[item].find("folderId");
    if (member != held[item].end() && member->second.value == value_at(item, "folderId", number))
      member->second.numbers.insert(number);
  }
  note_tag_registrations(device, std::move(registrations));
  withdraw_unshown_carries();
  withdraw_carries_kept_under_both_names(device);
  if (after_merge && met == stored) withdraw_carries_no_text_tells(device, store, was_based, heard);
}

void Truth::withdraw_carries_no_text_tells(std::string_view device, std::size_t store, std::size_t base,
                                           const Numbers& heard) {
  // A value set under a tag's old name on a device that had not heard of the
  // rename goes across with the carrying its merge makes when it meets the
  // rename. The renaming device's merge may have kept the old name known in
  // the file it wrote (an item it never held under that name carries it),
  // with the new name's record of an id of its own: this device's merge with
  // that file finds the old name still known and its base's record of it
  // under no name. Neither the ids nor the items tell a rename, and the value
  // stays under the name it was set under ("fixed case: a tag's icon set
  // under its old name on a device that put it on another item, the renaming
  // device's merge keeping the old name known").
  const std::string key(kSettingsKey);
  const auto held = held_.find(device);
  const auto* record = held == held_.end() ? nullptr : find_record(held->second, key);
  const auto file_ids = file_tag_ids_.find(store);
  if (record == nullptr || file_ids == file_tag_ids_.end()) return;
  const auto base_ids = file_tag_ids_.find(base);
  struct Left {
    std::string to;
    std::string from;
    SecureString value;
    SecureString replaced;
    std::uint64_t carried = 0;
  };
  std::vector<Left> left;
  const auto& members = notes_.find(key)->second;
  for (const Rename& rename : renames_) {
    const std::string known = element_path("knownTags", rename.to);
    if (heard.contains(rename.number) ||
        !lineage(key, known, held_numbers(device, key, known)).contains(rename.number) ||
        !file_knows_tag(store, rename.from))
      continue;
    if (base_ids != file_tag_ids_.end()) {
      const auto id = base_ids->second.find(rename.from);
      if (id != base_ids->second.end() && std::any_of(file_ids->second.begin(), file_ids->second.end(),
                                                      [&](const auto& tag) { return tag.second == id->second; }))
        continue;
    }
    const std::string prefix = tag_metadata_path(rename.to);
    for (const auto& [path, notes] : members) {
      if (!path.starts_with(prefix)) continue;
      const std::string from = tag_metadata_path(rename.from, std::string_view(path).substr(prefix.size()));
      const auto own = record->find(from);
      for (const Note* head : standing(key, path)) {
        if (head->change.operation != kCarried || head->merged_on != device || head->value == kNoValue ||
            !head->parents.contains(rename.number) || held_anywhere(key, path, head->change.number) ||
            own == record->end() || own->second.value != head->value || !own->second.numbers.contains(head->parent))
          continue;
        left.push_back(
            Left{path, from, head->value.clone(), SecureString(replaced_by(key, path, *head)), head->change.number});
      }
    }
  }
  for (const Left& value : left) {
    const Change change{next_number_++, "merge", "tag metadata left under an old name no text tells renamed"};
    ++not_by_users_;
    const std::vector<const Note*> heads = standing(key, value.from);
    note(key, value.to, value.replaced.view(), change, value.carried);
    if (std::any_of(heads.begin(), heads.end(), [&](const Note* head) { return head->change.number == value.carried; }))
      note(key, value.from, value.value.view(), change, value.carried);
  }
}

void Truth::withdraw_carries_kept_under_both_names(std::string_view device) {
  // A second copy's merge may keep a renamed tag under both names, the new
  // name given the old one's record too. A merge that meets such a file
  // finds the old name still listed, with its record: it reads no rename,
  // and a value set under the old name stays there; one the merging device
  // held there shows under both names ("fixed case: a tag's deprecation set
  // on one device while the other's rename comes back only in a second copy
  // that keeps both names").
  const std::string key(kSettingsKey);
  const auto ids = session_tag_ids_.find(device);
  const auto held = held_.find(device);
  if (ids == session_tag_ids_.end() || held == held_.end()) return;
  const auto* record = find_record(held->second, key);
  if (record == nullptr) return;
  const auto holds = [&](const std::string& path, std::string_view value) {
    const auto member = record->find(path);
    return member != record->end() && member->second.value == value;
  };
  const auto lists = [&](const std::string& tag) {
    const auto member = record->find(element_path("knownTags", tag));
    return member != record->end() && member->second.value != kNoValue;
  };
  struct Left {
    std::string to;
    std::string from;
    SecureString value;
    std::uint64_t carried = 0;
    bool shown = false;  // held under the new name: it stays there too
  };
  std::vector<Left> left;
  const auto& members = notes_.find(key)->second;
  for (const Rename& rename : renames_) {
    const auto from_id = ids->second.find(rename.from);
    const auto to_id = ids->second.find(rename.to);
    if (from_id == ids->second.end() || to_id == ids->second.end() || from_id->second != to_id->second ||
        !lists(rename.from) || !lists(rename.to))
      continue;
    const std::string prefix = tag_metadata_path(rename.to);
    for (const auto& [path, notes] : members) {
      if (!path.starts_with(prefix)) continue;
      for (const Note* head : standing(key, path)) {
        if (head->change.operation != kCarried || head->value == kNoValue || !head->parents.contains(rename.number))
          continue;
        const std::string from = tag_metadata_path(rename.from, std::string_view(path).substr(prefix.size()));
        // The value stays under the old name only where the device holds it
        // there: another device's merge that keeps both names never held it,
        // and the merge of the device that does may yet meet a file that
        // lists the new name alone, which carries the value across ("fixed
        // case: a tag's icon carried to its new name by a merge before a
        // second copy that keeps both names reaches the store").
        if (!holds(from, head->value.view())) continue;
        const bool shown = held_anywhere(key, path, head->change.number);
        left.push_back(Left{path, from, head->value.clone(), head->change.number, shown});
      }
    }
  }
  for (const Left& value : left) {
    const std::vector<const Note*> heads = standing(key, value.from);
    const bool moved_away =
        std::any_of(heads.begin(), heads.end(), [&](const Note* head) { return head->change.number == value.carried; });
    if (value.shown && !moved_away) continue;
    const Change change{next_number_++, "merge", "tag metadata left under the old name of a tag kept under both"};
    ++not_by_users_;
    if (!value.shown) note(key, value.to, kNoValue, change, value.carried);
    if (moved_away) note(key, value.from, value.value.view(), change, value.carried);
  }
}

void Truth::withdraw_unshown_carries() {
  const std::string key(kSettingsKey);
  const auto& members = notes_.find(key)->second;
  // Where two renames of a tag meet, neither side holds the old name: a value
  // under one new name reads as one set after that rename, and nothing moves
  // it to the other ("fixed case: a tag renamed on two devices, given an icon
  // on a third that meets one rename first"). So does a value taken away
  // there, the tag's deletion say: the other new name keeps what its rename
  // moved there ("fixed case: a tag renamed on two devices, deleted on a
  // third that meets one rename first").
  // Whether a device holds the tag under the rename's new name, made over the
  // rename, with nothing at `at`, and `also` holds of the device.
  const auto held_without = [&](const Rename& rename, const std::string& at, const auto& also) {
    const std::string known = element_path("knownTags", rename.to);
    for (const auto& [device, records] : held_) {
      const auto* record = find_record(records, key);
      if (record == nullptr) continue;
      const auto tag = record->find(known);
      const auto value = record->find(at);
      if (tag != record->end() && tag->second.value != kNoValue &&
          lineage(key, known, tag->second.numbers).contains(rename.number) &&
          (value == record->end() || value->second.value == kNoValue) && also(device))
        return true;
    }
    return false;
  };
  // A value taken away shows where a device holds the tag under a rename's
  // new name, and nothing there of what the rename moved.
  const auto shows_removal = [&](const std::string& path) {
    for (const Rename& rename : renames_) {
      const std::string prefix = tag_metadata_path(rename.to);
      if (!path.starts_with(prefix) || value_at(key, path, rename.number) == kNoValue) continue;
      if (held_without(rename, path, [](std::string_view) { return true; })) return true;
    }
    return false;
  };
  // A value taken away on a device that heard of neither rename, where the
  // other rename moved nothing there: the merge that met the removal first
  // met that rename, and the device holds the tag under its new name with
  // the removal on the old name's line ("fixed case: a tag given an icon and
  // deleted on one device, renamed before the icon on another and with it on
  // a third").
  const auto met_under_another_name = [&](const Rename& rename, const std::string& path, std::uint64_t removal) {
    const std::string_view rest = std::string_view(path).substr(tag_metadata_path(rename.to).size());
    const std::string from = tag_metadata_path(rename.from, rest);
    const auto removal_on_line = [&](std::string_view device) {
      return lineage(key, from, held_numbers(device, key, from)).contains(removal);
    };
    for (const Rename& other : renames_) {
      const std::string at = tag_metadata_path(other.to, rest);
      if (other.from != rename.from || other.to == rename.to || value_at(key, at, other.number) != kNoValue) continue;
      if (held_without(other, at, removal_on_line)) return true;
    }
    return false;
  };
  struct Unshown {
    std::string path;
    std::uint64_t carried = 0;
    std::uint64_t kept = 0;  // the change whose value stands again: none for a value carried there
  };
  std::vector<Unshown> unshown;
  for (const Rename& rename : renames_) {
    const std::string prefix = tag_metadata_path(rename.to);
    for (const auto& [path, notes] : members) {
      if (!path.starts_with(prefix)) continue;
      for (const Note* head : standing(key, path)) {
        if (head->change.operation != kCarried || !head->parents.contains(rename.number) ||
            held_anywhere(key, path, head->change.number))
          continue;
        if (head->value == kNoValue && value_at(key, path, rename.number) == kNoValue) continue;
        // The value's other carryings, across the other rename and on across
        // renames made later from its new name. Where this one came on across
        // a later rename of its own side, they part at the value as it was
        // set ("fixed case: a tag renamed twice on each of two devices, given
        // an icon on a third that meets both").
        Numbers from_value{head->parent};
        for (std::uint64_t at = head->parent, back = 0; at != back;) {
          back = at;
          for (const auto& member : members) {
            for (const Note& note : member.second) {
              if (note.change.number == back && note.change.operation == kCarried && note.value == head->value)
                at = note.parent;
            }
          }
          from_value.insert(at);
        }
        // Only the same member under another new name is the value shown
        // elsewhere: a merge's one carrying moves every member of the record
        // ("fixed case: a tag's icon and deprecation deleted on one device
        // against the other's rename, both gone").
        const std::string_view rest = std::string_view(path).substr(prefix.size());
        const auto same_member = [&](const std::string& other) {
          return std::any_of(renames_.begin(), renames_.end(),
                             [&](const Rename& named) { return tag_metadata_path(named.to, rest) == other; });
        };
        bool shown_elsewhere = false;
        for (bool more = true; more && !shown_elsewhere;) {
          more = false;
          for (const auto& [other, carried] : members) {
            if (!same_member(other)) continue;
            for (const Note& note : carried) {
              if (note.change.operation != kCarried || note.value != head->value ||
                  note.change.number == head->change.number || !from_value.contains(note.parent) ||
                  !from_value.insert(note.change.number).second)
                continue;
              more = true;
              shown_elsewhere = shown_elsewhere || held_anywhere(key, other, note.change.number) ||
                                (note.value == kNoValue && shows_removal(other));
            }
          }
        }
        if (head->value == kNoValue && !shown_elsewhere)
          shown_elsewhere = met_under_another_name(rename, path, head->parent);
        if (shown_elsewhere)
          unshown.push_back(Unshown{path, head->change.number, head->value == kNoValue ? rename.number : 0});
      }
    }
  }
  for (const Unshown& value : unshown) {
    const Change change{next_number_++, "merge", "tag metadata left under another new name of the tag"};
    ++not_by_users_;
    note(key, value.path, value.kept == 0 ? kNoValue : value_at(key, value.path, value.kept), change, value.carried,
         value.kept == 0 ? Numbers{} : Numbers{value.carried, value.kept});
  }
}

std::map<std::string, Truth::Numbers, std::less<>> Truth::merge_carried(
    std::string_view device, const Members& before, const Members& now,
    const std::map<std::string, HeldValue, std::less<>>* store, bool copy) {
  const std::string key(kSettingsKey);
  std::map<std::string, Numbers, std::less<>> carried;
  // Notes the merge's carrying of `value` to `path`, made over `parents`,
  // from the last of `origin`.
  const auto note_carried = [&](const std::string& path, std::string_view value, const Numbers& origin,
                                Numbers parents) {
    const Change change{next_number_++, "merge", std::string(kCarried)};
    ++not_by_users_;
    note_merged(device, key, path, value, change, *origin.rbegin(), std::move(parents));
    carried[path].insert(change.number);
    return change;
  };
  // Besides the renames made, those an earlier merge read on the items and
  // wrote as renames (not against a second copy, which tells no rename).
  std::vector<Rename> met = renames_;
  if (!copy) met.insert(met.end(), renames_read_on_items_.begin(), renames_read_on_items_.end());
  // And a tag renamed on from a new name, read in one step from the first
  // name to the last where the file holds only the last: a value the truth
  // carried along none of it (the last name deleted already when the value
  // was set) is carried by the merge that meets the last name still in a
  // file ("fixed case: a tag renamed twice and written, deleted there
  // undelivered, given an icon on the other").
  const std::size_t single = met.size();
  std::map<std::size_t, Numbers> between;
  if (!copy) {
    for (std::size_t span = 0; span < met.size(); ++span) {
      for (const Rename& later : renames_) {
        if (later.from != met[span].to || later.number <= met[span].number) continue;
        Numbers numbers = span < single ? Numbers{} : between[span];
        numbers.insert(met[span].number);
        between[met.size()] = std::move(numbers);
        met.push_back(Rename{met[span].from, later.to, later.number, {}});
      }
    }
  }
  for (const auto& [path, value] : now) {
    if (!path.starts_with("tagMetadata.") || member_value(before, path) == value.view()) continue;
    for (std::size_t span = 0; span < met.size(); ++span) {
      const Rename& rename = met[span];
      const bool chained = span >= single;
      const std::string old_prefix = tag_metadata_path(rename.from);
      if (copy && value.view() != kNoValue && path.starts_with(old_prefix)) {
        // The device may hold the tag under a later name still, renamed on
        // from this rename's new one ("fixed case: a tag's icon carried
        // across two renames, then to its old name too, kept beside the last
        // from a second copy").
        std::vector<std::pair<std::string, std::uint64_t>> names{{rename.to, rename.number}};
        for (const Rename& later : renames_) {
          if (std::any_of(names.begin(), names.end(),
                          [&](const auto& name) { return name.first == later.from && name.second < later.number; }))
            names.emplace_back(later.to, later.number);
        }
        const std::string_view rest = std::string_view(path).substr(old_prefix.size());
        const std::string_view held = value.view();
        const auto held_there = std::find_if(names.begin(), names.end(), [&](const auto& name) {
          const std::string at = tag_metadata_path(name.first, rest);
          return member_value(before, at) == held && member_value(now, at) == held;
        });
        if (held_there == names.end()) continue;
        const std::string to = tag_metadata_path(held_there->first, rest);
        Numbers origin = held_by(device, key, to, value.view());
        origin.erase(0);
        if (origin.empty()) continue;
        Numbers parents = origin;
        const Numbers over = held_by(device, key, path, member_value(before, path));
        parents.insert(over.begin(), over.end());
        note_carried(path, value.view(), origin, std::move(parents));
        break;
      }
      const std::string prefix = tag_metadata_path(rename.to);
      if (!path.starts_with(prefix)) continue;
      const std::string from = tag_metadata_path(rename.from, std::string_view(path).substr(prefix.size()));
      // The changes the value stood for under the old name, on either side.
      Numbers origin;
      if (member_value(before, from) == value.view()) origin = held_by(device, key, from, value.view());
      if (store != nullptr) {
        if (const auto theirs = store->find(from); theirs != store->end() && theirs->second.value == value)
          origin.insert(theirs->second.numbers.begin(), theirs->second.numbers.end());
      }
      origin.erase(0);
      if (origin.empty() && copy && value.view() != kNoValue && change_of(key, path, value.view()) == nullptr) {
        // A second copy's merge that keeps a tag under two devices' new
        // names puts the tag's merged record under both, one id under two
        // names: a value the device held under its own new name, set after
        // its rename, shows under the copy's too ("fixed case: a tag given an
        // icon under one device's new name, kept beside another's from a
        // second copy").
        const std::string_view rest = std::string_view(path).substr(prefix.size());
        const auto listed = [&](const std::string& tag) {
          return member_value(now, element_path("knownTags", tag)) != kNoValue;
        };
        const std::string_view held = value.view();
        const auto beside = std::find_if(renames_.begin(), renames_.end(), [&](const Rename& other) {
          const std::string at = tag_metadata_path(other.to, rest);
          return other.from == rename.from && other.to != rename.to && listed(other.to) && listed(rename.to) &&
                 member_value(before, at) == held && member_value(now, at) == held;
        });
        if (beside != renames_.end()) origin = held_by(device, key, tag_metadata_path(beside->to, rest), value.view());
        origin.erase(0);
        if (origin.empty()) continue;
        const Numbers over = held_by(device, key, path, member_value(before, path));
        Numbers parents = origin;
        parents.insert(over.begin(), over.end());
        note_carried(path, value.view(), origin, std::move(parents));
        break;
      }
      if (origin.empty()) continue;
      // The store's file holds the value under the new name as this rename
      // moved it there, made over the value the side held under the old
      // name: the merge took the rename, and carried nothing.
      if (store != nullptr) {
        const auto theirs = store->find(path);
        const Numbers renamed_over = lineage(key, from, Numbers{chained ? *between[span].begin() : rename.number});
        if (theirs != store->end() && theirs->second.value == value && theirs->second.numbers.contains(rename.number) &&
            std::includes(renamed_over.begin(), renamed_over.end(), origin.begin(), origin.end()))
          continue;
      }
      // The truth's own carryings of the value to this name stand for it,
      // unless the truth withdrew them since; where the value under the old
      // name was carried back there from this one, so do the carryings it
      // came back from. So do its carryings here on across the renames
      // between: a rename an earlier merge read on the items, from the old
      // name straight to the last, carries the value in one step, the same
      // value the truth carried rename by rename ("fixed case: a tag's icon
      // carried by one merge past two renames its device kept to itself").
      Numbers reached = origin;
      for (bool more = true; more;) {
        more = false;
        for (const auto& [at, notes] : notes_.find(key)->second) {
          if (!at.starts_with("tagMetadata.")) continue;
          for (const Note& note : notes) {
            if (note.change.operation == kCarried && note.value == value && reached.contains(note.parent))
              more = reached.insert(note.change.number).second || more;
          }
        }
      }
      Numbers back;
      if (const std::vector<Note>* notes = notes_of(key, from)) {
        for (const Note& note : *notes) {
          if (note.change.operation == kCarried && note.value == value && origin.contains(note.change.number))
            back.insert(note.parents.begin(), note.parents.end());
        }
      }
      Numbers known;
      if (const std::vector<Note>* notes = notes_of(key, path)) {
        for (const Note& note : *notes) {
          if (note.change.operation == kCarried && note.value == value &&
              (reached.contains(note.parent) || back.contains(note.change.number)))
            known.insert(note.change.number);
        }
      }
      const auto withdrawals = [&](const std::string& at, std::string_view held, const Numbers& of) {
        Numbers found;
        const auto marked = withdrawn_.find(at);
        if (marked == withdrawn_.end()) return found;
        for (const Note* head : standing(key, at)) {
          if (marked->second.contains(head->change.number) && head->value == held && of.contains(head->parent))
            found.insert(head->change.number);
        }
        return found;
      };
      const Numbers over = withdrawals(path, kNoValue, known);
      if (chained && !known.empty()) continue;
      if (!known.empty() && over.empty()) {
        carried[path].insert(known.begin(), known.end());
        // The old name the merge leaves without the value stands for those
        // carryings too, which took it away there: a device that never held
        // the value under the old name holds their removal, not the start,
        // and a change made from it is made over them ("fixed case: a tag
        // deprecated on one device while the other renames it and registers
        // the old name again, then undeprecated and deprecated anew on the
        // first").
        if (const std::vector<Note>* left = notes_of(key, from);
            left != nullptr && member_value(now, from) == kNoValue) {
          for (const Note& note : *left) {
            if (note.value == kNoValue && known.contains(note.change.number)) carried[from].insert(note.change.number);
          }
        }
        continue;
      }
      Numbers parents = origin;
      parents.insert(rename.number);
      if (chained) parents.insert(between[span].begin(), between[span].end());
      parents.insert(over.begin(), over.end());
      const Change change = note_carried(path, value.view(), origin, std::move(parents));
      // A value made over this one under the old name, carried here already,
      // stands over this carrying too: the device that made it replaced this
      // value wherever it shows ("fixed case: a tag's icon changed twice on one
      // device while the other renames the tag, the older icon met later").
      std::vector<Note>& here = notes_.find(key)->second.find(path)->second;
      const auto successors = [&](const Note& note) {
        if (note.change.operation != kCarried || note.value == kNoValue || origin.contains(note.parent)) return false;
        const Numbers line = lineage(key, from, {note.parent});
        return std::any_of(origin.begin(), origin.end(), [&](std::uint64_t n) { return line.contains(n); });
      };
      Numbers later;
      for (const Note* head : standing(key, path)) {
        if (head->change.number != change.number && successors(*head)) later.insert(head->change.number);
      }
      for (Note& note : here) {
        if (later.contains(note.change.number)) note.parents.insert(change.number);
      }
      if (member_value(now, from) == kNoValue && notes_of(key, from) != nullptr) {
        Numbers away = origin;
        const Numbers put_back = withdrawals(from, value.view(), known);
        away.insert(put_back.begin(), put_back.end());
        note_merged(device, key, from, kNoValue, change, *origin.rbegin(), std::move(away));
      }
    }
  }
  // A value the store's file holds under a tag's new name, taken away there
  // by the merge of a device that held nothing under that name and nothing
  // under the old one: its removal under the old name went across the
  // rename. The truth's carryings of that removal to the new name stand for
  // it, to each new name of a tag renamed on two devices that the merge met
  // at once ("fixed case: a tag renamed on two devices, deleted on a third
  // that meets both renames at once").
  if (store != nullptr && !copy) {
    for (const auto& [path, theirs] : *store) {
      if (!path.starts_with("tagMetadata.") || theirs.value == kNoValue || member_value(now, path) != kNoValue ||
          member_value(before, path) != kNoValue)
        continue;
      for (const Rename& rename : met) {
        const std::string prefix = tag_metadata_path(rename.to);
        if (!path.starts_with(prefix)) continue;
        const std::string from = tag_metadata_path(rename.from, std::string_view(path).substr(prefix.size()));
        if (member_value(before, from) != kNoValue) continue;
        const Numbers origin = held_by(device, key, from, kNoValue);
        const std::vector<Note>* notes = notes_of(key, path);
        if (notes == nullptr) continue;
        for (const Note& note : *notes) {
          if (note.change.operation == kCarried && note.value == kNoValue && origin.contains(note.parent))
            carried[path].insert(note.change.number);
        }
      }
    }
  }
  merge_read_as_rename(device, before, now, carried);
  return carried;
}

void Truth::merge_read_as_rename(std::string_view device, const Members& before, const Members& now,
                                 std::map<std::string, Numbers, std::less<>>& carried) {
  const std::string key(kSettingsKey);
  for (const Rename& merge : tag_merges_) {
    // A side that knew the target reads the items as a merge into it.
    if (member_value(before, element_path("knownTags", merge.to)) != kNoValue ||
        member_value(now, element_path("knownTags", merge.to)) == kNoValue)
      continue;
    // The source may have had other names before: renames made before the
    // merge, which a side that has heard of none of them reads, with the
    // merge, as one rename of the name it knows.
    std::vector<std::pair<std::string, Numbers>> names{{merge.from, {merge.number}}};
    for (auto rename = renames_.rbegin(); rename != renames_.rend(); ++rename) {
      if (rename->number > merge.number) continue;
      for (std::size_t at = 0; at < names.size(); ++at) {
        if (names[at].first != rename->to) continue;
        Numbers chain = names[at].second;
        chain.insert(rename->number);
        names.emplace_back(rename->from, std::move(chain));
        break;
      }
    }
    for (const auto& [name, chain] : names) {
      // One that saw the merge, or a rename on its way, holds the name made over it.
      const std::string known = element_path("knownTags", name);
      const Numbers seen = lineage(key, known, held_numbers(device, key, known));
      if (member_value(before, known) == kNoValue ||
          std::any_of(chain.begin(), chain.end(), [&](std::uint64_t number) { return seen.contains(number); }))
        continue;
      const std::string source = tag_metadata_path(name);
      for (const auto& [from, value] : before) {
        if (!from.starts_with(source) || value.view() == kNoValue || member_value(now, from) != kNoValue) continue;
        const std::string path = tag_metadata_path(merge.to, std::string_view(from).substr(source.size()));
        Numbers origin = held_by(device, key, from, value.view());
        origin.erase(0);
        if (origin.empty() || carried.contains(path)) continue;
        // The record went to the target's name: what it shows there now is
        // the value carried, or what a user's answer made of it.
        const Change change{next_number_++, "merge", std::string(kCarried)};
        ++not_by_users_;
        note_merged(device, key, from, kNoValue, change, *origin.rbegin(), origin);
        if (member_value(now, path) != value.view() || member_value(before, path) == value.view()) continue;
        Numbers parents = origin;
        parents.insert(chain.begin(), chain.end());
        note_merged(device, key, path, value.view(), change, *origin.rbegin(), std::move(parents));
        carried[path].insert(change.number);
      }
    }
  }
}

namespace {

// A member's value, as a device or a file holds it (with the changes it
// stands for) or as a text reads.
template <typename Value>
std::string_view text_of(const Value& held) {
  if constexpr (requires { held.value; })
    return held.value.view();
  else
    return held.view();
}

// The tags a record's members hold in the list `list`: a settings record's
// in knownTags, an item's in tags.
template <typename Members>
std::set<std::string, std::less<>> listed_tags(const Members& members, std::string_view list = "knownTags") {
  const std::string open = std::string(list) + "[";
  std::set<std::string, std::less<>> tags;
  for (const auto& [path, value] : members) {
    if (!path.starts_with(open) || !path.ends_with("]") || text_of(value) == kNoValue) continue;
    std::string tag;
    const std::string_view inner = std::string_view(path).substr(open.size(), path.size() - open.size() - 1);
    for (std::size_t at = 0; at < inner.size(); ++at) {
      if (inner[at] == '\\' && at + 1 < inner.size()) ++at;
      tag.push_back(inner[at]);
    }
    tags.insert(std::move(tag));
  }
  return tags;
}

// Whether an item's members carry `tag`.
template <typename Item>
bool carries_tag(const Item& item, std::string_view tag) {
  const auto found = item.find(element_path("tags", tag));
  return found != item.end() && text_of(found->second) != kNoValue;
}

// Whether a settings record's members know `tag`: list it, or hold a metadata value of it.
template <typename Settings>
bool knows_tag(const Settings& settings, std::string_view tag) {
  const auto listed = settings.find(element_path("knownTags", tag));
  if (listed != settings.end() && text_of(listed->second) != kNoValue) return true;
  const std::string prefix = tag_metadata_path(tag);
  for (auto member = settings.lower_bound(prefix); member != settings.end() && member->first.starts_with(prefix);
       ++member) {
    if (text_of(member->second) != kNoValue) return true;
  }
  return false;
}

// The tags `renamer` deleted since `base` that `other` still knows, each
// with the one tag new to both that every item carrying it in the base, and
// held on the renaming side, carries there instead: texts a rename leaves
// too. Not where each such item also came to carry one same tag of the base
// (the tag was merged into that one, the new one put beside), nor where two
// tags came to one new name (a merge into it). `items`: the renaming side's
// records by key; `base_items`: the base's.
template <typename Settings, typename Items, typename Other, typename Base, typename BaseItems>
std::vector<std::pair<std::string, std::string>> renamed_on_items(const Settings& renamer, const Items& items,
                                                                  const Other& other, const Base& base,
                                                                  const BaseItems& base_items) {
  std::vector<std::pair<std::string, std::string>> told;
  std::set<std::string, std::less<>> fresh;
  for (const std::string& tag : listed_tags(renamer)) {
    if (!knows_tag(other, tag) && !knows_tag(base, tag)) fresh.insert(tag);
  }
  if (fresh.empty()) return told;
  const auto base_tags = listed_tags(base);
  // The old name may be one the base lists nowhere, which only its items
  // carry ("fixed case: a tag only imported items carried, deleted and a new
  // one put on its item on one device while the other gives it an icon").
  std::set<std::string, std::less<>> renamed = base_tags;
  for (const auto& base_item : base_items) {
    if (!base_item.first.starts_with(kItemPrefix)) continue;
    const auto carried = listed_tags(base_item.second, "tags");
    renamed.insert(carried.begin(), carried.end());
  }
  for (const std::string& from : renamed) {
    if (knows_tag(renamer, from) || !knows_tag(other, from)) continue;
    if (std::any_of(items.begin(), items.end(), [&](const auto& item) {
          return item.first.starts_with(kItemPrefix) && carries_tag(item.second, from);
        }))
      continue;
    std::set<std::string, std::less<>> to = fresh;
    std::set<std::string, std::less<>> beside = base_tags;
    bool held_any = false;
    for (const auto& base_item : base_items) {
      const auto held = items.find(base_item.first);
      if (held == items.end() || !carries_tag(base_item.second, from)) continue;
      const auto present = held->second.find("");
      if (present == held->second.end() || text_of(present->second) != kHeld) continue;
      held_any = true;
      std::erase_if(to, [&](const std::string& tag) { return !carries_tag(held->second, tag); });
      std::erase_if(beside, [&](const std::string& tag) {
        return !carries_tag(held->second, tag) || carries_tag(base_item.second, tag);
      });
    }
    if (held_any && to.size() == 1 && beside.empty()) told.emplace_back(from, *to.begin());
  }
  std::erase_if(told, [&](const auto& rename) {
    return std::count_if(told.begin(), told.end(), [&](const auto& each) { return each.second == rename.second; }) != 1;
  });
  return told;
}

// Calls `visit` with each item the written file `file` shows carrying `tag`
// that `records` holds, as the file held it and as it reads now; whether
// there was one.
template <typename File, typename Visit>
bool visit_held_carrying(const File& file, std::string_view tag, const Records& records, Visit&& visit) {
  bool held_any = false;
  for (const auto& entry : file) {
    if (!entry.first.starts_with(kItemPrefix) || !carries_tag(entry.second, tag)) continue;
    const Members now = split_members(entry.first, record_text(records, entry.first));
    const auto present = now.find("");
    if (present == now.end() || text_of(present->second) != kHeld) continue;
    held_any = true;
    visit(entry.second, now);
  }
  return held_any;
}

}  // namespace

bool Truth::merged_on_items(std::string_view device, std::string_view tag, const Records& records) const {
  const auto base = bases_.find(device);
  const auto file = base == bases_.end() ? written_.end() : written_.find(base->second);
  if (file == written_.end()) return false;
  const auto* settings = find_record(file->second, kSettingsKey);
  if (settings == nullptr) return false;
  std::set<std::string, std::less<>> beside = listed_tags(*settings);
  const bool held_any = visit_held_carrying(file->second, tag, records, [&](const auto& before, const Members& now) {
    std::erase_if(beside,
                  [&](const std::string& other) { return !carries_tag(now, other) || carries_tag(before, other); });
  });
  return held_any && !beside.empty();
}

bool Truth::fresh_beside_on_items(std::string_view device, std::string_view tag, const Records& records) const {
  const auto base = bases_.find(device);
  const auto file = base == bases_.end() ? written_.end() : written_.find(base->second);
  if (file == written_.end()) return false;
  std::set<std::string, std::less<>> fresh =
      listed_tags(split_members(kSettingsKey, record_text(records, kSettingsKey)));
  std::erase_if(fresh, [&](const std::string& other) { return file_knows_tag(base->second, other); });
  const bool held_any = visit_held_carrying(file->second, tag, records, [&](const auto&, const Members& now) {
    std::erase_if(fresh, [&](const std::string& other) { return !carries_tag(now, other); });
  });
  return held_any && fresh.size() > 1;
}

void Truth::renames_on_items(std::string_view device, const Records& records, const Members& before, const Members& now,
                             const Held* store, const Held* base,
                             const std::map<std::string, std::string, std::less<>>* base_ids,
                             std::map<std::string, Numbers, std::less<>>& carried) {
  const std::string key(kSettingsKey);
  const auto* theirs = store == nullptr ? nullptr : find_record(*store, key);
  const auto* based = base == nullptr ? nullptr : find_record(*base, key);
  if (theirs == nullptr || based == nullptr) return;
  std::map<std::string, Members, std::less<>> items;
  for (const auto& [item, text] : records) {
    if (item.starts_with(kItemPrefix)) items.emplace(item, split_members(item, text.view()));
  }
  // The changes the store's file stands for at a settings member.
  const auto stored = [&](const std::string& path) {
    const auto found = theirs->find(path);
    return found == theirs->end() ? Numbers{} : found->second.numbers;
  };
  // The other side's values under the old name, carried by the merge to the
  // new one where the renaming side held none there.
  const auto carry = [&](const auto& other, const auto& renamer, const std::pair<std::string, std::string>& rename,
                         bool by_store) {
    const std::string prefix = tag_metadata_path(rename.first);
    const std::string gone = element_path("knownTags", rename.first);
    const std::string known = element_path("knownTags", rename.second);
    Numbers own = by_store ? stored(gone) : held_by(device, key, gone, kNoValue);
    const Numbers registered = by_store ? stored(known) : held_by(device, key, known, "true");
    own.insert(registered.begin(), registered.end());
    own.erase(0);
    // The merge kept the base's record of the old name under the new one
    // (the answered side's, moved there): a later merge reads the rename by
    // its id, where the items may tell none ("fixed case: a tag's icon
    // carried by ids across a tag deletion and tagging that an earlier merge
    // read as a rename").
    const auto ids = session_tag_ids_.find(device);
    const std::uint64_t put = registered.empty() ? 0 : *registered.rbegin();
    if (base_ids != nullptr && ids != session_tag_ids_.end() && put != 0) {
      const auto base_id = base_ids->find(rename.first);
      const auto held_id = ids->second.find(rename.second);
      const auto same = [&](const Rename& each) {
        return each.from == rename.first && each.to == rename.second && each.id == base_id->second;
      };
      if (base_id != base_ids->end() && held_id != ids->second.end() && held_id->second == base_id->second &&
          std::none_of(renames_read_on_items_.begin(), renames_read_on_items_.end(), same))
        renames_read_on_items_.push_back(Rename{rename.first, rename.second, put, base_id->second});
    }
    for (const auto& member : other) {
      const std::string& from = member.first;
      const std::string_view value = text_of(member.second);
      if (!from.starts_with(prefix) || value == kNoValue) continue;
      const std::string path = tag_metadata_path(rename.second, std::string_view(from).substr(prefix.size()));
      const auto renamed = renamer.find(path);
      if (carried.contains(path) || member_value(now, path) != value ||
          (renamed != renamer.end() && text_of(renamed->second) == value))
        continue;
      Numbers origin = by_store ? held_by(device, key, from, value) : stored(from);
      origin.erase(0);
      if (origin.empty()) continue;
      Numbers parents = origin;
      parents.insert(own.begin(), own.end());
      const Change change{next_number_++, "merge", std::string(kCarried)};
      ++not_by_users_;
      note_merged(device, key, path, value, change, *origin.rbegin(), std::move(parents));
      carried[path].insert(change.number);
      if (member_value(now, from) != kNoValue) continue;
      note_merged(device, key, from, kNoValue, change, *origin.rbegin(), origin);
      carried[from].insert(change.number);
    }
  };
  for (const auto& rename : renamed_on_items(before, items, *theirs, *based, *base))
    carry(*theirs, before, rename, false);
  for (const auto& rename : renamed_on_items(*theirs, *store, before, *based, *base))
    carry(before, *theirs, rename, true);
}

std::map<std::string, std::uint64_t, std::less<>> Truth::note_put_backs(std::string_view device, const Records& before,
                                                                        const Records& now, const Held* other,
                                                                        const Held* base) {
  std::map<std::string, std::uint64_t, std::less<>> made;
  if (other == nullptr) return made;
  const auto put = put_back_.find(device);
  // The host put `item` back into `folder` in this merge, where the file
  // merged held it in no folder: a change of the answer's, over what the
  // device and that file held.
  const auto put_back_by_answer = [&](const std::string& folder, const std::string& item, bool deleted_only) {
    if (made.contains(item) || (put != put_back_.end() && put->second.contains(item))) return;
    const SecureString filed = to_json_text(JsonValue(std::string_view(folder)));
    const Members was = split_members(item, record_text(before, item));
    if (member_value(split_members(item, record_text(now, item)), "folderId") != filed.view()) return;
    const auto* theirs = find_record(*other, item);
    if (theirs == nullptr) return;
    const auto member = theirs->find("folderId");
    if (member == theirs->end() || member->second.value != kNoValue) return;
    if (deleted_only) {
      const std::vector<const Note*> heads = standing(item, "folderId");
      if (member_value(was, "folderId") != kNoValue || heads.empty() ||
          std::any_of(heads.begin(), heads.end(), [](const Note* head) { return head->value != kNoValue; }))
        return;
    }
    Numbers parents = held_by(device, item, "folderId", member_value(was, "folderId"));
    parents.insert(member->second.numbers.begin(), member->second.numbers.end());
    const std::uint64_t parent = parents.empty() ? 0 : *parents.rbegin();
    // The answer had put the item back there already, over a repair that
    // had yet to meet it: this is that putting back, which no device held
    // until now, and a change made from here is made over it ("fixed case:
    // an item put back by an answer that a merge lacking the folder had yet
    // to meet, then its folder deleted").
    if (const auto back = back_over_repairs_.find(item); back != back_over_repairs_.end()) {
      if (const auto in = back->second.find(folder); in != back->second.end())
        parents.insert(in->second.begin(), in->second.end());
    }
    const Change change{next_number_++, std::string(device), "the user's answer"};
    ++not_by_users_;
    note(item, "folderId", filed.view(), change, parent, parents);
    made.emplace(item, change.number);
  };
  if (const auto kept = kept_with_items_.find(device); kept != kept_with_items_.end()) {
    for (const auto& [folder, items] : kept->second) {
      for (const std::string& item : items) put_back_by_answer(folder, item, false);
    }
  }
  // A folder kept in an earlier merge, whose write the store refused: the
  // device holds it, the file merged and the base do not. The answer put
  // back the items it could tell the deletion took out; a text it could
  // not read then (a history cleared since, brought back by another
  // device's merge) tells the host now ("fixed case: an item's history
  // cleared where an answer keeping its folder cannot see, then told
  // again").
  const auto holds = [](const Held* held, const std::string& key) {
    const auto* record = held == nullptr ? nullptr : find_record(*held, key);
    if (record == nullptr) return false;
    const auto presence = record->find("");
    return presence != record->end() && presence->second.value != kGone;
  };
  if (const auto kept = kept_folders_.find(device); kept != kept_folders_.end()) {
    for (const std::string& folder : kept->second) {
      const std::string key = std::string(kFolderPrefix) + folder;
      if (record_text(before, key) == kAbsent || holds(other, key) || holds(base, key)) continue;
      for (const auto& entry : now) {
        if (entry.first.starts_with(kItemPrefix)) put_back_by_answer(folder, entry.first, true);
      }
    }
  }
  return made;
}

Truth::Numbers Truth::earlier_on_line(std::string_view key, std::string_view path, const Numbers& from,
                                      std::string_view value) const {
  const std::vector<Note>* notes = notes_of(key, path);
  Numbers found;
  if (notes == nullptr) return found;
  Numbers seen;
  std::vector<std::uint64_t> open(from.begin(), from.end());
  while (!open.empty()) {
    const std::uint64_t at = open.back();
    open.pop_back();
    if (!seen.insert(at).second) continue;
    if (value_at(key, path, at) == value) {
      found.insert(at);
      continue;
    }
    for (const Note& note : *notes) {
      if (note.change.number == at) open.insert(open.end(), note.parents.begin(), note.parents.end());
    }
  }
  return found;
}

bool Truth::escaped_revert(std::string_view device, const std::string& key, const std::string& path,
                           std::string_view value, const HeldValue& theirs, const Held* base) {
  if (base == nullptr) return false;
  // The other side's value is the device's base's: no read of the texts sees its change.
  std::string_view at_base = path.empty() ? kGone : kNoValue;
  if (const auto record = find_record(*base, key)) {
    if (const auto member = record->find(path); member != record->end()) at_base = member->second.value.view();
  }
  if (theirs.value != at_base) return false;
  const std::vector<Note>& notes = notes_.find(key)->second.find(path)->second;
  const Numbers own = held_by(device, key, path, value);
  for (const std::uint64_t mine : own) {
    const Note* made = nullptr;
    for (const Note& note : notes) {
      if (note.change.number == mine) made = &note;
    }
    // The value the device keeps is its own change, made over its base's value.
    if (made == nullptr || made->change.device != device || made->value != value ||
        value_at(key, path, made->parent) != at_base) {
      continue;
    }
    for (const std::uint64_t reverted : theirs.numbers) {
      for (const Note& note : notes) {
        // Another device's change back to the base's value, made over the device's.
        if (note.change.number != reverted || note.change.device == device || note.change.device == "merge" ||
            !note.parents.contains(mine)) {
          continue;
        }
        Numbers parents = own;
        parents.insert(theirs.numbers.begin(), theirs.numbers.end());
        const Change change{next_number_++, std::string(device), "the merge keeping its own value"};
        ++not_by_users_;
        ++escaped_reverts_;
        this->note(key, path, value, change, mine, std::move(parents));
        held_[std::string(device)][key].insert_or_assign(path, HeldValue{SecureString(value), {change.number}});
        return true;
      }
    }
  }
  return false;
}

void Truth::note_file(std::size_t digest, std::string_view device, const Records& records) {
  Held file;
  // The records it does not hold, gone for the deletions the writer's are.
  if (const auto held = held_.find(device); held != held_.end()) {
    for (const auto& [key, members] : held->second) {
      const auto at = members.find("");
      if (!records.contains(key) && at != members.end() && at->second.value == kGone)
        file[key].emplace("", HeldValue{at->second.value.clone(), at->second.numbers});
    }
  }
  for (const auto& [key, text] : records) {
    const Members members = split_members(key, text.view());
    for (const auto& [path, value] : members) {
      file[key].emplace(path, HeldValue{value.clone(), held_by(device, key, path, value.view())});
    }
    // The members it holds no value of, where the writer knows the change that took the value away.
    if (const auto held = held_.find(device); held != held_.end()) {
      if (const auto record = held->second.find(key); record != held->second.end()) {
        for (const auto& [path, value] : record->second) {
          if (value.value == kNoValue && !members.contains(path))
            file[key].emplace(path, HeldValue{value.value.clone(), value.numbers});
        }
      }
    }
  }
  written_.insert_or_assign(digest, std::move(file));
  writers_.insert_or_assign(digest, std::string(device));
  written_at_.try_emplace(digest, next_number_);
  file_tag_ids_.insert_or_assign(digest, tag_record_ids(records));
}

void Truth::note_copy_merged(std::string_view device, std::size_t digest) {
  const auto copy = written_.find(digest);
  const auto held = held_.find(device);
  if (copy == written_.end() || held == held_.end()) return;
  const auto writer = writers_.find(digest);
  for (auto& [key, members] : held->second) {
    const auto* theirs = find_record(copy->second, key);
    if (theirs == nullptr) continue;
    for (auto& [path, mine] : members) {
      const auto member = theirs->find(path);
      if (member == theirs->end() || member->second.value != mine.value) continue;
      // Changes the copy alone held, which its writer no longer holds apart
      // from the device's value (its disk lost since, say): their line goes
      // on only through this merge, as one value with the device's, as if
      // met on the writer's device ("fixed case: a star from a lost disk's
      // copy met alike with a delivered star, which its user takes away").
      Numbers copy_only;
      std::set_difference(member->second.numbers.begin(), member->second.numbers.end(), mine.numbers.begin(),
                          mine.numbers.end(), std::inserter(copy_only, copy_only.end()));
      if (writer != writers_.end() && writer->second != device && !copy_only.empty()) {
        const Numbers writer_holds = held_numbers(writer->second, key, path);
        const bool apart =
            std::any_of(copy_only.begin(), copy_only.end(),
                        [&](std::uint64_t n) { return writer_holds.contains(n); }) &&
            !std::includes(writer_holds.begin(), writer_holds.end(), mine.numbers.begin(), mine.numbers.end());
        if (!apart) {
          Numbers together = mine.numbers;
          together.insert(copy_only.begin(), copy_only.end());
          met_alike_[key][path].push_back(
              Meeting{writer->second, std::move(together), met_in_store(device, key, path)});
        }
      }
      mine.numbers.insert(member->second.numbers.begin(), member->second.numbers.end());
    }
  }
}

void Truth::answered_against(std::string_view key, std::string_view path, std::string_view dropped,
                             std::string_view kept, std::string_view device, bool kept_record_gone) {
  const auto record = notes_.find(key);
  if (record == notes_.end()) return;
  const auto member = record->second.find(path);
  if (member == record->second.end()) return;
  if (path == "folderId") {
    folders_chosen_[std::string(device)].insert_or_assign(std::string(key), SecureString(kept));
    folders_answered_[std::string(device)].insert(std::string(key));
  }
  Numbers& against = answered_against_[std::string(key)][std::string(path)];
  // Dropped from the device's own side, the value stands for the changes
  // the device holds it for, and those made on the device (its user's
  // answers among them): the same value made elsewhere, which the device
  // never saw, is not the user's to drop.
  // Dropped from the other side, the changes the other file's value stands
  // for, when the truth knows that file.
  const auto file = written_.find(other_file_);
  const HeldValue* found = nullptr;
  if (file != written_.end()) {
    if (const auto* held = find_record(file->second, key)) {
      if (const auto at = held->find(path); at != held->end()) found = &at->second;
    }
  }
  Answer answer{held_by(device, std::string(key), std::string(path), kept), {}, std::string(device), next_number_};
  // Kept from a second copy, the value stands for what it stands for there,
  // not for a later change that made the same value elsewhere: a member the
  // copy's writer never saw hold a value holds none since the start.
  bool kept_start = false;
  const bool kept_from_copy = other_is_copy_ && !held_at(device, key, path, kept);
  if (kept_from_copy && file != written_.end()) {
    if (found != nullptr && found->value == kept) answer.kept = found->numbers;
    if (found == nullptr && kept == kNoValue) answer.kept = Numbers{0};
    kept_start = answer.kept == Numbers{0};
  }
  // The start is on every line.
  answer.kept.erase(0);
  // The deletion kept, the members dropped are those of the side that held
  // the record, whatever value the deleting side's session still reads.
  const bool own_side =
      kept_record_gone && !path.empty() ? !held_at(device, key, "", kGone) : held_at(device, key, path, dropped);
  const Numbers own = own_side ? held_by(device, std::string(key), std::string(path), dropped) : Numbers{};
  std::optional<Numbers> theirs;
  if (!own_side && file != written_.end()) {
    // A member the file's writer never saw hold a value holds none since the start.
    if (found != nullptr && found->value == dropped) theirs = found->numbers;
    if (found == nullptr && dropped == kNoValue) {
      theirs = Numbers{0};
      if (path.starts_with("tagMetadata.")) theirs->merge(removals_carried(file->second, key, path));
    }
  }
  // A copy's value that another device still holds, as its own or from the
  // store, reaches the household through that device: the answer keeps
  // the copy from bringing it, and no more.
  const auto held_elsewhere = [&](std::uint64_t number) {
    if (own_side || !other_is_copy_) return false;
    return std::any_of(held_.begin(), held_.end(), [&](const auto& entry) {
      if (entry.first == device) return false;
      const auto* holds = find_record(entry.second, key);
      if (holds == nullptr) return false;
      const auto at = holds->find(path);
      return at != holds->end() && at->second.value == dropped && at->second.numbers.contains(number);
    });
  };
  // An item a folder kept in this merge put back into it, whose folder the
  // user then chose otherwise ("fixed case: a folder kept against its
  // deletion, and its item's folder chosen after, in one merge of a copy"):
  // the host leaves the item where the answer put it, whatever other value
  // the question showed ("fixed case: a folder kept against its deletion,
  // then its item kept in no folder against another, in one merge of a
  // copy").
  if (const auto put_back = put_back_.find(device); path == "folderId" && put_back != put_back_.end()) {
    if (const auto item = put_back->second.find(key);
        item != put_back->second.end() && value_at(key, path, item->second) != kept)
      answer.dropped.insert(item->second);
  }
  for (const Note& note : member->second) {
    if (note.value != dropped) continue;
    if (own_side ? own.contains(note.change.number) || note.change.device == device
                 : (!theirs || theirs->contains(note.change.number)) && !held_elsewhere(note.change.number)) {
      answer.dropped.insert(note.change.number);
    }
  }
  // A change that met a dropped one alike on its own device, in a merge with
  // the store's file, reads there as that one from then on: every text that
  // device meets shows the answer made over it. It is dropped with it.
  if (const auto met = met_alike_.find(key); met != met_alike_.end()) {
    if (const auto meetings = met->second.find(path); meetings != met->second.end()) {
      for (const Meeting& meeting : meetings->second) {
        if (std::none_of(answer.dropped.begin(), answer.dropped.end(),
                         [&](std::uint64_t number) { return meeting.together.contains(number); }))
          continue;
        for (const Note& note : member->second) {
          if (note.value == dropped && note.change.device == meeting.device &&
              meeting.together.contains(note.change.number))
            answer.dropped.insert(note.change.number);
        }
      }
    }
  }
  against.insert(answer.dropped.begin(), answer.dropped.end());
  const Numbers answer_kept = answer.kept;
  const Numbers answer_dropped = answer.dropped;
  // A tag's metadata value the answer drops is dropped under the names it was carried to as well.
  // The other side's value may be one the merge carried to this name from
  // the file's old name of the tag, where the truth had carried it to
  // another new name, of a rename the merging device never heard of: a
  // merge that meets both renames moves nothing, and no text shows the value
  // under the other name but the one the user answered against. It goes
  // there too, where no device holds it ("fixed case: a tag's icon carried
  // by a merge to one device's name, answered against there, the tag
  // renamed otherwise on a third").
  if (path.starts_with("tagMetadata.")) {
    Numbers under_old_name;
    const auto* held = file == written_.end() ? nullptr : find_record(file->second, key);
    if (!own_side && found == nullptr && dropped != kNoValue && held != nullptr) {
      for (const Rename& rename : renames_) {
        const std::string prefix = tag_metadata_path(rename.to);
        if (!path.starts_with(prefix)) continue;
        const auto from = held->find(tag_metadata_path(rename.from, path.substr(prefix.size())));
        if (from != held->end() && from->second.value == dropped)
          under_old_name.insert(from->second.numbers.begin(), from->second.numbers.end());
      }
      under_old_name.erase(0);
    }
    Numbers carried = answer.dropped;
    carried.insert(under_old_name.begin(), under_old_name.end());
    drop_carried(key, std::move(carried), device, under_old_name);
  }
  answers_[std::string(key)][std::string(path)].push_back(std::move(answer));
  // The deletion kept, the member went with the record; should the record
  // come back, the side that brings it decides (deletion_answered_against).
  // The record itself is gone by the answer when no change that deleted it
  // stands (an earlier answer kept it against them).
  if (kept_record_gone && !path.empty()) return;
  // No change left standing (the kept value is one no change noted, such as
  // none since the start): the member holds the kept value by the answer
  // ("fixed case: a purge answered against, then kept by another answer",
  // "fixed case: a second copy's older value kept by the user").
  const std::vector<const Note*> heads = standing(key, path);
  if (heads.empty()) {
    note_answer(std::string(key), std::string(path), kept, device);
    return;
  }
  // Kept from a second copy, the value stands for changes that later ones,
  // since dropped, were made over, while changes the device never saw still
  // stand: the answer makes the value again, over both sides it weighed,
  // and stands against those as a change of its own ("fixed case: a backup's
  // tag kept by an answer, added and taken off unsaved on another device").
  // So does a copy's value from the start ("fixed case: a backup's untagged
  // item kept by an answer, its tag taken off and put back unsaved on
  // another device"). The session's own value kept against a copy is no
  // such change: the device writes what it held, which no other host can
  // read as made again, and a user elsewhere who answered against it before
  // has decided ("fixed case: a device's own value kept against a second
  // copy, after another user's answer dropped it").
  if (!kept_from_copy || (answer_kept.empty() && !kept_start) ||
      std::any_of(heads.begin(), heads.end(),
                  [&](const Note* head) { return answer_kept.contains(head->change.number); }))
    return;
  Numbers parents = answer_kept;
  parents.insert(answer_dropped.begin(), answer_dropped.end());
  if (kept_start) parents.insert(0);
  const Change change{next_number_++, std::string(device), "the user's answer"};
  ++not_by_users_;
  note(std::string(key), std::string(path), kept, change, answer_kept.empty() ? 0 : *answer_kept.rbegin(), parents);
  // A tag's metadata value so made goes across a rename its device never
  // saw, as the user's own change of it would: the merge that meets the two
  // reads the rename, and the answer's value, its removal included, under
  // the new name too ("fixed case: a tag's icon taken away by a user's answer
  // about a second copy while the other device renames the tag").
  if (path.starts_with("tagMetadata.")) {
    const auto ids = session_tag_ids_.find(device);
    carry_to_unseen_renames(
        device, std::string(path), kept, change, parents,
        ids == session_tag_ids_.end() ? std::map<std::string, std::string, std::less<>>() : ids->second,
        // The answer weighed a record of the old name, on one side or the other.
        [](std::string_view) { return true; });
  }
}

void Truth::drop_with_answered(std::string_view key, std::string_view path, const Numbers& together) {
  const auto record = answers_.find(key);
  if (record == answers_.end()) return;
  const auto member = record->second.find(path);
  if (member == record->second.end()) return;
  for (Answer& answer : member->second) {
    if (std::none_of(together.begin(), together.end(),
                     [&](std::uint64_t number) { return answer.dropped.contains(number); }))
      continue;
    // Not a change made after the answer: its device may have made it over
    // the value the answer kept ("fixed case: a folder kept on two devices
    // against a deletion, then deleted on one").
    for (const std::uint64_t number : together) {
      if (number >= answer.after) continue;
      answer.dropped.insert(number);
      answered_against_[std::string(key)][std::string(path)].insert(number);
    }
  }
}

std::set<std::string, std::less<>> Truth::told_removed_from(const Records& records, std::string_view id,
                                                            std::set<std::string, std::less<>>* entries) {
  std::set<std::string, std::less<>> told;
  for (const auto& [key, text] : records) {
    if (!key.starts_with(kItemPrefix) || text == kAbsent) continue;
    const auto [folder, entry] = last_removal(text.view());
    if (folder != id) continue;
    told.insert(key);
    if (entries != nullptr) entries->insert(entry);
  }
  return told;
}

void Truth::deletion_answered_against(std::string_view key, const Members& kept, std::string_view device,
                                      bool kept_local, const std::set<std::string, std::less<>>& told,
                                      const std::set<std::string, std::less<>>& told_entries) {
  answered_against(key, "", kGone, kHeld, device);
  const auto deletions = deleted_over_.find(key);
  if (deletions == deleted_over_.end()) return;
  // What the side kept stands for, where the truth followed it.
  const std::map<std::string, HeldValue, std::less<>>* kept_record = nullptr;
  if (kept_local) {
    if (const auto held = held_.find(device); held != held_.end()) kept_record = find_record(held->second, key);
  } else if (const auto file = written_.find(other_file_); file != written_.end()) {
    kept_record = find_record(file->second, key);
  }
  const auto kept_stands_for = [&](const std::string& path, std::uint64_t number) {
    if (kept_record == nullptr) return true;
    const auto member = kept_record->find(path);
    return member != kept_record->end() && member->second.numbers.contains(number);
  };
  // The side deleted held its members at changes the side kept may never
  // have seen: the user's answer drops those with the deletion, also one
  // that gave a member the value the side kept holds by another change ("fixed
  // case: an item restored after a user kept it, trashed, against a purge").
  // A member left with no change standing then holds the kept side's value
  // by the answer ("fixed case: an edit let go with a purge, the item brought
  // back from a third device", "fixed case: two purges met on a device, then
  // answered against there").
  auto& against = answered_against_[std::string(key)];
  for (const auto& [number, members] : deletions->second) {
    for (const auto& [path, numbers] : members) {
      for (const std::uint64_t held : numbers) {
        if (value_at(key, path, held) != member_value(kept, path) || !kept_stands_for(path, held))
          against[path].insert(held);
      }
    }
  }
  // The side kept carries on the changes its values were made over: an
  // earlier answer that let them go with the record, or this one, drops
  // them no more ("fixed case: an item kept against a purge, taken out of
  // its folder by the folder's deletion, the folder kept"). Nor the changes
  // its values stand for: the user kept them with the record ("fixed case:
  // a name restored away on a device that keeps its item against a purge").
  if (kept_record != nullptr) {
    for (const auto& [path, value] : *kept_record) {
      if (path.empty()) continue;
      for (const std::uint64_t number : lineage(key, path, value.numbers)) {
        if (value_at(key, path, number) != value.value.view() ||
            (value.numbers.contains(number) && value.value == member_value(kept, path)))
          against[path].erase(number);
      }
    }
  }
  // Members an earlier answer let go with the record, or this one dropped,
  // hold what the side that brings the record back holds (the same two
  // fixed cases).
  for (const auto& [path, notes] : notes_.find(key)->second) {
    if (!path.empty() && standing(key, path).empty())
      note_answer(std::string(key), path, member_value(kept, path), device);
  }
  // An item kept so is filed where the side kept holds it: a folder the
  // merged document lacks is no folder to file in, and the merge repairs it.
  if (const std::string_view folder = member_value(kept, "folderId");
      key.starts_with(kItemPrefix) && folder != kNoValue)
    folders_chosen_[std::string(device)].insert_or_assign(std::string(key), SecureString(folder));
  // A folder kept so gets back its items ("fixed case: a folder kept against
  // its deletion, whose item a merge took out of it", "fixed case: a folder
  // kept against its deletion by a device that never held its item in it").
  if (key.starts_with(kFolderPrefix) && member_value(kept, "") == kHeld) {
    items_back_in(key, device, told_entries);
    kept_with_items_[std::string(device)][std::string(key.substr(kFolderPrefix.size()))].insert(told.begin(),
                                                                                                told.end());
    kept_folders_[std::string(device)].emplace(key.substr(kFolderPrefix.size()));
  }
}

void Truth::items_back_in(std::string_view key, std::string_view device,
                          const std::set<std::string, std::less<>>& told_entries) {
  const std::string id(key.substr(kFolderPrefix.size()));
  Numbers deletions;
  if (const auto deleted = deleted_over_.find(key); deleted != deleted_over_.end()) {
    for (const auto& entry : deleted->second) deletions.insert(entry.first);
  }
  const auto chosen = folders_answered_.find(device);
  for (const auto& entry : notes_) {
    // Named, not bound: the lambda below reads it.
    const std::string& item = entry.first;
    const auto& members = entry.second;
    if (!item.starts_with(kItemPrefix) || !members.contains("folderId")) continue;
    // The user chose the item's folder in this merge, before the folder
    // was kept: the host leaves it where the answer put it ("fixed case: an
    // item's folder chosen, then its folder kept against its deletion, in
    // one merge").
    if (chosen != folders_answered_.end() && chosen->second.contains(item)) continue;
    const std::vector<Note>& notes = members.find("folderId")->second;
    // Whether the change `number` left the item in no folder because the
    // folder was deleted: the folder's deletion itself, or a merge that
    // lacked the folder and would otherwise have kept the item in it, no
    // side it merged having taken the item out by a change of its own. The
    // last such change must have left the item's history saying so (a
    // "folder-removed" entry): the rule is the history's.
    // A history cleared where the answering device cannot see it tells it
    // nothing. Another entry it sees, made by another deletion of the same
    // folder, tells of that deletion alone: the cleared one may as well have
    // been a move out, as the host reads it ("fixed case: a folder deleted on
    // two devices, one clearing the item's history, then kept").
    const auto untold = untold_removals_.find(item);
    const auto taken_out = [&](const auto& self, std::uint64_t number, std::size_t depth) -> bool {
      if (depth == 0 && untold != untold_removals_.end()) {
        const auto cleared = untold->second.find(number);
        if (cleared != untold->second.end() && !told_entries.contains(cleared->second)) return false;
      }
      const Note* at = nullptr;
      for (const Note& note : notes) {
        if (note.change.number == number) at = &note;
      }
      // A deletion that took the item out of a filing a user's answer had
      // dropped: the answer's value is the item's folder, not the
      // deletion's ("fixed case: an item's filing dropped by a user's
      // answer, then its folder kept against its deletion").
      if (deletions.contains(number)) {
        const auto answered = answered_against_.find(item);
        if (at == nullptr || at->parents.empty() || answered == answered_against_.end()) return true;
        const Numbers& dropped = answered->second["folderId"];
        return !std::all_of(at->parents.begin(), at->parents.end(), [&](std::uint64_t filed) {
          return named_folder(value_at(item, "folderId", filed)) == id && dropped.contains(filed);
        });
      }
      if (at == nullptr || at->value != kNoValue || at->change.operation != "folder tree repair" ||
          (depth == 0 && at->removal_entry != id) || depth > notes.size())
        return false;
      Numbers in_folder;
      Numbers elsewhere;
      for (const std::uint64_t parent : at->parents) {
        if (named_folder(value_at(item, "folderId", parent)) == id) {
          in_folder.insert(parent);
        } else if (!self(self, parent, depth + 1)) {
          elsewhere.insert(parent);
        }
      }
      const Numbers made_over = lineage(item, "folderId", elsewhere);
      return !in_folder.empty() && std::none_of(in_folder.begin(), in_folder.end(),
                                                [&](std::uint64_t filed) { return made_over.contains(filed); });
    };
    SecureString filed;
    Numbers taken;
    for (const Note* head : standing(item, "folderId")) {
      if (head->value != kNoValue || !taken_out(taken_out, head->change.number, 0)) continue;
      answered_against_[item]["folderId"].insert(head->change.number);
      filed = to_json_text(JsonValue(std::string_view(id)));
      taken.insert(head->change.number);
    }
    if (filed.empty()) continue;
    const std::vector<const Note*> left = standing(item, "folderId");
    // A head left standing that is back at its fork with the line the
    // deletion took the item out of, where the folder is not, had given way
    // to that line (the mirror of a revert), and gives way to the item put
    // back as well ("fixed case: an item filed on one device while another
    // filed it elsewhere and took that back, then its folder kept against
    // its deletion").
    const Numbers line = lineage(item, "folderId", taken);
    const bool left_give_way = std::all_of(left.begin(), left.end(), [&](const Note* head) {
      std::uint64_t fork = 0;
      for (const std::uint64_t number : lineage(item, "folderId", {head->change.number})) {
        if (line.contains(number)) fork = std::max(fork, number);
      }
      const std::string_view at_fork = value_at(item, "folderId", fork);
      return head->value == at_fork && filed != at_fork;
    });
    if (!left.empty() && !left_give_way) continue;
    // The item put back is made over the removals it takes back, as the
    // folder kept is over the deletion its answer dropped: another deletion
    // of the folder that a device met as one with one of those, after the
    // answer, reads as taken back with it ("fixed case: a folder kept against
    // its deletion, deleted again elsewhere before the answer was delivered").
    if (!left.empty() || last_value(item, "folderId") != filed.view()) {
      const Change change{next_number_++, std::string(device), "the user's answer"};
      ++not_by_users_;
      note(item, "folderId", filed.view(), change, *taken.rbegin(), taken);
    }
    put_back_[std::string(device)].insert_or_assign(item, notes.back().change.number);
  }
}

std::vector<const Truth::Note*> Truth::standing(std::string_view key, std::string_view path) const {
  const std::vector<Note>& notes = notes_.find(key)->second.find(path)->second;
  Numbers superseded;
  for (const Note& note : notes) superseded.insert(note.parents.begin(), note.parents.end());
  if (const auto record = answered_against_.find(key); record != answered_against_.end()) {
    if (const auto member = record->second.find(path); member != record->second.end()) {
      superseded.insert(member->second.begin(), member->second.end());
    }
  }
  std::vector<const Note*> heads;
  for (const Note& note : notes) {
    if (!superseded.contains(note.change.number)) heads.push_back(&note);
  }
  return heads;
}

std::string_view Truth::value_at(std::string_view key, std::string_view path, std::uint64_t number) const {
  const std::vector<Note>& notes = notes_.find(key)->second.find(path)->second;
  for (const Note& note : notes) {
    if (note.change.number == number) return note.value.view();
  }
  return path.empty() ? kGone : kNoValue;
}

Truth::Last Truth::expected_member(std::string_view key, std::string_view path) const {
  const std::vector<Note>& notes = notes_.find(key)->second.find(path)->second;
  const std::vector<const Note*> heads = standing(key, path);
  const auto last_of = [](const Note* note) { return Last{note->value.clone(), note->change}; };
  if (heads.empty()) return last_of(&notes.back());
  if (heads.size() == 1) return last_of(heads.front());
  const std::vector<Answer>* answers = nullptr;
  if (const auto record = answers_.find(key); record != answers_.end()) {
    if (const auto member = record->second.find(path); member != record->second.end()) answers = &member->second;
  }
  // A head's line: the changes it was made over, and, where an answer kept
  // the head's own value, those the answer dropped. (An answer that kept a
  // value the head was made over says nothing of the head's line: another
  // line may have left that value as well.) A change the answering device's
  // user made after the answer, over the value it kept, was made over the
  // answer: the values the answer dropped are on its line too.
  const auto made_over_answer = [](const Note& note, const Answer& answer) {
    return note.change.device == answer.device && note.change.number >= answer.after &&
           std::any_of(note.parents.begin(), note.parents.end(),
                       [&](std::uint64_t parent) { return answer.kept.contains(parent); });
  };
  const auto ancestors = [&](const Note* head, bool with_answers = true) {
    Numbers found;
    std::vector<std::uint64_t> open{head->change.number};
    if (answers != nullptr && with_answers) {
      std::vector<const Answer*> weighed;
      for (const Answer& answer : *answers) {
        if (answer.kept.contains(head->change.number)) weighed.push_back(&answer);
      }
      // A value such an answer dropped that an earlier answer had kept
      // stood, in the text the user weighed, for that answer too: what the
      // earlier one dropped is on the head's line as well ("fixed case: a
      // trash retention set back to its base after two answers on two
      // devices dropped it").
      for (std::size_t at = 0; at < weighed.size(); ++at) {
        const Answer& later = *weighed[at];
        open.insert(open.end(), later.dropped.begin(), later.dropped.end());
        for (const Answer& earlier : *answers) {
          if (earlier.after < later.after && std::find(weighed.begin(), weighed.end(), &earlier) == weighed.end() &&
              std::any_of(later.dropped.begin(), later.dropped.end(),
                          [&](std::uint64_t number) { return earlier.kept.contains(number); }))
            weighed.push_back(&earlier);
        }
      }
    }
    while (!open.empty()) {
      const std::uint64_t at = open.back();
      open.pop_back();
      if (!found.insert(at).second) continue;
      for (const Note& note : notes) {
        if (note.change.number != at) continue;
        open.insert(open.end(), note.parents.begin(), note.parents.end());
        if (answers == nullptr) continue;
        for (const Answer& answer : *answers) {
          if (made_over_answer(note, answer)) open.insert(open.end(), answer.dropped.begin(), answer.dropped.end());
        }
      }
    }
    return found;
  };
  std::vector<Numbers> lines;
  for (const Note* head : heads) lines.push_back(ancestors(head));
  // The heads' lines by their own parents alone, before any answer kept them.
  std::vector<Numbers> own_lines;
  for (const Note* head : heads) own_lines.push_back(ancestors(head, false));
  const auto fork_between = [](const Numbers& a, const Numbers& b) {
    std::uint64_t fork = 0;
    for (const std::uint64_t number : a) {
      if (b.contains(number)) fork = std::max(fork, number);
    }
    return fork;
  };
  const auto fork_of = [&](std::size_t a, std::size_t b) { return fork_between(lines[a], lines[b]); };
  // Whether head `a` holds the value of its fork with head `b`.
  const auto back_at_fork = [&](std::size_t a, std::size_t b) {
    return heads[a]->value == value_at(key, path, fork_of(a, b));
  };
  // Whether a meeting held change `number`'s value: one of the changes it
  // held together, or one a tag registered again there was made over, with
  // the value it registered again.
  const auto met_as = [&](const Meeting& meeting, std::uint64_t number) {
    std::vector<std::uint64_t> open(meeting.together.begin(), meeting.together.end());
    Numbers visited;
    while (!open.empty()) {
      const std::uint64_t at = open.back();
      open.pop_back();
      if (at == number) return true;
      if (!visited.insert(at).second) continue;
      for (const Note& note : notes) {
        if (note.change.number != at || note.change.operation != "tag registered again") continue;
        for (const std::uint64_t parent : note.parents) {
          if (value_at(key, path, parent) == note.value.view()) open.push_back(parent);
        }
      }
    }
    return false;
  };
  // Whether a change on `a`'s line since its fork with `b`, before `a`, made
  // `b`'s value, and `b`'s device, merging before it met `a`, held it and `b`
  // together as one value: from there on `a` reads as made over both.
  const auto met_alike_on = [&](const Note* a, const Numbers& line_a, const Note* b, const Numbers& line_b) {
    const auto record = met_alike_.find(key);
    if (record == met_alike_.end()) return false;
    const auto member = record->second.find(path);
    if (member == record->second.end()) return false;
    const std::uint64_t fork = fork_between(line_a, line_b);
    // A change the merge made was made on the device whose merge made it.
    const std::string& made_on = b->merged_on.empty() ? b->change.device : b->merged_on;
    for (const std::uint64_t number : line_a) {
      if (number <= fork || number == a->change.number || value_at(key, path, number) != b->value.view()) continue;
      for (const Meeting& meeting : member->second) {
        if (meeting.device == made_on && met_as(meeting, number) && meeting.together.contains(b->change.number) &&
            !meeting.seen.contains(a->change.number))
          return true;
      }
    }
    return false;
  };
  const auto met_alike = [&](std::size_t a, std::size_t b) {
    return met_alike_on(heads[a], lines[a], heads[b], lines[b]);
  };
  // The changes users' answers dropped, with their lines: a head that gave
  // way to one of them, read as made over it, does not stand again when an
  // answer drops it, unless that answer kept the head itself.
  std::vector<std::pair<const Note*, Numbers>> dropped;
  if (const auto record = answered_against_.find(key); record != answered_against_.end()) {
    if (const auto member = record->second.find(path); member != record->second.end()) {
      for (const Note& note : notes) {
        if (member->second.contains(note.change.number)) dropped.emplace_back(&note, ancestors(&note));
      }
    }
  }
  const auto kept_against = [&](std::uint64_t kept, std::uint64_t against) {
    return answers != nullptr && std::any_of(answers->begin(), answers->end(), [&](const Answer& answer) {
             return answer.kept.contains(kept) && answer.dropped.contains(against);
           });
  };
  const Note* truth = nullptr;
  for (std::size_t a = 0; a < heads.size(); ++a) {
    bool gives_way = false;
    for (std::size_t b = 0; b < heads.size() && !gives_way; ++b) {
      if (b == a) continue;
      // `b` was made over `a`'s value, met as one with the value `b`'s line
      // replaced ("fixed case: a rename taken back after another device met
      // it alike"); or the mirror of a revert: `a` is back at the fork, `b` is
      // not, and `b` never met, as one value, the one `a` changed back from,
      // nor is an earlier change of the user who made `a`, or a change `a`
      // was made over, after it (its device may have lost it since, with its
      // disk, but not its user: "fixed case: a name taken back to the start
      // over a rename made after restoring a version and back").
      const bool own_earlier =
          heads[b]->change.device != "merge" &&
          std::any_of(own_lines[a].begin(), own_lines[a].end(), [&](std::uint64_t number) {
            return number > heads[b]->change.number && std::any_of(notes.begin(), notes.end(), [&](const Note& note) {
                     return note.change.number == number && note.change.device == heads[b]->change.device;
                   });
          });
      gives_way = met_alike(b, a) || (back_at_fork(a, b) && !back_at_fork(b, a) && !met_alike(a, b) && !own_earlier);
      // An answer that kept `b` against a value `a` too was made over only
      // makes `b` stronger: `a`, back at its fork with `b`'s own line, gives
      // way still, unless an answer kept `a` against `b` ("fixed case: an
      // item filed elsewhere, then kept against a second copy that files it
      // in a folder deleted since").
      if (!gives_way && own_lines[b] != lines[b] && !own_earlier &&
          !kept_against(heads[a]->change.number, heads[b]->change.number) && !met_alike(a, b)) {
        const std::string_view at_fork = value_at(key, path, fork_between(lines[a], own_lines[b]));
        gives_way = heads[a]->value == at_fork && heads[b]->value != at_fork;
      }
    }
    for (std::size_t d = 0; d < dropped.size() && !gives_way; ++d) {
      gives_way = !kept_against(heads[a]->change.number, dropped[d].first->change.number) &&
                  met_alike_on(dropped[d].first, dropped[d].second, heads[a], lines[a]);
    }
    if (!gives_way && (truth == nullptr || heads[a]->change.number > truth->change.number)) truth = heads[a];
  }
  return last_of(truth != nullptr ? truth : heads.back());
}

bool Truth::replaced_by(std::string_view device, std::string_view key, std::string_view path, std::string_view value,
                        std::uint64_t since) const {
  const std::vector<Note>* notes = notes_of(key, path);
  if (notes == nullptr) return false;
  return std::any_of(notes->begin(), notes->end(), [&](const Note& note) {
    return note.change.device == device && note.change.number >= since && note.value != value &&
           value_at(key, path, note.parent) == value;
  });
}

bool Truth::answered_over(std::string_view device, std::size_t base, std::string_view key, std::string_view path,
                          std::string_view value) const {
  const std::vector<Note>* notes = notes_of(key, path);
  const auto file = written_.find(base);
  if (notes == nullptr || file == written_.end()) return false;
  const HeldValue* at_base = nullptr;
  if (const auto* held = find_record(file->second, key)) {
    if (const auto found = held->find(path); found != held->end()) at_base = &found->second;
  }
  return std::any_of(notes->begin(), notes->end(), [&](const Note& note) {
    return note.change.device == device && note.change.operation == "the user's answer" && note.value == value &&
           (at_base == nullptr || !at_base->numbers.contains(note.change.number));
  });
}

bool Truth::made_only_by(std::string_view device, std::string_view key, std::string_view path,
                         std::string_view value) const {
  const std::vector<Note>* notes = notes_of(key, path);
  if (notes == nullptr) return false;
  bool made = false;
  for (const Note& note : *notes) {
    if (note.value != value) continue;
    if (note.change.device != device || note.change.operation == "the user's answer") return false;
    made = true;
  }
  return made;
}

bool Truth::last_made_by(std::string_view device, std::string_view key, std::string_view path,
                         std::string_view value) const {
  const std::vector<Note>* notes = notes_of(key, path);
  if (notes == nullptr) return false;
  const Note* last = nullptr;
  for (const Note& note : *notes) {
    if (note.change.device == device && note.change.operation != "the user's answer") last = &note;
  }
  return last != nullptr && last->value == value;
}

std::map<std::string, Truth::LastMembers, std::less<>> Truth::expected() const {
  std::map<std::string, LastMembers, std::less<>> expected;
  for (const auto& [key, members] : notes_) {
    for (const auto& [path, notes] : members) {
      expected[key].insert_or_assign(path, expected_member(key, path));
    }
  }
  return expected;
}

}  // namespace tolvane::sync_simulation
