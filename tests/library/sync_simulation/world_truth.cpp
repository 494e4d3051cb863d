// The simulation's truth held against what the devices hold, member by
// member: every member a device reads must hold a value some change made (or
// the merge's repair of the folder tree), every question the host asks is
// judged, and after the quiet phase every device must hold every member's
// last change, in a folder tree without loops and without references to
// folders that are gone.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "support/json/json_reader.hpp"
#include "world.hpp"

namespace tolvane::sync_simulation {
namespace {

// Lines of lost edits printed for one run at the most.
constexpr std::size_t kLostLinesShown = 6;

std::string describe(const Change* change) {
  if (change == nullptr) return "no change";
  return "change #" + std::to_string(change->number) + " (" + change->operation + " on " + change->device + ")";
}

// The folder id a record's reference member names, or empty.
std::string reference(const Records& records, const std::string& key, std::string_view path) {
  const truth_view::Members members = truth_view::split_members(key, record_text(records, key));
  const std::string_view value = truth_view::member_value(members, path);
  if (value == truth_view::kNoValue) return {};
  const auto parsed = parse_json_value(value);
  return parsed && parsed->as_string() ? std::string(parsed->as_string()->view()) : std::string();
}

// A line for each loop of folders and each reference to a folder that is gone.
// `restored` tells an item's folder reference that item.restoreVersion put
// back as its version held it, which the last change of the member left:
// the operation files the item as the version was filed, in a folder that
// may be gone since, and a host shows such an item in no folder.
void check_tree(const Records& records, const std::string& where,
                const std::function<bool(const std::string& key, std::string_view value)>& restored,
                std::vector<std::string>& lines) {
  for (const auto& [key, text] : records) {
    if (text == kAbsent) continue;
    const bool folder = key.starts_with("folder:");
    if (!folder && !key.starts_with("item:")) continue;
    std::string at = reference(records, key, folder ? "parentId" : "folderId");
    if (at.empty()) continue;
    if (record_text(records, folder_key(at)) == kAbsent) {
      if (!folder && restored(key, member_value(split_members(key, text.view()), "folderId"))) continue;
      lines.push_back("tree: " + where + ": " + key + " names folder " + at + ", which is gone");
      continue;
    }
    for (std::size_t steps = 0; folder && !at.empty() && steps <= records.size(); ++steps) {
      if (folder_key(at) == key) {
        lines.push_back("tree: " + where + ": " + key + " is on a loop of folders");
        break;
      }
      at = reference(records, folder_key(at), "parentId");
    }
  }
}

// For members read under another path than the one their side holds them
// at (a tag's metadata read under a rename's new name, or under the name the
// session gives the tag), the path held.
using HeldAt = std::map<std::string, std::string, std::less<>>;

// The later of the changes that gave the members of one side of a record
// the values in which it differs from the other side, of the changes of a
// member from the other side's value to this side's that `concerned` picks.
// A value read under another path was made where the side holds it (`held_at`).
std::uint64_t latest_change(
    const Truth& truth, const std::string& label, std::string_view key, const truth_view::Members& side,
    const truth_view::Members& other,
    const std::function<bool(const std::string&, std::string_view from, std::string_view to)>& concerned,
    const HeldAt& held_at = {}) {
  std::uint64_t latest = 0;
  std::set<std::string, std::less<>> paths;
  for (const auto& entry : side) paths.insert(entry.first);
  for (const auto& entry : other) paths.insert(entry.first);
  const bool gone = truth_view::member_value(side, "") == truth_view::kGone;
  for (const std::string& path : paths) {
    const std::string_view value = truth_view::member_value(side, path);
    // A deleted record's side holds only its deletion.
    if (value == truth_view::member_value(other, path) || (gone && !path.empty())) continue;
    if (!concerned(path, truth_view::member_value(other, path), value)) continue;
    const Change* change = truth.change_of(key, path, value);
    if (const auto moved = held_at.find(path); change == nullptr && moved != held_at.end())
      change = truth.change_of(key, moved->second, value);
    if (change == nullptr) {
      throw Fault(label + ": a question about " + std::string(key) + " shows a value of \"" + path +
                  "\" no change made");
    }
    latest = std::max(latest, change->number);
  }
  return latest;
}

// Whether an item of `records` carries the tag a "knownTags[...]" member names.
bool carried_tag(const Records& records, std::string_view path) {
  const std::string tag_member = "tags" + std::string(path.substr(std::string_view("knownTags").size()));
  for (const auto& [key, text] : records) {
    if (!key.starts_with("item:") || text == kAbsent) continue;
    if (truth_view::member_value(truth_view::split_members(key, text.view()), tag_member) != truth_view::kNoValue)
      return true;
  }
  return false;
}

// Whether the host writes `to`, one side's value of member `path`, onto the
// other side's record with an operation (truth_view::operation_writes), from
// the base's value.
bool writes_onto(std::string_view key, const std::string& path, std::string_view to, const truth_view::Members& base) {
  return truth_view::operation_writes(key, path, truth_view::member_value(base, path), to);
}

// What makes a question one the recipe may ask, as the truth reads the
// record on both sides and in the device's base.
enum class Warrant : std::uint8_t {
  none,                   // only one side changed what it asks about
  own_value,              // a side holds the device's own replaced value come back, which it can tell
  both_changed,           // both sides changed a member, to different values
  edit_against_deletion,  // one side deleted the record, the other changed it
  unwritable_both,        // both sides changed members no operation writes
};

// The three readings of one record.
struct Reading {
  truth_view::Members local;
  truth_view::Members remote;
  truth_view::Members base;
  HeldAt local_held_at;
  HeldAt remote_held_at;
  HeldAt base_held_at;
};

// The members of `side` whose paths start with `from`, moved to start with
// `to` (with `keep`, copied there); `held_at` keeps the paths they were
// moved from.
void move_members(truth_view::Members& side, HeldAt& held_at, std::string_view from, std::string_view to,
                  bool keep = false) {
  truth_view::Members moved;
  for (auto member = side.begin(); member != side.end();) {
    if (member->first.starts_with(from)) {
      std::string path = std::string(to) + member->first.substr(from.size());
      const auto earlier = held_at.find(member->first);
      held_at.insert_or_assign(path, earlier == held_at.end() ? member->first : earlier->second);
      if (keep) {
        moved.emplace(std::move(path), member->second.clone());
        ++member;
        continue;
      }
      moved.emplace(std::move(path), std::move(member->second));
      member = side.erase(member);
    } else {
      ++member;
    }
  }
  for (auto& [path, value] : moved) side.insert_or_assign(path, std::move(value));
}

// The names a settings text gives its tags' metadata records, by the
// records' ids (a tag renamed on two devices has two); only the names
// `named` accepts, when given.
std::multimap<std::string, std::string, std::less<>> tag_names_by_id(
    std::string_view text, const std::function<bool(std::string_view)>& named = nullptr) {
  std::multimap<std::string, std::string, std::less<>> names;
  const auto settings = parse_json_value(text);
  const JsonValue* records = settings ? settings->find("tagMetadata") : nullptr;
  if (records == nullptr || !records->is_object()) return names;
  for (const auto& [tag, record] : *records->as_object()) {
    const JsonValue* id = record.find("id");
    if (id != nullptr && id->is_string() && (!named || named(tag.view())))
      names.emplace(id->as_string()->view(), tag.view());
  }
  return names;
}

// A side that still holds a tag under a name a rename moved away holds its
// metadata, for a question about the tag's new name, under the new name:
// the renames followed in the order made, on to the name asked about. A
// tag merged into one the side has not heard of reads to it as a rename.
// A record under the old name of another id than the one the rename moved
// is another tag, registered anew under that name, and stays there ("fixed
// case: a tag renamed on one device, deleted and registered anew with an
// icon on the other").
void follow_tag_renames(const Truth& truth, std::string_view asked, Reading& read, std::string_view local_text,
                        std::string_view remote_text, std::string_view base_text) {
  const auto metadata = [](std::string_view tag) { return member_path("tagMetadata", tag) + "."; };
  std::vector<Truth::Rename> renames = truth.tag_renames();
  renames.insert(renames.end(), truth.tag_merges().begin(), truth.tag_merges().end());
  std::stable_sort(renames.begin(), renames.end(),
                   [](const Truth::Rename& a, const Truth::Rename& b) { return a.number < b.number; });
  // Whether the renames made after the one at `at` lead from its new name to the name asked about.
  const auto leads_to_asked = [&](std::size_t at) {
    std::set<std::string, std::less<>> names{renames[at].to};
    for (std::size_t later = at + 1; later < renames.size(); ++later) {
      if (names.contains(renames[later].from)) names.insert(renames[later].to);
    }
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return asked.starts_with(metadata(name)); });
  };
  for (const auto& [side, held_at, text] : {std::tuple{&read.local, &read.local_held_at, local_text},
                                            std::tuple{&read.remote, &read.remote_held_at, remote_text},
                                            std::tuple{&read.base, &read.base_held_at, base_text}}) {
    std::map<std::string, std::string, std::less<>> ids;
    for (const auto& [id, name] : tag_names_by_id(text)) ids.insert_or_assign(name, id);
    for (std::size_t at = 0; at < renames.size(); ++at) {
      const Truth::Rename& rename = renames[at];
      const std::string from = metadata(rename.from);
      const std::string to = metadata(rename.to);
      const auto id = ids.find(rename.from);
      if (truth_view::member_value(*side, element_path("knownTags", rename.to)) != truth_view::kNoValue ||
          truth_view::member_value(*side, element_path("knownTags", rename.from)) == truth_view::kNoValue ||
          !leads_to_asked(at) || (!rename.id.empty() && id != ids.end() && id->second != rename.id))
        continue;
      if (id != ids.end()) {
        ids.insert_or_assign(rename.to, id->second);
        ids.erase(id);
      }
      move_members(*side, *held_at, from, to);
      side->erase(element_path("knownTags", rename.from));
      side->insert_or_assign(element_path("knownTags", rename.to), SecureString("true"));
    }
  }
}

