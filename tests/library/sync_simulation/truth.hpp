#pragma once
// The simulation's own record of what happened: every change a simulated
// user made, numbered in the order the simulation made them, and for each
// record the text each change left it with. A record's truth is the text of
// its last change; a text no change made is a fault of its own.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records.hpp"

namespace tolvane::sync_simulation {

struct Change {
  std::uint64_t number = 0;  // 0: the starting vault
  std::string device;
  std::string operation;
};

class Truth {
 public:
  // The starting vault's records, change 0.
  void start(const Records& records);
  // Numbers every record whose text differs between `before` and `after`
  // as a change of `device`'s; the keys of those records.
  std::vector<std::string> record(const Records& before, const Records& after, std::string_view device,
                                  std::string_view operation);
  // Numbers the states in `made` (keys and texts that no change made) as one
  // change of `device`'s: what a sync.resolve writes of its own.
  void record_made(const std::vector<std::pair<std::string, std::string_view>>& made, std::string_view device,
                   std::string_view operation);
  // The change that left `key` as `text`, or null.
  const Change* change_of(std::string_view key, std::string_view text) const;
  // Every text a change left `key` with.
  std::vector<std::string_view> states_of(std::string_view key) const;
  // Every record's last text and change.
  struct Last {
    SecureString text;
    Change change;
  };
  const std::map<std::string, Last, std::less<>>& last() const noexcept { return last_; }
  std::uint64_t changes() const noexcept { return next_number_ - 1; }

 private:
  void note(const std::string& key, std::string_view text, const Change& change);

  std::map<std::string, std::map<SecureString, Change, std::less<>>, std::less<>> states_;
  std::map<std::string, Last, std::less<>> last_;
  std::uint64_t next_number_ = 1;
};

}  // namespace tolvane::sync_simulation
