// The simulation's truth held against what the devices hold, member by
// member: every member a device reads must hold a value some change made (or
// the merge's repair of the folder tree), every question the host asks is
// judged, and after the quiet phase every device must hold every member's
// last change, in a folder tree without loops and without references to
// folders that are gone.
#include <algorithm>
#include <set>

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
  const Members members = split_members(key, record_text(records, key));
  const std::string_view value = member_value(members, path);
  if (value == kNoValue) return {};
  const auto parsed = parse_json_value(value);
  return parsed && parsed->as_string() ? std::string(parsed->as_string()->view()) : std::string();
}

// A line for each loop of folders and each reference to a folder that is gone.
void check_tree(const Records& records, const std::string& where, std::vector<std::string>& lines) {
  for (const auto& [key, text] : records) {
    if (text == kAbsent) continue;
    const bool folder = key.starts_with("folder:");
    if (!folder && !key.starts_with("item:")) continue;
    std::string at = reference(records, key, folder ? "parentId" : "folderId");
    if (at.empty()) continue;
    if (record_text(records, folder_key(at)) == kAbsent) {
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

// The later of the changes that gave the members of one side of a record
// the values in which it differs from the other side (of the members no
// operation writes only, when `unwritable_only`).
std::uint64_t latest_change(const Truth& truth, const std::string& label, std::string_view key, const Members& side,
                            const Members& other, bool unwritable_only) {
  std::uint64_t latest = 0;
  std::set<std::string, std::less<>> paths;
  for (const auto& entry : side) paths.insert(entry.first);
  for (const auto& entry : other) paths.insert(entry.first);
  const bool gone = member_value(side, "") == kGone;
  for (const std::string& path : paths) {
    const std::string_view value = member_value(side, path);
    // A deleted record's side holds only its deletion.
    if (value == member_value(other, path) || (gone && !path.empty())) continue;
    // Of the members no operation writes, only values the host cannot write
    // onto the other side are weighed.
    if (unwritable_only &&
        (!host_cannot_write(key, path) || host_can_write(key, path, member_value(other, path), value)))
      continue;
    const Change* change = truth.change_of(key, path, value);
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
    if (member_value(split_members(key, text.view()), tag_member) != kNoValue) return true;
  }
  return false;
}

// Counts a question by why it was asked: true for one asked in an exchange
// with the store, which must be about a member both sides changed.
bool count_question(Tally& tally, AskedBecause because) {
  if (because == AskedBecause::second_copy) {
    ++tally.copy_questions;
    return false;
  }
  if (because == AskedBecause::unwritable_both) {
    ++tally.unwritable_questions;
    return false;
  }
  if (because == AskedBecause::value_cannot_tell) {
    ++tally.cannot_tell;
    return false;
  }
  ++tally.questions;
  return true;
}

}  // namespace

void World::refresh(std::size_t index, bool after_merge) {
  Device& device = devices_.at(index);
  Records now = read_records(library_, device.handle.view());
  const std::size_t store = file_digest(store_->current().text);
  const std::size_t base = file_digest(device.session_base.empty() ? device.disk.base : device.session_base);
  const auto stored = file_records_.find(store);
  const bool merged = base == store && stored != file_records_.end() && stored->second != now;
  truth_.note_held(device.name, seen_.at(index), now, store, base, merged, after_merge);

  seen_.at(index) = std::move(now);
  tally_.folder_loops = truth_.folder_loops();
  tally_.escaped_reverts = truth_.escaped_reverts();
  for (const auto& [key, text] : seen_.at(index)) {
    for (const auto& [path, value] : split_members(key, text.view())) {
      if (truth_.change_of(key, path, value.view()) == nullptr) {
        throw Fault(label_ + ": device " + device.name + " holds a value of " + key + " member \"" + path +
                    "\" that no change made");
      }
    }
  }
}

bool World::ask_member(const MemberQuestion& question) {
  const std::string_view key = question.record;
  if (question.member.empty()) {
    // About the record as a whole: a deletion against an edit, or members
    // no operation writes changed on both sides. The user keeps the side
    // that holds the later change.
    const Members local = split_members(key, question.local);
    const Members remote = split_members(key, question.remote);
    const Members base = split_members(key, question.base);
    if (count_question(tally_, question.because)) {
      if (local == base || remote == base) {
        ++tally_.one_sided;
        over_asked_.push_back("over-asked: " + label_ + ": device " + std::string(question.device) + " asked about " +
                              std::string(key) + ", which only one side changed");
      }
    }
    // Asked about members no operation writes, the user weighs those only:
    // the host writes the other side's writable members on top.
    const bool unwritable = question.because == AskedBecause::unwritable_both;
    const bool keep_local = latest_change(truth_, label_, key, local, remote, unwritable) >
                            latest_change(truth_, label_, key, remote, local, unwritable);
    const Members& dropped = keep_local ? remote : local;
    const Members& kept = keep_local ? local : remote;
    if (member_value(dropped, "") == kGone) {
      truth_.deletion_answered_against(key, kept, question.device);
      return keep_local;
    }
    std::set<std::string, std::less<>> paths;
    for (const auto& entry : local) paths.insert(entry.first);
    for (const auto& entry : remote) paths.insert(entry.first);
    const bool kept_gone = member_value(kept, "") == kGone;
    for (const std::string& path : paths) {
      if (unwritable && !host_cannot_write(key, path)) continue;
      // A value the dropped side lacks was taken away by a change too.
      const std::string_view value = member_value(dropped, path);
      // Only the dropped side changed it, and the host writes that (a passkey deleted, say).
      if (unwritable && member_value(kept, path) == member_value(base, path) &&
          host_can_write(key, path, member_value(kept, path), value))
        continue;
      if (value == member_value(kept, path)) continue;
      truth_.answered_against(key, path, value, member_value(kept, path), question.device, kept_gone);
      // The members no operation writes come from the side kept only.
      if (unwritable) truth_.note_answer(std::string(key), path, member_value(kept, path), question.device);
    }
    return keep_local;
  }
  const std::string path(question.member);
  const Change* local = truth_.change_of(key, path, question.local);
  const Change* remote = truth_.change_of(key, path, question.remote);
  if (local == nullptr || remote == nullptr) {
    throw Fault(label_ + ": a question about " + std::string(key) + " member \"" + path +
                "\" shows a value no change made");
  }
  // A value cannot tell only where the device's user replaced the other
  // side's value with a change of their own.
  if (question.because == AskedBecause::value_cannot_tell &&
      !truth_.replaced_on(question.device, key, path, question.remote) &&
      !truth_.replaced_on(question.device, key, path, question.local)) {
    ++tally_.one_sided;
    over_asked_.push_back("over-asked: " + label_ + ": device " + std::string(question.device) + " asked about " +
                          std::string(key) + " member \"" + path +
                          "\" as a value that cannot tell, which its user never replaced");
  }
  if (count_question(tally_, question.because)) {
    // Only one side changed the member since the two last agreed when one
    // side still holds the base's value. One device's two values, the one
    // made from the other, where neither is the base's, reach the two sides
    // only through a second copy: such a question is counted with the copies.
    const std::string_view base = question.base;
    const bool one_sided = question.local == base || question.remote == base;
    const bool one_device =
        local->device == remote->device && (truth_.made_from(key, path, question.local, question.remote) ||
                                            truth_.made_from(key, path, question.remote, question.local));
    if (!one_sided && one_device) {
      --tally_.questions;
      ++tally_.copy_questions;
      const bool keep_later_local = local->number > remote->number;
      truth_.answered_against(key, path, keep_later_local ? question.remote : question.local,
                              keep_later_local ? question.local : question.remote, question.device);
      return keep_later_local;
    }
    if (one_sided) {
      ++tally_.one_sided;
      over_asked_.push_back("over-asked: " + label_ + ": device " + std::string(question.device) + " asked about " +
                            std::string(key) + " member \"" + path +
                            "\", which only one side changed: " + describe(local) + " against " + describe(remote));
    }
  }
  // The simulated user keeps the later change of the member.
  const bool keep_local = local->number > remote->number;
  truth_.answered_against(key, path, keep_local ? question.remote : question.local,
                          keep_local ? question.local : question.remote, question.device);
  if (question.because == AskedBecause::unwritable_both) {
    truth_.note_answer(std::string(key), path, keep_local ? question.local : question.remote, question.device);
  }
  return keep_local;
}

bool World::ask(const Question& question) {
  // The retired recipes ask about a record as a whole: only one side changed
  // it when the other still holds it as the device's base, as the simulation
  // recorded that file.
  const Members local = split_members(question.record, question.local);
  const Members remote = split_members(question.record, question.remote);
  if (question.about_copy) {
    ++tally_.copy_questions;
  } else {
    ++tally_.questions;
    const SecureString& base =
        question.device.session_base.empty() ? question.device.disk.base : question.device.session_base;
    if (const auto file = file_records_.find(file_digest(base)); file != file_records_.end()) {
      const Members at_base = split_members(question.record, record_text(file->second, question.record));
      if (local == at_base || remote == at_base) {
        ++tally_.one_sided;
        over_asked_.push_back("over-asked: " + label_ + ": device " + question.device.name + " asked about " +
                              std::string(question.record) + ", which only one side changed");
      }
    }
  }
  return latest_change(truth_, label_, question.record, local, remote, false) >
         latest_change(truth_, label_, question.record, remote, local, false);
}

void World::check_truth(std::vector<std::string>& lines) const {
  std::size_t lost = 0;
  for (const auto& [key, members] : truth_.expected()) {
    for (std::size_t index = 0; index < devices_.size(); ++index) {
      const Members held = split_members(key, record_text(seen_[index], key));
      const auto presence = members.find("");
      const bool gone = presence != members.end() && presence->second.value.view() == member_value(held, "") &&
                        record_text(seen_[index], key) == kAbsent;
      for (const auto& [path, last] : members) {
        const std::string_view value = member_value(held, path);
        if (value == last.value.view()) continue;
        // The members of a deleted record went with it.
        if (!path.empty() && gone) continue;
        // A tag an item carries is registered again by the operations that write the item.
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
    check_tree(seen_[index], label_ + ": device " + devices_[index].name, lines);
  }
}

}  // namespace tolvane::sync_simulation