// A second copy may be older than a rename: the copy's record of a tag, and
// the base's, read under the name the session gives the record of the same
// id, where the copy does not know that name; under each of two names the
// session gives it, where the copy knows neither ("fixed case: a tag renamed
// on two devices, deleted on a third that meets both renames at once"). A
// record the session holds under the same name and id (two devices' renames
// left the tag two names) stays where it is. So does one whose id the
// session holds only under a name it does not list in knownTags (a merge
// kept the record of a tag renamed and then deleted elsewhere): the session
// gives that tag no name.
void follow_tag_ids(std::string_view session, std::string_view copy, std::string_view base, Reading& read) {
  const auto metadata = [](std::string_view tag) { return member_path("tagMetadata", tag) + "."; };
  const auto ours = tag_names_by_id(session, [&](std::string_view tag) {
    return truth_view::member_value(read.local, element_path("knownTags", tag)) != truth_view::kNoValue;
  });
  const auto session_settings = parse_json_value(session);
  const auto session_id = [&](std::string_view tag) -> std::string_view {
    const JsonValue* records = session_settings ? session_settings->find("tagMetadata") : nullptr;
    const JsonValue* record = records == nullptr ? nullptr : records->find(tag);
    const JsonValue* id = record == nullptr ? nullptr : record->find("id");
    return id != nullptr && id->is_string() ? id->as_string()->view() : std::string_view();
  };
  for (const auto& [side, held_at, text] :
       {std::tuple{&read.remote, &read.remote_held_at, copy}, std::tuple{&read.base, &read.base_held_at, base}}) {
    std::set<std::string, std::less<>> seen;
    for (const auto& [id, name] : tag_names_by_id(text)) {
      // A copy that gives the tag two names reads under its first one.
      if (!seen.insert(id).second) continue;
      const auto [first, last] = ours.equal_range(id);
      std::vector<std::string> names;
      for (auto own = first; own != last; ++own) names.push_back(own->second);
      const auto known = [members = side](const std::string& own) {
        return truth_view::member_value(*members, element_path("knownTags", own)) != truth_view::kNoValue;
      };
      if (names.empty() || std::find(names.begin(), names.end(), name) != names.end() || session_id(name) == id ||
          std::any_of(names.begin(), names.end(), known))
        continue;
      const std::string from = metadata(name);
      for (std::size_t at = 0; at < names.size(); ++at)
        move_members(*side, *held_at, from, metadata(names[at]), at + 1 < names.size());
    }
  }
}

