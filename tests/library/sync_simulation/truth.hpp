#pragma once
// The simulation's own record of what happened, member by member: every
// change a simulated user made, numbered in the order the simulation made
// them, and for each member of each record (members.hpp) every value a
// change gave it and the value it replaced. A member's truth is the value of
// its last change; a value no change made is a fault of its own, but for the
// merge's repair of the folder tree, which the truth records as a change the
// merge makes.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "members.hpp"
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
  // Numbers every member whose value differs between `before` and `after`
  // as one change of `device`'s; the keys of the records it changed.
  std::vector<std::string> record(const Records& before, const Records& after, std::string_view device,
                                  std::string_view operation);
  // The change that left member `path` of `key` holding `value`, or null.
  const Change* change_of(std::string_view key, std::string_view path, std::string_view value) const;
  // Whether `later` was made, through changes each made on the value before
  // it, from `earlier`: a change of one side that builds on the other's.
  bool made_from(std::string_view key, std::string_view path, std::string_view later, std::string_view earlier) const;
  // Whether some change left folder `key` with exactly this text.
  bool made_text(std::string_view key, std::string_view text) const;

  // Records a device's records where they hold the merge's repair of the
  // folder tree: an item unfiled from, or a folder lifted out of, a folder the
  // truth holds deleted, and the folders of a loop of parents lifted to the top.
  void note_tree_repairs(const Records& held);

  // A user's answer that keeps `value` for a member where the other side's
  // value is dropped: members no operation writes, kept from one side only.
  void note_answer(const std::string& key, const std::string& path, std::string_view value, std::string_view device);

  struct Last {
    SecureString value;
    Change change;
  };
  using LastMembers = std::map<std::string, Last, std::less<>>;
  // Every record's members at their last change.
  const std::map<std::string, LastMembers, std::less<>>& last() const noexcept { return last_; }
  // The changes users made (the merge's repairs and the users' answers aside).
  std::uint64_t changes() const noexcept { return next_number_ - 1 - not_by_users_; }
  // Loops of folders the merge broke.
  std::uint64_t folder_loops() const noexcept { return folder_loops_; }

 private:
  struct Note {
    SecureString value;
    Change change;
    std::uint64_t parent = 0;  // the change that made the value this one replaced
  };
  const Note* note_of(std::string_view key, std::string_view path, std::string_view value) const;
  void note(const std::string& key, const std::string& path, std::string_view value, const Change& change,
            std::uint64_t parent);
  std::string_view last_value(std::string_view key, std::string_view path) const;
  bool on_loop(std::string_view folder_id) const;
  void repair(const std::string& key, const std::string& path);

  std::map<std::string, std::map<std::string, std::vector<Note>, std::less<>>, std::less<>> notes_;
  std::map<std::string, LastMembers, std::less<>> last_;
  std::map<std::string, std::set<SecureString, std::less<>>, std::less<>> folder_texts_;
  std::uint64_t next_number_ = 1;
  std::uint64_t folder_loops_ = 0;
  std::uint64_t not_by_users_ = 0;
};

}  // namespace tolvane::sync_simulation
