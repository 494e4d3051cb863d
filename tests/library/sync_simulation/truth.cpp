#include "truth.hpp"

#include <algorithm>

#include "support/json/json_reader.hpp"

namespace tolvane::sync_simulation {
namespace {

constexpr std::string_view kFolderPrefix = "folder:";
constexpr std::string_view kItemPrefix = "item:";

// The folder id a member value names (a JSON text), or empty.
std::string named_folder(std::string_view value) {
  if (value == kNoValue) return {};
  const auto parsed = parse_json_value(value);
  const SecureString* id = parsed ? parsed->as_string() : nullptr;
  return id == nullptr ? std::string() : std::string(id->view());
}

}  // namespace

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
  notes_[key][path].push_back(Note{SecureString(value), change, parent, std::move(parents)});
  last_[key].insert_or_assign(path, Last{SecureString(value), change, {}});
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
    if (key.starts_with(kFolderPrefix)) folder_texts_[key].insert(text.clone());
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

bool Truth::made_text(std::string_view key, std::string_view text) const {
  const auto found = folder_texts_.find(key);
  return found != folder_texts_.end() && found->second.contains(text);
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
    if (key.starts_with(kFolderPrefix) && now != kAbsent) folder_texts_[key].insert(SecureString(now));
    if (now == kAbsent) {
      // A deletion: the members keep their last values, for a later edit
      // that puts the record back.
      const Change* replaced = change_of(key, "", last_value(key, ""));
      note(key, "", kGone, change, replaced == nullptr ? 0 : replaced->number, held_by(device, key, "", kHeld));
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
  return changed;
}

bool Truth::on_loop(std::string_view folder_id) const {
  std::string at(folder_id);
  for (std::size_t steps = 0; steps <= last_.size(); ++steps) {
    at = named_folder(last_value(std::string(kFolderPrefix) + at, "parentId"));
    if (at.empty() || last_value(std::string(kFolderPrefix) + at, "") == kGone) return false;
    if (at == folder_id) return true;
  }
  return false;
}

void Truth::repair(const std::string& key, const std::string& path) {
  const Change change{next_number_++, "merge", "folder tree repair"};
  ++not_by_users_;
  const Change* replaced = change_of(key, path, last_value(key, path));
  note(key, path, kNoValue, change, replaced == nullptr ? 0 : replaced->number);
}

void Truth::note_answer(const std::string& key, const std::string& path, std::string_view value,
                        std::string_view device) {
  if (last_value(key, path) == value) return;
  const Change change{next_number_++, std::string(device), "the user's answer"};
  ++not_by_users_;
  const Change* kept = change_of(key, path, value);
  note(key, path, value, change, kept == nullptr ? 0 : kept->number);
}

void Truth::note_tree_repairs(const Records& held) {
  for (const auto& [key, text] : held) {
    if (text == kAbsent) continue;
    const bool folder = key.starts_with(kFolderPrefix);
    if (!folder && !key.starts_with(kItemPrefix)) continue;
    const std::string path = folder ? "parentId" : "folderId";
    const std::string named = named_folder(last_value(key, path));
    if (named.empty()) continue;
    const Members members = split_members(key, text.view());
    if (member_value(members, path) != kNoValue) continue;
    const std::string folder_key = std::string(kFolderPrefix) + named;
    if (notes_.contains(folder_key) && expected_member(folder_key, "").value == kGone) {
      // The folder it named is deleted: it goes to the top, or into no folder.
      repair(key, path);
      continue;
    }
    if (!folder || made_text(key, text.view())) continue;
    const std::string id = key.substr(kFolderPrefix.size());
    if (!on_loop(id)) continue;
    // Every folder of the loop goes to the top.
    std::vector<std::string> loop{id};
    for (std::string at = named; at != id; at = named_folder(last_value(std::string(kFolderPrefix) + at, "parentId"))) {
      loop.push_back(at);
    }
    for (const std::string& member : loop) repair(std::string(kFolderPrefix) + member, "parentId");
    ++folder_loops_;
  }
}

Truth::Numbers Truth::held_by(std::string_view device, const std::string& key, const std::string& path,
                              std::string_view value) const {
  if (const auto held = held_.find(device); held != held_.end()) {
    if (const auto record = held->second.find(key); record != held->second.end()) {
      if (const auto member = record->second.find(path); member != record->second.end()) {
        if (member->second.value == value) return member->second.numbers;
      }
    }
  }
  const Change* made = change_of(key, path, value);
  return made == nullptr ? Numbers{} : Numbers{made->number};
}

void Truth::note_held(std::string_view device, const Records& before, const Records& now, std::size_t store) {
  const auto file = written_.find(store);
  Held& held = held_[std::string(device)];
  for (const auto& [key, text] : now) {
    const std::string_view was = record_text(before, key);
    const Members old_members = split_members(key, was);
    for (const auto& [path, value] : split_members(key, text.view())) {
      Numbers numbers;
      // Its own value kept, or the store's taken: the changes either stood for.
      if (member_value(old_members, path) == value.view()) numbers = held_by(device, key, path, value.view());
      if (file != written_.end()) {
        if (const auto record = file->second.find(key); record != file->second.end()) {
          if (const auto member = record->second.find(path);
              member != record->second.end() && member->second.value == value.view()) {
            numbers.insert(member->second.numbers.begin(), member->second.numbers.end());
          }
        }
      }
      if (numbers.empty()) {
        const Change* made = change_of(key, path, value.view());
        if (made != nullptr) numbers.insert(made->number);
      }
      held[key].insert_or_assign(path, HeldValue{value.clone(), std::move(numbers)});
    }
  }
}

void Truth::note_file(std::size_t digest, std::string_view device, const Records& records) {
  Held file;
  for (const auto& [key, text] : records) {
    for (const auto& [path, value] : split_members(key, text.view())) {
      file[key].emplace(path, HeldValue{value.clone(), held_by(device, key, path, value.view())});
    }
  }
  written_.insert_or_assign(digest, std::move(file));
}

void Truth::answered_against(std::string_view key, std::string_view path, std::string_view value) {
  const auto record = notes_.find(key);
  if (record == notes_.end()) return;
  const auto member = record->second.find(path);
  if (member == record->second.end()) return;
  for (const Note& note : member->second) {
    if (note.value == value) answered_against_[std::string(key)][std::string(path)].insert(note.change.number);
  }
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
  const auto last_of = [](const Note* note) { return Last{note->value.clone(), note->change, {}}; };
  if (heads.empty()) return last_of(&notes.back());
  if (heads.size() == 1) return last_of(heads.front());
  const auto ancestors = [&](const Note* head) {
    Numbers found{head->change.number};
    std::vector<std::uint64_t> open(head->parents.begin(), head->parents.end());
    while (!open.empty()) {
      const std::uint64_t at = open.back();
      open.pop_back();
      if (!found.insert(at).second) continue;
      for (const Note& note : notes) {
        if (note.change.number == at) open.insert(open.end(), note.parents.begin(), note.parents.end());
      }
    }
    return found;
  };
  std::vector<Numbers> lines;
  for (const Note* head : heads) lines.push_back(ancestors(head));
  const auto fork_of = [&](std::size_t a, std::size_t b) {
    std::uint64_t fork = 0;
    for (const std::uint64_t number : lines[a]) {
      if (lines[b].contains(number)) fork = std::max(fork, number);
    }
    return fork;
  };
  // Whether head `a` holds the value of its fork with head `b`.
  const auto back_at_fork = [&](std::size_t a, std::size_t b) {
    return heads[a]->value == value_at(key, path, fork_of(a, b));
  };
  // Whether a change on head `a`'s line since its fork with `b` made `b`'s value.
  const auto held_since_fork = [&](std::size_t a, std::size_t b) {
    const std::uint64_t fork = fork_of(a, b);
    for (const std::uint64_t number : lines[a]) {
      if (number > fork && value_at(key, path, number) == heads[b]->value.view()) return true;
    }
    return false;
  };
  const Note* truth = nullptr;
  std::vector<const Note*> alike;
  for (std::size_t a = 0; a < heads.size(); ++a) {
    bool gives_way = false;
    bool indistinct = false;
    for (std::size_t b = 0; b < heads.size() && !gives_way; ++b) {
      gives_way = b != a && back_at_fork(a, b) && !back_at_fork(b, a);
      indistinct = gives_way && held_since_fork(a, b);
    }
    if (indistinct) alike.push_back(heads[a]);
    if (!gives_way && (truth == nullptr || heads[a]->change.number > truth->change.number)) truth = heads[a];
  }
  Last expected = last_of(truth != nullptr ? truth : heads.back());
  for (const Note* note : alike) expected.either.push_back(note->value.clone());
  return expected;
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