// Judges a question about the members `concerned` picks; `own_come_back`: a
// value the device's user replaced since its content last was its base's,
// which no other device made;
// `answered`: the local side holds a value its user's answer made over the base.
Warrant warrant(std::string_view key, const Reading& read, const std::function<bool(const std::string&)>& concerned,
                const std::function<bool(const std::string&, std::string_view)>& own_come_back,
                const std::function<bool(const std::string&, std::string_view)>& answered) {
  const bool local_gone = truth_view::member_value(read.local, "") == truth_view::kGone;
  const bool remote_gone = truth_view::member_value(read.remote, "") == truth_view::kGone;
  if (local_gone || remote_gone) {
    if (local_gone && remote_gone) return Warrant::none;
    if (!concerned("")) return Warrant::none;
    // Both sides changed the record since the base, one by deleting it
    // ("fixed case: an item purged on two devices, restored on a third in
    // between", "fixed case: an item moved out of a folder on one device,
    // which another deletes").
    return read.local != read.base && read.remote != read.base ? Warrant::edit_against_deletion : Warrant::none;
  }
  std::set<std::string, std::less<>> paths;
  for (const truth_view::Members* side : {&read.local, &read.remote, &read.base}) {
    for (const auto& entry : *side) paths.insert(entry.first);
  }
  Warrant found = Warrant::none;
  bool local_unwritable = false;
  bool remote_unwritable = false;
  // Both sides hold a record the base lacks: each brought it back against
  // its deletion, and each member in which they differ is both sides' change
  // ("fixed case: an item two devices each kept against a purge, one's write
  // refused").
  const bool both_brought_back = truth_view::member_value(read.base, "") == truth_view::kGone;
  for (const std::string& path : paths) {
    if (path.empty() || !concerned(path)) continue;
    const std::string_view l = truth_view::member_value(read.local, path);
    const std::string_view r = truth_view::member_value(read.remote, path);
    const std::string_view b = truth_view::member_value(read.base, path);
    if (l == r) continue;
    // The local side changed the member since the base also when its user
    // answered for the base's value against its own.
    const bool local_changed = l != b || answered(path, l) || both_brought_back;
    const bool remote_changed = r != b || both_brought_back;
    if (truth_view::no_operation_writes(key, path)) {
      local_unwritable = local_unwritable || (local_changed && !writes_onto(key, path, l, read.base));
      remote_unwritable = remote_unwritable || (remote_changed && !writes_onto(key, path, r, read.base));
    }
    if (local_changed && remote_changed) {
      // Unless one side holds the device's own value come back, which its
      // user replaced since: the device can tell that from what it noted.
      if (!own_come_back(path, l) && !own_come_back(path, r)) {
        found = Warrant::both_changed;
      } else if (found == Warrant::none) {
        found = Warrant::own_value;
      }
    }
  }
  return local_unwritable && remote_unwritable ? Warrant::unwritable_both : found;
}

}  // namespace

