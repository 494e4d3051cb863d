#pragma once
// How the documented host answers the conflicts of a review: each conflicted
// record read in three sessions (the session, the other file, the base both
// last agreed on) and decided member by member, the user asked only about a
// member both sides changed; the side answered in sync.resolve is the one
// that holds what a host cannot write, and the other side's members are
// written afterwards with the operations that write them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "library_calls.hpp"
#include "members.hpp"

namespace tolvane::sync_simulation {

// Why the host asks.
enum class AskedBecause : std::uint8_t {
  both_changed,           // both sides changed the member to different values
  edit_against_deletion,  // one side deleted the record, the other changed it (member "")
  second_copy,            // a second copy holds a value neither the base nor the session holds
  unwritable_both,        // both sides changed members no operation writes (member "" names the record)
};

// A question to the user about one member of one record.
struct MemberQuestion {
  std::string_view device;
  std::string_view record;  // the record's key (records.hpp)
  std::string_view member;  // the member's path (members.hpp); "" the record as a whole
  std::string_view local;   // the member's value in the session, or kNoValue
  std::string_view remote;  // in the other file
  std::string_view base;    // in the base
  AskedBecause because;
};

// The user's answer: true keeps the session's value.
using AskMember = std::function<bool(const MemberQuestion&)>;

// The open sessions a host reads a conflicted record in.
struct ThreeSessions {
  std::string_view session;
  std::string_view other;
  std::string_view base;
};

class ConflictAnswers {
 public:
  // Reads every conflicted record of `review` (sync.review of the session
  // against the other file) in the three sessions and decides it; asks
  // through `ask`. `second_copy`: the other file is a copy outside the
  // store's chain, never ahead of the base.
  static ConflictAnswers decide(Library& library, const ThreeSessions& sessions, const JsonValue& review,
                                bool second_copy, std::string_view device, const AskMember& ask);

  // resolution.recordChoices for sync.resolve.
  JsonValue record_choices() const;
  // After the resolve: writes into the session the members kept from the side
  // not answered. True when it changed the session (the host seals again).
  bool write_members(Library& library, std::string_view session) const;

 private:
  struct Decided {
    std::string conflict_id;
    std::string key;
    bool keep_local = false;  // the side answered in sync.resolve
    // The record as the merge of members leaves it, when it differs from
    // the side answered.
    bool write_after = false;
    SecureString merged;
    SecureString answered;
  };
  std::vector<Decided> decided_;
};

}  // namespace tolvane::sync_simulation
