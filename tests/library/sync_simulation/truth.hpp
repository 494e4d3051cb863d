#pragma once
// The simulation's own record of what happened, member by member: every
// change a simulated user made, numbered in the order the simulation made
// them, and for each member of each record (truth_members.hpp) every value a
// change gave it and the changes it was made over: the changes whose value
// the device held then (its own, or ones it took from the store's file,
// followed through every file a device wrote). A value no change made is a
// fault of its own, but for the merge's repair of the folder tree and a tag
// the library registers again for an item the merge kept carrying it, which
// the truth records as changes the merge makes.
//
// A member's truth is its last change, with one exception, the mirror of a
// revert: a device that changes a member and back (b -> x -> b), while
// another, which never saw that change back, changes it to y, made no net
// change since the two diverged, and y is the truth even when the change
// back is the later one. No host can see such a change back in the texts
// (the store's value is its base's), and none of its users asked for y to
// go. Formally: the changes no later change was made over, nor a user's
// answer decided against, are the heads; a head whose value is the value at
// its fork with another head (their latest common change), where that other
// head's is not, gives way to it (but for the shape below, and but where the
// other head is an earlier change of the user of its own device, or of the
// device of a change it was made over, who made it and then that one,
// whatever the device lost between); of the heads left, the last one is
// the truth. A head's line holds, beside the changes it was made over,
// those a user's answer dropped for the head's own value: a head taken
// back to a value an answer dropped is back at its fork with the value
// kept. So does the line of a change the answering device's user
// made after the answer, over the value kept: a device that changed the
// dropped value and back is back at its fork with that change.
//
// A tag's metadata set on one device while another, which never saw that
// change, renamed the tag: the user's change is the metadata value, and the
// rename moved the tag, so the truth expects the value under the new name
// and none under the old, a change the merge makes over both. What that
// device then makes of the value under the old name goes across as well,
// its removal included, and so does a value its user's answer makes again
// from a second copy; a user's answer that drops the value drops it under
// the new name too, and one that drops what a file that took the value
// away under the old name shows under the new one drops that removal's
// carrying there. One that drops what a file holds under the old name,
// which the merge carried to the device's own new name, drops it under the
// tag's other new names too, where no device holds it (a merge that meets
// both renames moves nothing). A device saw a rename when what it holds of
// the old or the new name's knownTags entry was made over the rename. The
// value goes across only where the tag it was set on is the one renamed:
// the name's knownTags entry or an item's tag of that name, as the device
// holds them, stands for a change that put the name in the vault that the
// rename was made over too (two devices may each put one name on items of
// their own).
// A value set under the old name after a rename on a device whose base
// lists the old name nowhere (it registered the name anew after its deletion
// reached the store) stays there: no id and no item tells that device's
// merge the rename.
// A merge that carries such a value across a rename by itself, from a side
// that still held it under the old name (not one that takes from the store's
// file the value the rename itself moved, made over the side's), makes that
// carrying: it stands over what the truth withdrew as a value no host would
// show under the new name, and the value is then not expected under another
// new name of the tag that no device showed it under (a merge that meets a
// tag renamed on both sides moves nothing).
// A rename does not carry by itself a value that no file holds yet, set on
// devices whose bases list the old name nowhere (the tag reached the store
// in another device's merge of a second copy): their merges meet the rename
// as two tags new to the base. Nor one that every file and device holding it
// holds in a record of the old name of another id than the one renamed (the
// name registered anew): a merge reads that record as another tag.
// A tag merged into one that a device had not heard of reads, to that
// device, as a rename (no text tells the two apart), of the name it knows the
// source by, before renames it has not heard of either: its merge that
// carries a value from the source's name to the target's makes that
// carrying, and the value's removal under the source's name, also where the
// user's answer made the target's value otherwise. Where the answer kept the
// value it carried there, the device's value stands for both.
// So does a tag deleted on one side that the other still knows, where every
// item that carried it carries instead one tag new to the other side and to
// the base (a tagging after a tag.delete, or a tag.merge into a new tag),
// whichever side did that: its merge that carries a value from the other
// side's old name to the new one makes that carrying, and the removal there.
// Where that merge keeps the tag's record under the new name, later merges
// read the rename by its id, whatever the items tell then: one that carries
// a value set under the old name to the new one makes that carrying too.
//
// When y is x (b -> x -> b on one device, b -> x on another), no text tells
// the other's x from the device's own. Where the device that changed back
// meets the other's x while its journal holds x, the host asks its user
// (conflict_answers.hpp), and the answer decides, as every answer does.
// Where the x it changed back from met the other's x on the other's device
// (its merge with the store's file held the two as one value), every text
// after shows the change back made over that one value, the other's x
// included: no mirror, and the other's x gives way to it. So does any head
// whose value met so, on its own device, a value another head's line
// replaced before that head. A tag the library registered again in a merge
// was made on the device whose merge made it, and holds the value it was
// registered over: a meeting of it is a meeting of that value too. A second copy's
// merge that holds the copy's x as one with the device's, where the copy's
// writer no longer holds its x apart (its disk lost since), is a meeting on
// the writer's device: the copy's line goes on only through that merge.
// Another meeting on a third device changes nothing,
// and so does one on a device that had met the change back already and kept
// its own x against it: its x was no value the change back was made over.
// Likewise, a user's answer that drops a value drops a change that met it
// so, on its own device, before the answer: every text that device reads
// after shows the answer made over both.
//
// A user's answer that keeps a second copy's older value (the start's too),
// where every change that value stands for was made over since, makes the
// value again: it is a change of its own, made over both sides the user
// weighed, and stands against changes elsewhere that its device never saw.
// A change back on another device, whose user took the value away and back
// (or added and took off the kept one) before storing either, is then the
// mirror of a revert, and the answer stays.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records.hpp"
#include "truth_members.hpp"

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

  // A user's answer that keeps `value` for a member where the other side's
  // value is dropped: members no operation writes, kept from one side only.
  void note_answer(const std::string& key, const std::string& path, std::string_view value, std::string_view device);
  // A user's answer on `device` dropped value `dropped` of the member and
  // kept `kept` (or kept the record's deletion, `kept_record_gone`): the
  // changes that made `dropped` are no longer the truth's to expect.
  void answered_against(std::string_view key, std::string_view path, std::string_view dropped, std::string_view kept,
                        std::string_view device, bool kept_record_gone = false);
  // A user's answer kept the record as `kept` against its deletion. A folder
  // kept so gets back the items the deletion took out of it, by the
  // folder.delete that deleted it or by a merge's repair of the tree that
  // lacked it and left a "folder-removed" history entry naming it, where that
  // is still their last change (or a change left beside it had given way to
  // the filing it took them out of), no user has cleared that entry since,
  // and no user's answer had dropped the filing the deletion took them out
  // of, unless the item's text on a side the answer weighed (`told`: the
  // items of either side whose history names the folder so) still says so.
  // A device's taking of a deletion over the record it held counts as the
  // deletion's too: its members there go with it. A record kept so carries
  // on the changes its values were made over: no answer drops them since.
  // An item the texts the user weighed tell the deletion took out, which
  // the host puts back where a change its device never saw has taken the
  // item elsewhere since, is back by the answer all the same, as a change of
  // its own (note_put_backs).
  // `kept_local`: the side kept is the device's own, not the file compared.
  void deletion_answered_against(std::string_view key, const truth_view::Members& kept, std::string_view device,
                                 bool kept_local, const std::set<std::string, std::less<>>& told = {},
                                 const std::set<std::string, std::less<>>& told_entries = {});
  // The items of `records` whose history says the deletion of folder `id`
  // took them out of it, and that no folder holds since; with the ids of
  // those entries in `entries`, when given.
  static std::set<std::string, std::less<>> told_removed_from(const Records& records, std::string_view id,
                                                              std::set<std::string, std::less<>>* entries = nullptr);
  // The file a device's session is compared with when its user is asked.
  // `copy`: the file is a second copy, outside the store's chain.
  void comparing(std::size_t digest, bool copy = false) {
    other_file_ = digest;
    other_is_copy_ = copy;
  }

  // Which changes each device's values stand for. `device` now holds `now`
  // (it held `before`), after an exchange with the store's file `store`;
  // its base is now the file `base`.
  //
  // One shape no host can tell apart: another device took this device's
  // change of a member (through a second copy or a write the store refused)
  // and changed it back to the value of this device's base. The store's
  // value is then the base's, the device keeps its own, and the truth
  // records that the merge kept it (counted in escaped_reverts(); "fixed
  // case: a rename taken back on a device that had it from a second copy").
  // Only after a merge, not when the device opens its own file behind the
  // store.
  //
  // A device that opens its own file again, behind what it merged before it
  // died, holds a value of its own line's past: it stands for the changes
  // that value stood for there.
  //
  // A record the device lacks is gone on it, for its own deletion kept or
  // the deletions of the store's file it took; a file it writes says so.
  //
  // `merged`: the device holds its own merge with the store's file (its
  // base is that file, and it holds more). `after_merge`: the device has
  // just compared a file with its session (an exchange, a delivery, a copy),
  // rather than only opened its own (as after a restart). `copy`: the
  // second copy the device has just merged (its digest), which the merge's
  // repair of the folder tree read as the other side; 0 for none.
  void note_held(std::string_view device, const Records& before, const Records& now, std::size_t store,
                 std::size_t base, bool merged, bool after_merge, std::size_t copy = 0);
  // A device wrote the file `digest`, holding `records`.
  void note_file(std::size_t digest, std::string_view device, const Records& records);
  // `device` merged the second copy `digest` into what it now holds: a value
  // it holds alike with the copy stands for the copy's changes too, as one
  // taken from the store's file does; from here no text tells them apart.
  void note_copy_merged(std::string_view device, std::size_t digest);

  struct Last {
    SecureString value;
    Change change;
  };
  using LastMembers = std::map<std::string, Last, std::less<>>;
  // Every record's members at their last change.
  const std::map<std::string, LastMembers, std::less<>>& last() const noexcept { return last_; }
  // Every record's members as the truth expects them after the quiet phase:
  // the last change, but for the mirror of a revert (above).
  std::map<std::string, LastMembers, std::less<>> expected() const;
  // The changes users made (the merge's repairs and the users' answers aside).
  std::uint64_t changes() const noexcept { return next_number_ - 1 - not_by_users_; }
  // Loops of folders the merge broke.
  std::uint64_t folder_loops() const noexcept { return folder_loops_; }
  // Reverts of a device's value that escaped through a second copy or a
  // refused write, back to that device's base's value: unseen by any host.
  std::uint64_t escaped_reverts() const noexcept { return escaped_reverts_; }
  // The number the next change gets.
  std::uint64_t next_change() const noexcept { return next_number_; }
  // Whether a change of `device`'s user numbered `since` or later replaced
  // `value` of the member: a value its journal may hold.
  bool replaced_by(std::string_view device, std::string_view key, std::string_view path, std::string_view value,
                   std::uint64_t since) const;
  // Whether every change that gave the member `value` was `device`'s user's.
  bool made_only_by(std::string_view device, std::string_view key, std::string_view path, std::string_view value) const;
  // Whether `device`'s user made `value` of the member by an answer that the
  // file `base` (by its digest) does not stand for: a side that holds the
  // base's value by such an answer changed the member all the same.
  bool answered_over(std::string_view device, std::size_t base, std::string_view key, std::string_view path,
                     std::string_view value) const;
  // Whether the last change `device`'s user made to the member gave it `value`.
  bool last_made_by(std::string_view device, std::string_view key, std::string_view path, std::string_view value) const;
  // Whether `device`'s `value` of the member stands for no change beyond those
  // the file `written` (by its digest), which the device wrote, held it for:
  // a value the device has not made again since.
  bool held_as_written(std::string_view device, std::size_t written, const std::string& key, const std::string& path,
                       std::string_view value) const;
  // The members of record `key` the truth follows on `device`, with or
  // without a value: one a change of the device's took away among them.
  std::vector<std::string> followed_members(std::string_view device, std::string_view key) const;
  // Whether `device`'s `value` of the member stands only for changes of its
  // own user's (not answers) numbered `since` or later: a side it made after
  // that point.
  bool made_since(std::string_view device, const std::string& key, const std::string& path, std::string_view value,
                  std::uint64_t since) const;
  // Whether `device`'s `value` of the member stands for a change numbered
  // `since` or later that is not an answer of its own user's: a side new to
  // that user since then, another user's change among them ("fixed case: a
  // copy's item in no folder kept, the host dying before storing it, then its
  // folder kept against its deletion elsewhere before the copy is merged again").
  bool changed_since(std::string_view device, const std::string& key, const std::string& path, std::string_view value,
                     std::uint64_t since) const;

  struct Rename {
    std::string from;
    std::string to;
    std::uint64_t number = 0;
    // The id of the metadata record a rename moved, where the renaming
    // device's base held that record under the old name: a merge tells the
    // rename by that id. Empty otherwise, and for a tag.merge.
    std::string id;
  };
  // Every rename of a tag, in the order made.
  const std::vector<Rename>& tag_renames() const noexcept { return renames_; }
  // Every tag.merge, one entry per source tag merged into the target.
  const std::vector<Rename>& tag_merges() const noexcept { return tag_merges_; }

 private:
  using Numbers = std::set<std::uint64_t>;
  struct Note {
    SecureString value;
    Change change;
    std::uint64_t parent = 0;  // the change that made the value this one replaced
    Numbers parents;           // every change that value stood for on the device
    // For a repair that took an item out of a folder: the folder its history
    // says a deletion took it out of (its last "folder-removed" entry), if any.
    std::string removal_entry;
    // For a change the merge made: the device whose merge made it.
    std::string merged_on;
  };
  struct HeldValue {
    SecureString value;
    Numbers numbers;  // the changes the value stands for
  };
  // For each record and member, a value and the changes it stands for.
  using Held = std::map<std::string, std::map<std::string, HeldValue, std::less<>>, std::less<>>;
  static const std::map<std::string, HeldValue, std::less<>>* find_record(const Held& held, std::string_view key);
  // The shape above, for one member the device kept at `value` against the
  // store's `theirs`; records the merge's keeping it.
  bool escaped_revert(std::string_view device, const std::string& key, const std::string& path, std::string_view value,
                      const HeldValue& theirs, const Held* base);
  // Whether a carrying across a rename took a value standing for any of
  // `numbers` away from this member to the tag's other name.
  bool carried_from(std::string_view key, std::string_view path, const Numbers& numbers) const;
  // The value a carrying replaced at `path`: that of the latest change it
  // stood over besides the value it carried, leaving out `skipped`.
  std::string_view replaced_by(std::string_view key, std::string_view path, const Note& carrying,
                               const Numbers& skipped = {}) const;
  // The notes of a member's changes; null when none.
  const std::vector<Note>* notes_of(std::string_view key, std::string_view path) const;
  const Note* note_of(std::string_view key, std::string_view path, std::string_view value) const;
  void note(const std::string& key, const std::string& path, std::string_view value, const Change& change,
            std::uint64_t parent, Numbers parents = {});
  // The same for a change `device`'s merge made: made on that device, where
  // a later meeting of its value with one alike is a meeting of this change
  // ("fixed case: a tag's icon carried by a merge into the tag it was merged
  // into, met there alike, taken away on the other device"). An empty
  // `device` is a merge the truth cannot place.
  void note_merged(std::string_view device, const std::string& key, const std::string& path, std::string_view value,
                   const Change& change, std::uint64_t parent, Numbers parents);
  // The changes `device`'s value of a member stands for (the change that
  // made that value, when the device's own record knows none).
  Numbers held_by(std::string_view device, const std::string& key, const std::string& path,
                  std::string_view value) const;
  // Whether the device's values, as the truth follows them, hold `value` for
  // the member (none for one it never saw hold a value).
  bool held_at(std::string_view device, std::string_view key, std::string_view path, std::string_view value) const;

  std::string_view value_at(std::string_view key, std::string_view path, std::uint64_t number) const;
  Last expected_member(std::string_view key, std::string_view path) const;
  // The member's heads: the changes no later change was made over, nor an answer dropped.
  std::vector<const Note*> standing(std::string_view key, std::string_view path) const;
  std::string_view last_value(std::string_view key, std::string_view path) const;
  // The items the deletion of folder `key` took out of it, back in it by the answer that kept it.
  void items_back_in(std::string_view key, std::string_view device,
                     const std::set<std::string, std::less<>>& told_entries);
  // Records, as changes the merge makes, the repairs of the folder tree in
  // what `device` now holds: a reference member (an item's folderId, a
  // folder's parentId) without a value where both sides it merged, its own
  // value `before` and the store's file, held one: an item unfiled from a
  // folder the merged document lacks, a folder lifted to the top (of a
  // loop, one folder only: the others keep their parents). Of the two, only
  // the value the merge keeps counts, read against the device's `base`: the
  // side that changed the member since, or either side (a side holding the
  // base's value, for the changes the base's stands for, did not change it;
  // a side that lacked the record holds no value of it: the merge took the
  // record whole from the other).
  // `copy`: the other side is a second copy, whose values the merge keeps
  // but for those the session's were made over. `own_file`: the device
  // opened its own file (a restart), which merged none of the store's
  // values: only its own side counts.
  void note_tree_repairs(std::string_view device, const Records& before, const Records& now, const Held* store,
                         const Held* base, bool after_merge, bool copy, bool own_file);
  // The tags the library registered again for an item kept carrying them,
  // read before the device's values are followed: a tag in `now`'s
  // knownTags that an item of `now` carries, where no change ever
  // registered it, or, when the device `merged`, where a side it merged
  // (its own value `before`, the store's file) held it removed by a change;
  // for each, the changes those sides stood for. ("fixed case: an imported
  // item's tags registered by a merge's write" for a tag no change
  // registered, "fixed case: a tag deleted on one device while another puts
  // it on an item, taken off later" for one removed.)
  std::map<std::string, Numbers, std::less<>> tag_registrations(std::string_view device, const Records& before,
                                                                const Records& now, const Held* store,
                                                                bool merged) const;
  // The items the host put back into a folder its user kept against its
  // deletion in this merge, as the texts the user weighed told, where the
  // truth put none back (a change the device never saw took the item
  // elsewhere since): each a change of the answer's, made over what the
  // device and the file it merged held (and over the truth's own putting
  // back of the item there, by the answer, past a repair that had yet to
  // meet it), and then one more head of the member. So are the items the host put back, in a later merge, into a
  // folder its user kept that neither that merge's file nor the device's
  // base holds yet, where the item's folder still stands at the deletion's
  // none: a text the answer could not read (a history cleared) tells it
  // now. The changes, by item.
  std::map<std::string, std::uint64_t, std::less<>> note_put_backs(std::string_view device, const Records& before,
                                                                   const Records& now, const Held* other,
                                                                   const Held* base);
  // Records them as changes the merge makes, over what the device now holds.
  void note_tag_registrations(std::string_view device, std::map<std::string, Numbers, std::less<>> registrations);

  // After `change` on `device`: a rename of a tag carries the metadata
  // values it never saw set under the old name; metadata set under a name a
  // rename unseen by the device moved away goes to the new name.
  void carry_tag_metadata(const Records& before, const Records& after, const Change& change, std::string_view device);
  // A carrying of a tag's metadata value across a rename: the settings member
  // it took the value from, and the change that had made the value there.
  struct Carrying {
    std::string from;
    std::uint64_t made = 0;
  };
  // The carrying `number`, when it left `value` at settings member `path`.
  std::optional<Carrying> carrying(std::string_view path, std::string_view value, std::uint64_t number) const;
  // The note `rename` left at the knownTags entry `known`, of either name.
  const Note* renamed_at(const Rename& rename, std::string_view known) const;
  // Whether the device that made `rename` knows its old name again: holds it
  // in knownTags, or on an item.
  bool knows_again(const Rename& rename) const;
  // Whether `rename` reached no file while the base of the device that made
  // it came to list the old name nowhere.
  bool lost_old_name(const Rename& rename) const;
  // Whether the new name of `rename` is deleted already: every standing
  // change of its knownTags entry takes it away, by a deletion or by a
  // rename whose own new name is deleted already.
  bool new_name_deleted(const Rename& rename) const;
  // Whether `device`'s base lists `tag`: in knownTags, on an item, or as a
  // metadata record.
  bool base_knows_tag(std::string_view device, std::string_view tag) const;
  // The same of the written file `digest`.
  bool file_knows_tag(std::size_t digest, std::string_view tag) const;
  // Whether `device`'s items in `records` read as `tag` merged into a tag its
  // base lists: each item that carries `tag` in the base, and that the device
  // holds, came to carry one same such tag.
  bool merged_on_items(std::string_view device, std::string_view tag, const Records& records) const;
  // Whether `device`'s items in `records` came to carry more than one tag
  // its base lists nowhere and the device lists, where they carried `tag` in
  // the base: the items tell no one new name of `tag`.
  bool fresh_beside_on_items(std::string_view device, std::string_view tag, const Records& records) const;
  // Whether change `number`'s value of member `path` of `key` is in a file
  // written, or on a device whose base lists `tag` (or on no device): a merge
  // that meets a rename of `tag` can read it under the old name.
  bool met_where_known(std::string_view key, std::string_view path, std::uint64_t number, std::string_view tag) const;
  // Whether every holder of change `number`'s value of member `path` of `key`
  // (and there is one) holds it in a metadata record of `tag` whose id is
  // not `id`.
  bool in_another_record(std::string_view key, std::string_view path, std::uint64_t number, std::string_view tag,
                         std::string_view id) const;
  // Each written file (device empty, with the file's digest) and each device
  // whose record `key` holds change `number`'s value of member `path`.
  void for_each_holder(std::string_view key, std::string_view path, std::uint64_t number,
                       const std::function<void(std::string_view, std::size_t)>& visit) const;
  // Whether change `number` changed member `path` of `key`.
  bool changed_by(const std::string& key, const std::string& path, std::uint64_t number) const;
  // The changes that put `tag` in the vault, in knownTags or on an item,
  // that the changes `from` gives for each such member stand for, and those
  // they were made over: two tags of one name are one when they share one.
  Numbers tag_origins(std::string_view tag,
                      const std::function<Numbers(const std::string& key, const std::string& path)>& from) const;
  // Records the carrying of metadata member `rest` across `rename`, made by
  // change `made` over a value that stood for the changes `over`, and across
  // the renames made after it from its new name. `device`: the device whose
  // merge will make the carrying, where the truth can tell (empty where not).
  void carry_across(std::string_view device, const Rename& rename, std::string_view rest, std::string_view value,
                    std::uint64_t made, const Numbers& over = {});
  // Records the carrying of metadata member `path`, which `change` on
  // `device` set to `value` (or took away) over a value that stood for the
  // changes `over`, across each rename of its tag that the device never saw,
  // where a merge that meets the two reads the rename. `ids`: the ids of the
  // tag records the device holds after the change; `held_old_record`: whether
  // it held a record of a tag's old name before.
  void carry_to_unseen_renames(std::string_view device, const std::string& path, std::string_view value,
                               const Change& change, const Numbers& over,
                               const std::map<std::string, std::string, std::less<>>& ids,
                               const std::function<bool(std::string_view)>& held_old_record);
  // The values of a tag's metadata that `device`'s merge carried across a
  // rename into what it now holds (`now`; it held `before`): a value under
  // the rename's new name that its own side or the store's file held under
  // the old one. For each member, the changes the value stands for there:
  // the truth's own carrying of it, where that stands; else a carrying the
  // merge makes, over what the truth withdrew of it as no host could show
  // it, and the value's removal under the old name. Against a second copy
  // (`copy`), whose answers kept a rename's old name beside the new one, the
  // host gives both names the tag's record: a value the device holds under
  // the new name (or a name it was renamed to later) that now shows under the
  // old one too is carried back there.
  std::map<std::string, Numbers, std::less<>> merge_carried(std::string_view device, const truth_view::Members& before,
                                                            const truth_view::Members& now,
                                                            const std::map<std::string, HeldValue, std::less<>>* store,
                                                            bool copy);
  // A tag merged into one that `device` had not heard of, on the items that
  // carried it, reads as a rename: no text tells the two apart. The source's
  // name is the one the device knows it by, before renames it has not heard
  // of either. The values its merge carried from the source's name to the
  // target's, as the page's rename does, added to `carried` as carryings the
  // merge makes; where the target shows another value (a user's answer made
  // it), the merge still took the source's values away.
  void merge_read_as_rename(std::string_view device, const truth_view::Members& before, const truth_view::Members& now,
                            std::map<std::string, Numbers, std::less<>>& carried);
  // A tag of the base (one it lists, or one only its items carry) deleted on
  // one side (this device's or the store's file's) that the other still
  // knows, with one tag new to that other side and the base put on every
  // item that carried it (a tag.delete and a tagging, or a tag.merge into a
  // new tag), reads to the merge as that side's rename of the tag: no text
  // tells the two apart. The values the merge carried from the other side
  // under the old name to the new one are added to `carried` as carryings
  // the merge makes, with their removal under the old name.
  // `records`: all this device held before the merge; `before` and `now`:
  // its settings members before and after.
  // Where the merge holds the base's record of the old name (`base_ids`:
  // the base's records' ids) under the new one, the rename is noted in
  // renames_read_on_items_.
  void renames_on_items(std::string_view device, const Records& records, const truth_view::Members& before,
                        const truth_view::Members& now, const Held* store, const Held* base,
                        const std::map<std::string, std::string, std::less<>>* base_ids,
                        std::map<std::string, Numbers, std::less<>>& carried);
  // Where the file `file` took a tag's metadata member away under a name a
  // rename moved to the one of `path`: the changes that removal stands for
  // there, and its carryings across the renames, which the recipe reads as
  // the removal under the new name.
  Numbers removals_carried(const Held& file, std::string_view key, std::string_view path) const;
  // A user's answer dropped the changes `dropped` of a tag's metadata: the
  // values carried across renames from them go too, but for those `device`
  // holds, which its session shows as members of their own, and those of
  // `unshown` that any device holds.
  void drop_carried(std::string_view key, Numbers dropped, std::string_view device, const Numbers& unshown = {});
  // Changes `together` came to stand as one value of the member on a
  // device: each answer that dropped one of them drops the others made
  // before it too.
  void drop_with_answered(std::string_view key, std::string_view path, const Numbers& together);
  // A value carried across two renames of one tag, which a device holds
  // under one new name, taken there by a merge: no text shows it under the
  // other new name, where it is withdrawn unless a device held it there.
  void withdraw_unshown_carries();
  // A tag that device `device` lists under both names of a rename, with one
  // record: values carried across that rename stand under the old name
  // again, and leave the new one where no device holds them there.
  void withdraw_carries_kept_under_both_names(std::string_view device);
  // Values device `device` set under a tag's old name, carried to the new
  // name as its merge would carry them, which its merge with the store's file
  // `store` did not: that file knows the old name still, and holds the record
  // of base `base` for it under no name. They stand under the old name again.
  // `heard`: the renames the device had heard of before that merge.
  void withdraw_carries_no_text_tells(std::string_view device, std::size_t store, std::size_t base,
                                      const Numbers& heard);
  // Whether some device holds a value of the member that stands for change `number`.
  bool held_anywhere(std::string_view key, std::string_view path, std::uint64_t number) const;
  // The changes the value device `device` holds of a member stands for; none
  // when it never held one.
  Numbers held_numbers(std::string_view device, std::string_view key, std::string_view path) const;
  // The changes the store's files `device` merged stood for at a member.
  Numbers met_in_store(std::string_view device, std::string_view key, std::string_view path) const;
  // Of the changes `from` and those they were made over, the latest on each
  // line that gave the member `value`.
  Numbers earlier_on_line(std::string_view key, std::string_view path, const Numbers& from,
                          std::string_view value) const;
  // The changes `from` stand for at the member, and every change they were made over.
  Numbers lineage(std::string_view key, std::string_view path, Numbers from) const;

  std::map<std::string, std::map<std::string, std::vector<Note>, std::less<>>, std::less<>> notes_;
  std::map<std::string, LastMembers, std::less<>> last_;
  std::map<std::string, Held, std::less<>> held_;
  std::map<std::size_t, Held> written_;
  // The device that wrote each file, by its digest.
  std::map<std::size_t, std::string> writers_;
  // The number the next change got when each file was first written, by its digest.
  std::map<std::size_t, std::uint64_t> written_at_;
  // The id of each tag's metadata record, in each file by its digest, and
  // in each device's session as it last changed or merged.
  std::map<std::size_t, std::map<std::string, std::string, std::less<>>> file_tag_ids_;
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> session_tag_ids_;
  // The renames made on a device whose base listed the old name nowhere.
  Numbers untold_renames_;
  std::map<std::string, std::map<std::string, Numbers, std::less<>>, std::less<>> answered_against_;
  // For each record and member, each user's answer: the changes the value it
  // kept stood for on the device, and those it dropped. The kept value reads
  // as made over the dropped ones: a line that took one of them back to a
  // value it had before is back where the answer left it. A change the
  // answering device's user made after the answer, over the value kept, is
  // made over the dropped ones as well.
  struct Answer {
    Numbers kept;
    Numbers dropped;
    std::string device;
    std::uint64_t after = 0;  // the number the next change got when the user answered
  };
  std::map<std::string, std::map<std::string, std::vector<Answer>, std::less<>>, std::less<>> answers_;
  // Per device, record and member, the change of the latest user's answer
  // note_answer noted since the device last held its values (note_held).
  std::map<std::string, std::map<std::string, std::map<std::string, std::uint64_t, std::less<>>, std::less<>>,
           std::less<>>
      answers_unheld_;
  // For each record, each change that deleted it: the changes its members stood for then.
  std::map<std::string, std::map<std::uint64_t, std::map<std::string, Numbers, std::less<>>>, std::less<>>
      deleted_over_;
  // For each record and member, the changes of two lines that made one value
  // and met on a device, held together as one, with that device.
  // `seen`: the changes the device had met in the store's files at the
  // member before, and those the met file's writer had let go before it
  // wrote it: a change it had met and kept its own value against, or met
  // settled, is no change made over the meeting.
  struct Meeting {
    std::string device;
    Numbers together;
    Numbers seen;
  };
  std::map<std::string, std::map<std::string, std::vector<Meeting>, std::less<>>, std::less<>> met_alike_;
  // Per device, record and member, the changes the store's files it merged stood for.
  std::map<std::string, std::map<std::string, std::map<std::string, Numbers, std::less<>>, std::less<>>, std::less<>>
      met_in_store_;
  std::uint64_t next_number_ = 1;
  std::map<std::string, std::size_t, std::less<>> bases_;
  std::uint64_t folder_loops_ = 0;
  std::uint64_t escaped_reverts_ = 0;
  std::uint64_t not_by_users_ = 0;
  std::size_t other_file_ = 0;
  bool other_is_copy_ = false;
  std::vector<Rename> renames_;
  // Every tag.merge, one entry per source tag merged into the target.
  std::vector<Rename> tag_merges_;
  // The renames a merge read on the items (renames_on_items) whose merged
  // file holds the base's record of the old name, by its id, under the new
  // one: every later merge that meets that record reads the rename by the
  // id, whatever the items tell then. The number is that of the change that
  // put the new name in the vault.
  std::vector<Rename> renames_read_on_items_;
  // Per member of a tag's metadata, the changes by which the truth withdrew
  // a value carried across a rename, or put it back under the old name,
  // where no device had shown it under the new one.
  std::map<std::string, Numbers, std::less<>> withdrawn_;
  // For each item, the changes that took it out of a folder by deleting the
  // folder, whose "folder-removed" history entry a user cleared since: a
  // folder kept against its deletion does not take it back.
  // With each change, the id of the entry cleared.
  std::map<std::string, std::map<std::uint64_t, std::string>, std::less<>> untold_removals_;
  // Per device, the items whose folder its user chose since it last merged,
  // with the value chosen: a chosen folder the merge lacks is no folder to
  // file in.
  std::map<std::string, std::map<std::string, SecureString, std::less<>>, std::less<>> folders_chosen_;
  // Per device, the items whose folder its user answered a question about
  // since it last merged: a folder kept against its deletion in the same
  // merge leaves them where the answer put them, whichever came first.
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> folders_answered_;
  // Per device, the items a folder kept against its deletion put back into
  // it since it last merged, with the change that did: an answer about the
  // item's folder in the same merge decides over it. Where the merge leaves
  // the item there, the device's value stands for that change.
  std::map<std::string, std::map<std::string, std::uint64_t, std::less<>>, std::less<>> put_back_;
  // Per device, the folders its user kept against their deletion since it
  // last merged, each with the items whose history, on a side the user
  // weighed, tells the deletion took them out: those the host puts back.
  std::map<std::string, std::map<std::string, std::set<std::string, std::less<>>, std::less<>>, std::less<>>
      kept_with_items_;
  // Per device, every folder its user kept against its deletion.
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> kept_folders_;
  // Per item and folder, the changes by which an answer that kept the folder
  // put the item back into it over a merge's repair that had yet to meet the
  // answer: no device holds them, and a host that puts the item back there
  // by the answer shows them.
  std::map<std::string, std::map<std::string, Numbers, std::less<>>, std::less<>> back_over_repairs_;
};

}  // namespace tolvane::sync_simulation