void World::refresh(std::size_t index, bool after_merge, std::size_t copy) {
  Device& device = devices_.at(index);
  if (down(index)) return;
  Records now = read_records(library_, device.handle.view());
  const std::size_t store = file_digest(store_->current().text);
  const std::size_t base = base_.at(index);
  const auto stored = file_records_.find(store);
  const bool merged = base == store && stored != file_records_.end() && stored->second != now;
  std::erase_if(kept_under_another_name_, [&](const KeptUnderAnotherName& kept) {
    if (kept.index != index) return false;
    const truth_view::Members members = truth_view::split_members(kept.key, record_text(now, kept.key));
    const std::string_view held = truth_view::member_value(members, kept.path);
    if (held == kept.value.view() && truth_.change_of(kept.key, kept.path, held) == nullptr)
      truth_.note_answer(kept.key, kept.path, held, device.name);
    return true;
  });
  truth_.note_held(device.name, seen_.at(index), now, store, base, merged, after_merge, copy);

  seen_.at(index) = std::move(now);
  if (const auto at_base = file_records_.find(base);
      at_base != file_records_.end() && at_base->second == seen_[index]) {
    agreed_since_.at(index) = truth_.next_change();
  }
  tally_.folder_loops = truth_.folder_loops();
  tally_.escaped_reverts = truth_.escaped_reverts();
  for (const auto& [key, text] : seen_.at(index)) {
    for (const auto& [path, value] : truth_view::split_members(key, text.view())) {
      if (truth_.change_of(key, path, value.view()) == nullptr) {
        throw Fault(label_ + ": device " + device.name + " holds a value of " + key + " member \"" + path +
                    "\" that no change made");
      }
    }
  }
}

