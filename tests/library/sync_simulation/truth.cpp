#include "truth.hpp"

#include <set>

namespace tolvane::sync_simulation {

void Truth::note(const std::string& key, std::string_view text, const Change& change) {
  // Two changes can leave a record alike (within one clock tick); the later one counts.
  states_[key].insert_or_assign(SecureString(text), change);
  last_.insert_or_assign(key, Last{SecureString(text), change});
}

void Truth::start(const Records& records) {
  for (const auto& [key, text] : records) note(key, text.view(), Change{0, "start", "vault"});
}

std::vector<std::string> Truth::record(const Records& before, const Records& after, std::string_view device,
                                       std::string_view operation) {
  std::set<std::string, std::less<>> keys;
  for (const auto& entry : before) keys.insert(entry.first);
  for (const auto& entry : after) keys.insert(entry.first);
  std::vector<std::string> changed;
  for (const std::string& key : keys) {
    const std::string_view now = record_text(after, key);
    if (now == record_text(before, key)) continue;
    note(key, now, Change{next_number_, std::string(device), std::string(operation)});
    changed.push_back(key);
  }
  if (!changed.empty()) ++next_number_;
  return changed;
}

void Truth::record_made(const std::vector<std::pair<std::string, std::string_view>>& made, std::string_view device,
                        std::string_view operation) {
  if (made.empty()) return;
  for (const auto& [key, text] : made)
    note(key, text, Change{next_number_, std::string(device), std::string(operation)});
  ++next_number_;
}

std::vector<std::string_view> Truth::states_of(std::string_view key) const {
  std::vector<std::string_view> texts;
  if (const auto states = states_.find(key); states != states_.end()) {
    for (const auto& entry : states->second) texts.push_back(entry.first.view());
  }
  return texts;
}

const Change* Truth::change_of(std::string_view key, std::string_view text) const {
  const auto states = states_.find(key);
  if (states == states_.end()) return nullptr;
  const auto found = states->second.find(text);
  return found == states->second.end() ? nullptr : &found->second;
}

}  // namespace tolvane::sync_simulation
