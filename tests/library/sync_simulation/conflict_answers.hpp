#pragma once
// How the documented host answers the conflicts of a review: each conflicted
// record read in three sessions (the session, the other file, the base both
// last agreed on) and decided member by member, the user asked only about a
// member both sides changed; the side answered in sync.resolve is the one
// that holds what a host cannot write, and the other side's members are
// written afterwards with the operations that write them.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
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
  value_cannot_tell,      // the other side holds a value the journal holds: this device's own, come
                          // back, or the same value made again elsewhere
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
  // The record's texts, both versions the user is shown.
  std::string_view local_record;
  std::string_view remote_record;
};

// The user's answer: true keeps the session's value.
using AskMember = std::function<bool(const MemberQuestion&)>;

// A device's journal of its user's own changes since the base, kept with the
// pair {own file, base}: for each member its user changed, the values those
// changes replaced that had left the session (were in a file the device
// stored). Such a value met again on the other side may be the device's own
// superseded edit, come back through a second copy or the store, or the same
// value made again by another device: no text tells which, and the user is
// asked.
class Journal {
 public:
  // The user changed member `path` of record `key`, which held `before`.
  void note(std::string_view key, std::string_view path, std::string_view before);
  // The device stored its session's file: every value now in it has left the session.
  void mark_stored() { fresh_.clear(); }
  // Whether the user replaced `value` of the member, after it left the session.
  bool replaced(std::string_view key, std::string_view path, std::string_view value) const;
  bool empty() const noexcept { return replaced_.empty(); }
  void clear() noexcept { *this = Journal(); }
  // The records the journal names.
  std::vector<std::string> keys() const;
  // The base moved on: keeps the members of record `key` in which the
  // session differs from the new base, and, given the record as the session
  // held it `before` the merge, those the user changed to the value the new
  // base holds too: the same change made on both sides is still the user's.
  void keep_differing(std::string_view key, const Members& session, const Members& base,
                      const Members* before = nullptr);
  // What the device stores of it (the values, without what is in memory only).
  Journal stored() const;
  // The user's answer replaced the session's `value` of the member with the
  // other side's: a change of the user's, as an edit is.
  void note_answered(std::string_view key, std::string_view path, std::string_view value);
  // Adds the values `other` holds.
  void add(const Journal& other);

 private:
  std::map<std::string, std::map<std::string, std::vector<SecureString>, std::less<>>, std::less<>> replaced_;
  // Members whose value the user made since the device last stored its file.
  std::map<std::string, std::map<std::string, bool, std::less<>>, std::less<>> fresh_;
};

// Whether a store's file written after the base, before the other file,
// held member `path` of record `key` at another value than `value`.
using HeldBetween = std::function<bool(std::string_view key, std::string_view path, std::string_view value)>;
// Whether such a file held record `key` otherwise than `members` (its
// presence included).
using RecordHeldBetween = std::function<bool(std::string_view key, const Members& members)>;
// Whether the device's user, in a merge the host died in before storing it,
// answered member `path` of record `key` by dropping `value` for the other
// side's (not about a second copy).
using AnsweredAway = std::function<bool(std::string_view key, std::string_view path, std::string_view value)>;

// The open sessions a host reads a conflicted record in.
struct ThreeSessions {
  std::string_view session;
  std::string_view other;
  std::string_view base;
  // Empty where the host cannot read the files in between.
  HeldBetween held_between{};
  RecordHeldBetween record_held_between{};
  AnsweredAway answered_away{};
};

class ConflictAnswers {
 public:
  // An attachment of the side not answered, to add to the merged item.
  struct Carried {
    SecureString identity;  // attachment_identity()
    std::string name;
    std::string mime_type;
    SecureString bytes_base64;
  };
  // Reads every conflicted record of `review` (sync.review of the session
  // against the other file) in the three sessions and decides it; asks
  // through `ask`. `second_copy`: the other file is a copy outside the
  // store's chain, never ahead of the base. `journal`: the device's journal,
  // of the session's side, or of the other file's when `journal_of_other`
  // (a revoked device merging its own file into a new session).
  static ConflictAnswers decide(Library& library, const ThreeSessions& sessions, const JsonValue& review,
                                bool second_copy, std::string_view device, const AskMember& ask, const Journal& journal,
                                bool journal_of_other);

  // resolution.recordChoices for sync.resolve.
  JsonValue record_choices() const;
  // After the resolve: writes into the session the members kept from the side
  // not answered, and puts back into a folder kept against its deletion the
  // items that deletion took out of it. True when it changed the session
  // (the host seals again). `carried`: counts the attachments added from the
  // side not answered.
  bool write_members(Library& library, std::string_view session, std::uint64_t& carried) const;
  // The session's values the user's answers replaced with the other side's
  // (in an exchange with the store; none for a second copy).
  const Journal& answered() const noexcept { return answered_; }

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
    // A folder the merge keeps against its deletion on one side: by this
    // user's answer, or brought back from the other file, where another
    // user's answer kept it.
    bool kept_over_deletion = false;
    // Of those, one the session lacks, as its base does, brought back from
    // the other file without a question: only the items the session's side
    // alone holds taken out of it go back.
    bool brought_back = false;
    // An item or folder kept from a second copy against the session's
    // deletion: it comes in as the copy's revision, which other devices may
    // hold revisions made over, and is sealed anew in the session.
    bool sealed_anew = false;
    // Of those, one the session holds where the other file and the base
    // lack it, kept here by an answer not yet delivered: only the items the
    // other side alone holds taken out of it go back.
    bool held_here = false;
    // Of a folder held here, the items the other file alone holds (the
    // session and the base lack them) in no folder, taken out of it by its
    // deletion as their history tells: they go back too.
    std::vector<std::string> arrived_out;
    // An item whose history, on the session's side only, tells that a
    // folder's deletion took it out: that folder.
    std::string own_removal;
    // The same, on the other side only.
    std::string other_removal;
    // An item whose `folderId` is written from the side not answered, or
    // that both sides hold in no folder as the base does on the answered
    // side, which the deletion of this folder took out of it on that side
    // (a second copy's, by an entry the base's item lacks).
    std::string removed_from;
    // The user answered which folder this item is in: no folder kept
    // against its deletion takes it back.
    bool folder_asked = false;
    std::vector<Carried> carried;
  };
  // The knownTags members of the tags the items carry out of the trash once
  // the resolve and the answers decided so far leave them: an item the review
  // lists as the answers leave it, any other as the side whose line sealed it
  // since.
  std::set<std::string, std::less<>> tags_on_merged_items(Library& library, const ThreeSessions& sessions) const;
  // The attachments of item `key` (as `text`, in `session`) that the
  // members `written` add to the other side, with their bytes.
  static std::vector<Carried> carried_attachments(Library& library, std::string_view session, std::string_view key,
                                                  std::string_view text, const std::vector<std::string>& written);

  std::vector<Decided> decided_;
  Journal answered_;
};

}  // namespace tolvane::sync_simulation