bool World::ask_member(const MemberQuestion& question) {
  const std::string key(question.record);
  const std::size_t index = index_named(question.device);
  // The truth reads the record on both sides by itself, and in the base the
  // world recorded for the device, whatever the host takes for its base.
  const auto base_file = file_records_.find(base_.at(index));
  if (base_file == file_records_.end()) throw Fault(label_ + ": device " + devices_[index].name + "'s base is unknown");
  Reading read{truth_view::split_members(key, question.local_record),
               truth_view::split_members(key, question.remote_record),
               truth_view::split_members(key, record_text(base_file->second, key)),
               {},
               {},
               {}};
  // What the question is about: the record as a whole, or the members its
  // member path covers in the truth's reading; asked about members no
  // operation writes, the user weighs those only, and the host writes the
  // other side's writable members on top.
  const std::string_view asked = question.member;
  const bool unwritable = question.because == AskedBecause::unwritable_both;
  const auto concerned = [&](const std::string& path) {
    if (path.empty()) return asked.empty();
    return truth_view::overlaps(path, asked) && (!unwritable || truth_view::no_operation_writes(key, path));
  };
  // Of those, the user weighs a change the host could not write onto the
  // other side (a passkey added, say, but not one deleted).
  const auto weighed = [&](const std::string& path, std::string_view from, std::string_view to) {
    return concerned(path) && (!unwritable || !truth_view::operation_writes(key, path, from, to));
  };
  const auto replaced = [&](const std::string& path, std::string_view value) {
    return truth_.replaced_by(question.device, key, path, value, agreed_since_.at(index));
  };
  // A value its user replaced and then made again is the user's edit, not
  // its own come back.
  const auto own_come_back = [&](const std::string& path, std::string_view value) {
    return truth_.made_only_by(question.device, key, path, value) && replaced(path, value) &&
           !truth_.last_made_by(question.device, key, path, value);
  };
  // A second copy may bring questions about members only one side changed,
  // which the page counts apart; the world knows when a copy is merged
  // ("fixed case 1 (a record saved twice, a copy outside the store)",
  // "fixed case: a revoked device whose rescue write the store refuses").
  // The copy is the other side unless the question shows the store's own
  // record: the host exchanges with the store as part of the merge. Nor is
  // it where the other side shows a record the copy does not hold: a revoked
  // device's exchange weighs its own file against the store's.
  const auto store_file = file_records_.find(file_digest(store_->current().text));
  const auto copy_file = copy_merged_ ? file_records_.find(*copy_merged_) : file_records_.end();
  const bool about_copy =
      merging_copy_ == index &&
      (store_file == file_records_.end() || record_text(store_file->second, key) != question.remote_record) &&
      (copy_file == file_records_.end() || record_text(copy_file->second, key) == question.remote_record);
  // A second copy may be older than any rename: read by the records' ids.
  if (key == kSettingsKey && question.member.starts_with("tagMetadata.")) {
    if (about_copy) {
      follow_tag_ids(question.local_record, question.remote_record, record_text(base_file->second, key), read);
    } else {
      follow_tag_renames(truth_, question.member, read, question.local_record, question.remote_record,
                         record_text(base_file->second, key));
    }
  }
  // The file the user's answer weighs the device's session against.
  truth_.comparing(about_copy && copy_merged_ ? *copy_merged_ : file_digest(store_->current().text),
                   about_copy && copy_merged_);
  if (about_copy) {
    ++tally_.copy_questions;
  } else if (question.because == AskedBecause::value_cannot_tell) {
    // Warranted where a side holds a value the device's user replaced: no
    // text tells that value from the same one made again elsewhere. (Its
    // journal keeps such a change also where another device's same change
    // made the device's content its base's since: "fixed case: an item
    // purged on two devices, restored on a third in between".)
    ++tally_.cannot_tell;
    std::set<std::string, std::less<>> paths;
    for (const auto& entry : read.local) paths.insert(entry.first);
    for (const auto& entry : read.remote) paths.insert(entry.first);
    const bool warranted = std::any_of(paths.begin(), paths.end(), [&](const std::string& path) {
      const std::string_view l = truth_view::member_value(read.local, path);
      const std::string_view r = truth_view::member_value(read.remote, path);
      const auto ever_replaced = [&](std::string_view value) {
        return truth_.replaced_by(question.device, key, path, value, 0) ||
               answered_away_.at(index).contains({key, path, file_digest(SecureString(value))});
      };
      return concerned(path) && l != r && (ever_replaced(l) || ever_replaced(r));
    });
    if (!warranted) {
      ++tally_.one_sided;
      over_asked_.push_back("over-asked: " + label_ + ": device " + std::string(question.device) + " asked about " +
                            key + (asked.empty() ? std::string() : " member \"" + std::string(asked) + "\"") +
                            " as a value that cannot tell, where neither side holds a value its user replaced");
    }
  } else {
    const auto answered = [&](const std::string& path, std::string_view value) {
      return truth_.answered_over(question.device, base_.at(index), key, path, value);
    };
    const Warrant why = warrant(key, read, concerned, own_come_back, answered);
    switch (why) {
      case Warrant::none:
      case Warrant::own_value:
        ++tally_.questions;
        ++tally_.one_sided;
        over_asked_.push_back("over-asked: " + label_ + ": device " + std::string(question.device) + " asked about " +
                              key + (asked.empty() ? std::string() : " member \"" + std::string(asked) + "\"") +
                              (why == Warrant::none ? ", which only one side changed since its base, or both alike"
                                                    : ", where one side holds a value its own user replaced"));
        break;
      case Warrant::unwritable_both: ++tally_.unwritable_questions; break;
      case Warrant::both_changed: {
        // One device's two values, the one made from the other, where
        // neither is the base's, reach the two sides only through a second
        // copy: such a question is counted with the copies.
        const std::string_view l = truth_view::member_value(read.local, asked);
        const std::string_view r = truth_view::member_value(read.remote, asked);
        const Change* local = asked.empty() ? nullptr : truth_.change_of(key, asked, l);
        const Change* remote = asked.empty() ? nullptr : truth_.change_of(key, asked, r);
        const bool one_device = local != nullptr && remote != nullptr && local->device == remote->device &&
                                (truth_.made_from(key, asked, l, r) || truth_.made_from(key, asked, r, l));
        ++(one_device ? tally_.copy_questions : tally_.questions);
        break;
      }
      case Warrant::edit_against_deletion: ++tally_.questions; break;
    }
  }
  // The simulated user keeps the side that holds the later change, or as its kind answers.
  const bool keep_local =
      keeps_local(index, latest_change(truth_, label_, key, read.local, read.remote, weighed, read.local_held_at),
                  latest_change(truth_, label_, key, read.remote, read.local, weighed, read.remote_held_at));
  note_answer(question.device, key, asked, read.local, read.remote, about_copy);
  // An answer that keeps the other side replaces the session's value: the
  // user's change, which the journal notes (not against a second copy).
  if (!keep_local && !about_copy) {
    std::set<std::string, std::less<>> sides;
    for (const auto& entry : read.local) sides.insert(entry.first);
    for (const auto& entry : read.remote) sides.insert(entry.first);
    for (const std::string& path : sides) {
      const std::string_view value = truth_view::member_value(read.local, path);
      if (concerned(path) && value != truth_view::member_value(read.remote, path))
        answered_away_.at(index).emplace(key, path, file_digest(SecureString(value)));
    }
  }
  const truth_view::Members& dropped = keep_local ? read.remote : read.local;
  const truth_view::Members& kept = keep_local ? read.local : read.remote;
  const std::string device(question.device);
  // The file the answer weighs the session against, as the question showed
  // it: the answer is noted once the host's step is over, when a later
  // question of the same step may weigh another.
  const bool copy = about_copy && copy_merged_;
  const std::size_t against = copy ? *copy_merged_ : file_digest(store_->current().text);
  if (asked.empty() && truth_view::member_value(dropped, "") == truth_view::kGone) {
    auto held = std::make_shared<truth_view::Members>();
    for (const auto& [path, value] : kept) held->emplace(path, value.clone());
    // The items whose history, on either side the user weighs, tells that
    // the folder's deletion took them out.
    std::set<std::string, std::less<>> told;
    std::set<std::string, std::less<>> told_entries;
    if (key.starts_with("folder:")) {
      const std::string_view id = std::string_view(key).substr(key.find(':') + 1);
      told = Truth::told_removed_from(seen_.at(index), id, &told_entries);
      if (const auto other = file_records_.find(against); other != file_records_.end())
        told.merge(Truth::told_removed_from(other->second, id, &told_entries));
    }
    answer(index, [this, key, held, device, copy, against, keep_local, told, told_entries] {
      truth_.comparing(against, copy);
      truth_.deletion_answered_against(key, *held, device, keep_local, told, told_entries);
    });
    return keep_local;
  }
  std::set<std::string, std::less<>> paths;
  for (const auto& entry : read.local) paths.insert(entry.first);
  for (const auto& entry : read.remote) paths.insert(entry.first);
  const bool kept_gone = truth_view::member_value(kept, "") == truth_view::kGone;
  const HeldAt& kept_held_at = keep_local ? read.local_held_at : read.remote_held_at;
  // The deletion kept, every member of the edited side goes with the record,
  // also one the edit took away.
  if (kept_gone) {
    if (const auto record = truth_.last().find(key); record != truth_.last().end()) {
      for (const auto& entry : record->second) paths.insert(entry.first);
    }
  }
  for (const std::string& path : paths) {
    if (!concerned(path)) continue;
    // A value the dropped side lacks was taken away by a change too.
    const std::string_view value = truth_view::member_value(dropped, path);
    if (value == truth_view::member_value(kept, path) && !kept_gone) continue;
    // The dropped value and the kept one.
    auto values = std::make_shared<std::pair<SecureString, SecureString>>(
        SecureString(value), SecureString(truth_view::member_value(kept, path)));
    const bool kept_moved = kept_held_at.contains(path);
    answer(index, [this, index, key, path, values, device, kept_gone, unwritable, copy, against, kept_moved] {
      truth_.comparing(against, copy);
      truth_.answered_against(key, path, values->first.view(), values->second.view(), device, kept_gone);
      // A tag's metadata value kept where the side held it under another
      // name of the tag is the answer's own under the name asked about,
      // where the merge leaves it (the record may follow the tag's name the
      // user kept).
      if (kept_moved && truth_.change_of(key, path, values->second.view()) == nullptr)
        kept_under_another_name_.push_back(KeptUnderAnotherName{index, key, path, values->second.clone()});
      // The members no operation writes come from the side kept only.
      if (unwritable) truth_.note_answer(key, path, values->second.view(), device);
    });
  }
  return keep_local;
}

bool World::keeps_local(std::size_t index, std::uint64_t local, std::uint64_t remote) {
  switch (users_.at(index)) {
    case UserKind::later: return local > remote;
    case UserKind::earlier: return local < remote;
    case UserKind::random: break;
  }
  return pick(2) == 0;
}

bool World::ask(const Question& question) {
  // The retired recipes ask about a record as a whole: only one side changed
  // it when the other still holds it as the device's base, as the world
  // recorded that file.
  const truth_view::Members local = truth_view::split_members(question.record, question.local);
  const truth_view::Members remote = truth_view::split_members(question.record, question.remote);
  if (question.about_copy) {
    ++tally_.copy_questions;
  } else {
    ++tally_.questions;
    if (const auto file = file_records_.find(base_.at(index_of(question.device))); file != file_records_.end()) {
      const truth_view::Members at_base =
          truth_view::split_members(question.record, record_text(file->second, question.record));
      if (local == at_base || remote == at_base) {
        ++tally_.one_sided;
        over_asked_.push_back("over-asked: " + label_ + ": device " + question.device.name + " asked about " +
                              std::string(question.record) + ", which only one side changed");
      }
    }
  }
  note_answer(question.device.name, std::string(question.record), {}, local, remote, question.about_copy);
  const auto every = [](const std::string&, std::string_view, std::string_view) { return true; };
  return latest_change(truth_, label_, question.record, local, remote, every) >
         latest_change(truth_, label_, question.record, remote, local, every);
}

void World::note_answer(std::string_view device, const std::string& key, std::string_view asked,
                        const truth_view::Members& local, const truth_view::Members& remote, bool about_copy) {
  // A side as the question shows it: the members it is about, in the truth's reading.
  const auto shown = [&](const truth_view::Members& side) {
    SecureString text;
    for (const auto& [path, value] : side) {
      if (!truth_view::overlaps(path, asked)) continue;
      text += path;
      text += "=";
      text += value.view();
      text += "\n";
    }
    return file_digest(text);
  };
  const std::size_t one = shown(local);
  const std::size_t other = shown(remote);
  const auto [entry, first] =
      answered_.try_emplace(std::make_tuple(key, std::string(asked), std::min(one, other), std::max(one, other)),
                            FirstAnswer{std::string(device), answers_given_, about_copy, {}});
  ++answers_given_;
  std::optional<std::uint64_t> own_answer;
  if (const auto own = entry->second.answered_at.find(device); own != entry->second.answered_at.end())
    own_answer = own->second;
  entry->second.answered_at.insert_or_assign(std::string(device), truth_.next_change());
  const std::size_t index = index_named(device);
  const std::optional<std::uint64_t> merging_again = merging_again_since_.at(index);
  if (first || (restarted_.at(index) == 0 && !merging_again)) return;
  // Asked again: the device's own user answered it, or another user did
  // after the store took this device's side in a file the device wrote: the
  // last one the store took from it before that answer. A side the device
  // had not delivered is a change of its own, new to the household, even
  // where an earlier file of its held the same value: its question stands.
  const std::uint64_t answered_after = entry->second.after;
  const auto& writes = accepted_.at(index);
  const auto last_write =
      std::find_if(writes.rbegin(), writes.rend(), [&](const auto& write) { return write.first <= answered_after; });
  const auto records = last_write == writes.rend() ? file_records_.end() : file_records_.find(last_write->second);
  bool delivered =
      records != file_records_.end() && shown(truth_view::split_members(key, record_text(records->second, key))) == one;
  // The same text is not enough: a device that took another's value since and
  // then made its own again (a change back, a version restored) shows a side
  // of its own.
  std::set<std::string, std::less<>> paths;
  if (!asked.empty()) paths.emplace(asked);
  for (const auto& member : local) {
    if (truth_view::overlaps(member.first, asked)) paths.insert(member.first);
  }
  // A member the device's own change took away (an item restored from the
  // trash) is no member of its side, yet that side is the device's own
  // ("fixed case: a restore, delivered before as it stood, met after a crash
  // in another user's answer").
  for (const std::string& path : truth_.followed_members(device, key)) {
    if (truth_view::overlaps(path, asked)) paths.insert(path);
  }
  for (const std::string& path : paths) {
    if (!delivered) break;
    delivered = truth_.held_as_written(device, last_write->second, key, path, truth_view::member_value(local, path));
  }
  // A copy merged again after a crash asks what any merge of it asks, but
  // for what the device's user answered about the copy in the merge it died
  // in: a copy's question that repeats one of the exchange before the
  // copy's review is asked with or without a crash.
  if (merging_again && (entry->second.device != device || entry->second.after < *merging_again ||
                        (about_copy && !entry->second.about_copy)))
    return;
  // The device's side holds a change made since its user's answer in the
  // merge it died in (another user kept, since, what the copy's value had
  // taken away): a question new to that user, however alike its values read
  // ("fixed case: a copy's item in no folder kept, the host dying before storing it,
  // then its folder kept against its deletion elsewhere before the copy is merged again").
  if (merging_again && own_answer && std::any_of(paths.begin(), paths.end(), [&](const std::string& path) {
        return truth_.changed_since(device, key, path, truth_view::member_value(local, path), *own_answer);
      }))
    return;
  if (!merging_again && entry->second.device != device && !delivered) return;
  // The device's own user answered it, but the device's side holds a change
  // its user made since its latest answer: a question about values made
  // again, new to the user ("fixed case: a trash retention asked about after
  // a crash, with the two values of an earlier answer").
  if (!merging_again && entry->second.device == device && own_answer &&
      std::any_of(paths.begin(), paths.end(), [&](const std::string& path) {
        return truth_.made_since(device, key, path, truth_view::member_value(local, path), *own_answer);
      }))
    return;
  ++tally_.asked_again;
  over_asked_.push_back("asked-again: " + label_ + ": device " + std::string(device) + " asked again about " + key +
                        (asked.empty() ? std::string() : " member \"" + std::string(asked) + "\"") +
                        " after a crash, which device " + entry->second.device + "'s user had answered");
}

void World::check_truth(std::vector<std::string>& lines) const {
  std::size_t lost = 0;
  const auto expected = truth_.expected();
  for (const auto& [key, members] : expected) {
    for (std::size_t index = 0; index < devices_.size(); ++index) {
      const truth_view::Members held = truth_view::split_members(key, record_text(seen_[index], key));
      const auto presence = members.find("");
      const bool gone = presence != members.end() &&
                        presence->second.value.view() == truth_view::member_value(held, "") &&
                        record_text(seen_[index], key) == kAbsent;
      for (const auto& [path, last] : members) {
        const std::string_view value = truth_view::member_value(held, path);
        if (value == last.value.view()) continue;
        // The members of a deleted record went with it ("fixed case: an item
        // purged on two devices, restored on a third in between", "fixed case:
        // a folder deleted while another device files in it").
        if (!path.empty() && gone) continue;
        // A tag an item carries is registered again by the operations that write the item:
        // a user's answer that dropped it from the known tags cannot keep it away ("fixed
        // case: a second copy's deletion of a tag, answered for the item and against the
        // known tags").
        if (key == kSettingsKey && path.starts_with("knownTags[") && carried_tag(seen_[index], path)) continue;
        if (++lost > kLostLinesShown) continue;
        lines.push_back("lost: " + label_ + ": record " + key + " member \"" + path + "\": " + describe(&last.change) +
                        " is not on device " + devices_[index].name + ", which holds " +
                        describe(truth_.change_of(key, path, value)));
      }
    }
  }
  if (lost > kLostLinesShown) {
    lines.push_back("lost: " + label_ + ": " + std::to_string(lost - kLostLinesShown) +
                    " more members not as last changed");
  }
  for (std::size_t index = 0; index < devices_.size(); ++index) {
    check_tree(
        seen_[index], label_ + ": device " + devices_[index].name,
        [&](const std::string& key, std::string_view value) {
          const auto record = expected.find(key);
          if (record == expected.end()) return false;
          const auto member = record->second.find("folderId");
          return member != record->second.end() && member->second.value == value &&
                 member->second.change.operation == "item.restoreVersion";
        },
        lines);
  }
}

}  // namespace tolvane::sync_simulation
