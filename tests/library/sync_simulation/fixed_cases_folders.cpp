// The smallest runs in which an item's folder around a folder kept against
// its deletion depends on which revision of the item a merge keeps, on what
// the item's history still tells, and on the answers of the same merge; and
// in which a folder's parent depends on a deletion taken, or on the side a
// merge answers.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {

void start_filed_in_f(Library& library, std::string_view handle) {
  create_filed_login(library, handle, library.call("folder.create", in_session(handle).text("name", "F")));
}

void start_with_folder(Library& library, std::string_view handle) {
  library.call("folder.create", in_session(handle).text("name", "F"));
  two_logins(library, handle);
}

namespace {

// Folders P, Work under P, and F; X and Y in none.
void start_with_folders(Library& library, std::string_view handle) {
  const JsonValue top = library.call("folder.create", in_session(handle).text("name", "P"));
  library.call("folder.create",
               in_session(handle).text("name", "Work").text("parentId", text_member(member(top, "folder"), "id")));
  start_with_folder(library, handle);
}

}  // namespace

void delete_folder(World& world, std::size_t index, const std::string& folder) {
  world.change(index, "folder.delete", [&](std::string_view handle) {
    world.library().call("folder.delete", in_session(handle).text("folderId", folder));
  });
}

void rename_folder(World& world, std::size_t index, const std::string& folder) {
  world.change(index, "folder.update", [&](std::string_view handle) {
    world.library().call("folder.update", in_session(handle).text("folderId", folder).text("name", "F renamed"));
  });
}

void file_in(World& world, std::size_t index, const std::string& item, const std::string& folder) {
  world.change(index, "folder.moveItems", [&](std::string_view handle) {
    world.library().call("folder.moveItems",
                         in_session(handle).value("itemIds", one_id(item)).text("folderId", folder));
  });
}

void restore_last_version(World& world, std::size_t index, const std::string& item) {
  world.change(index, "item.restoreVersion", [&](std::string_view handle) {
    const JsonValue revealed =
        world.library().call("item.reveal", in_session(handle).text("itemId", item).text("reveal", "userVisible"));
    const JsonArray& history = array_member(member(revealed, "item"), "history");
    world.library().call("item.restoreVersion",
                         in_session(handle).text("itemId", item).text("versionId", text_member(history.back(), "id")));
  });
}

namespace {

// B deletes F. A, which has not heard of that, files X in F; its merge with
// the store's file takes X out of F again, and it has not written that yet. C renamed F,
// and its user keeps F against the deletion. A then meets F in the store's
// file, brought back without a question: X goes back into F.
void folder_brought_back(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kA, "X");
  delete_folder(world, kB, folder);
  world.sync(kB);
  rename_folder(world, kC, folder);
  file_in(world, kA, item, folder);
  world.exchange(kA);
  world.sync(kC);
  // A exchanges again before it writes: the store's file has moved on.
  world.exchange(kA);
  world.sync(kA);
  for (const std::size_t device : {kB, kC}) world.sync(device);
}

void trash(World& world, std::size_t index, const std::string& item) {
  world.change(index, "item.trash", [&](std::string_view handle) {
    world.library().call("item.trash", in_session(handle).value("itemIds", one_id(item)));
  });
}

// A renames X (or trashes it) and delivers it. B files X in F and deletes F:
// the deletion takes X out, and only B's revision of X tells so. Merged on
// B, X reads alike on both sides in its folder; B's revision is answered,
// so that the entry stays, and A's change written on top. C renamed F, and
// its user keeps F against the deletion: X goes back into F.
void deletion_told_by_one_side(World& world, bool trashed) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kA, "X");
  if (trashed) {
    trash(world, kA, item);
  } else {
    rename_item(world, kA, "X", "X by A");
  }
  world.sync(kA);
  file_in(world, kB, item, folder);
  delete_folder(world, kB, folder);
  world.sync(kB);
  rename_folder(world, kC, folder);
  world.sync(kC);
  for (const std::size_t device : {kA, kB}) world.sync(device);
}

void deletion_told_by_one_side_renamed(World& world) { deletion_told_by_one_side(world, false); }
void deletion_told_by_one_side_trashed(World& world) { deletion_told_by_one_side(world, true); }

void clear_history(World& world, std::size_t index, const std::string& item) {
  world.change(index, "item.clearHistory", [&](std::string_view handle) {
    world.library().call("item.clearHistory", in_session(handle).text("itemId", item));
  });
}

// B deletes F, which takes X out of it, and then clears X's history. A
// renamed F, and its user keeps F against the deletion. No text tells that
// the deletion took X out rather than a move of B's user: X stays in no
// folder.
void deletion_history_cleared(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kB, "X");
  delete_folder(world, kB, folder);
  clear_history(world, kB, item);
  world.sync(kB);
  rename_folder(world, kA, folder);
  world.sync(kA);
  world.sync(kB);
}

// B files X in F and saves, and its disk is lost: the saved file turns up
// later as a second copy. A deletes F and trashes X. B, started again from
// the store's file, merges the copy, and its user keeps the copy's folder
// for X: F is gone, and X stays in no folder.
void filed_in_a_copy_whose_folder_is_gone(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kB, "X");
  file_in(world, kB, item, folder);
  world.save_locally(kB);
  const SecureString copy = world.device(kB).disk.file.clone();
  world.lose_disk(kB);
  delete_folder(world, kA, folder);
  trash(world, kA, item);
  world.sync(kA);
  world.merge_copy(kB, copy);
  world.sync(kB);
  world.sync(kA);
}

// X is in F. B moves X out of every folder and renames it; A deletes F,
// which takes X out too, and delivers first. Merged on B, X reads alike in
// its folder on both sides, and only A's history tells of the deletion:
// B's side is answered all the same, since B's user took X out himself. C
// renamed F, and its user keeps F against the deletion: X stays where B's
// user put it.
void moved_out_before_the_deletion(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kB, "X");
  world.change(kB, "folder.moveItems", [&](std::string_view handle) {
    world.library().call("folder.moveItems", in_session(handle).value("itemIds", one_id(item)));
  });
  rename_item(world, kB, "X", "X by B");
  delete_folder(world, kA, folder);
  world.sync(kA);
  world.sync(kB);
  rename_folder(world, kC, folder);
  world.sync(kC);
  for (const std::size_t device : {kA, kB}) world.sync(device);
}

// X is in F. B deletes F, which takes X out, renames X and saves: its file
// turns up later as a second copy. A renamed F, and its user keeps F
// against the deletion: X goes back into F. A's user then moves X out of
// every folder. Merged on C, the copy still tells of the deletion; C's user
// keeps F against it, and X stays where A's user put it.
void deletion_told_by_an_older_copy(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kB, "X");
  delete_folder(world, kB, folder);
  rename_item(world, kB, "X", "X by B");
  world.save_locally(kB);
  const SecureString copy = world.device(kB).disk.file.clone();
  world.sync(kB);
  rename_folder(world, kA, folder);
  world.sync(kA);
  world.change(kA, "folder.moveItems", [&](std::string_view handle) {
    world.library().call("folder.moveItems", in_session(handle).value("itemIds", one_id(item)));
  });
  world.sync(kA);
  world.sync(kC);
  world.merge_copy(kC, copy);
  for (const std::size_t device : {kC, kA, kB}) world.sync(device);
}

// Folder `id` moved under `parent` on device `index`, or to the top (`parent` empty).
void set_parent(World& world, std::size_t index, const std::string& id, std::string_view name,
                const std::string& parent) {
  world.change(index, "folder.update", [&](std::string_view handle) {
    Payload payload = in_session(handle).text("folderId", id).text("name", name);
    if (!parent.empty()) payload.text("parentId", parent);
    world.library().call("folder.update", payload);
  });
}

// X is in F. B deletes F, which takes X out, and delivers. A renames F and
// X, saves, and its disk is lost: the file turns up as a second copy, which
// B merges. B's user keeps the copy's F against its deletion, then keeps X
// in no folder against the copy's F: X stays out of F, as the later answer
// says.
void folder_kept_then_item_chosen(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  delete_folder(world, kB, folder);
  world.sync(kB);
  rename_folder(world, kA, folder);
  rename_item(world, kA, "X", "X by A");
  const SecureString copy = saved_and_lost(world, kA);
  world.merge_copy(kB, copy);
  for (const std::size_t device : {kA, kB}) world.sync(device);
}

// A stars X, saves, and its disk is lost: the file turns up as a second
// copy. B files X in F and delivers; C, which takes that, deletes F. B's
// user merges the copy and keeps X in no folder, as the copy holds it. A
// renamed F, and C's user keeps F against its deletion: X stays where B's
// user put it.
void filing_dropped_by_an_answer(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kB, "X");
  mark_favorite(world, kA, "X");
  const SecureString copy = saved_and_lost(world, kA);
  file_in(world, kB, item, folder);
  world.sync(kB);
  world.sync(kC);
  delete_folder(world, kC, folder);
  world.merge_copy(kB, copy);
  rename_folder(world, kA, folder);
  world.sync(kA);
  for (const std::size_t device : {kC, kA, kB, kC}) world.sync(device);
}

// A files X in F, saves, and its disk is lost: the file turns up as a
// second copy. B deletes F and merges the copy, whose X is made over B's and
// comes in without a question, filed in F: the resolve takes it out again.
void filed_in_a_copy_ahead(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  file_in(world, kA, world.item_named(kA, "X"), folder);
  const SecureString copy = saved_and_lost(world, kA);
  delete_folder(world, kB, folder);
  world.merge_copy(kB, copy);
  for (const std::size_t device : {kA, kB}) world.sync(device);
}

// C deletes F and delivers. A deletes F too and merges C's file; before A
// writes, B's user keeps F, renamed on B, against C's deletion. A's write
// goes first, and B's merge with it keeps F without a question: the
// answer drops A's deletion too, which A's file holds as one with C's.
void deleted_twice_kept_once(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  delete_folder(world, kC, folder);
  world.sync(kC);
  delete_folder(world, kA, folder);
  world.exchange(kA);
  rename_folder(world, kB, folder);
  world.exchange(kB);
  world.deliver_pending(kA);
  for (const std::size_t device : {kB, kA, kC}) world.sync(device);
}

// C, behind, deletes F. B moves F under Work and delivers; A takes that and
// moves F back to the top. C's merge keeps its deletion (F's members read
// as C's base holds them), and A takes it. A then merges a copy of B's file
// from before A's move, and its user keeps the copy's F against the
// deletion: F comes back as the copy holds it, under Work.
void deletion_taken_over_a_move(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string work = world.folder_named(kA, "Work");
  delete_folder(world, kC, folder);
  set_parent(world, kB, folder, "F", work);
  world.sync(kB);
  const SecureString copy = world.device(kB).disk.file.clone();
  world.sync(kA);
  set_parent(world, kA, folder, "F", "");
  world.sync(kA);
  world.sync(kC);
  world.sync(kA);
  world.merge_copy(kA, copy);
  for (const std::size_t device : {kB, kC, kA}) world.sync(device);
}

// Work is under P. A moves F under Work and renames Work; B moves Work
// under F and delivers first. Merged on A, Work holds A's name and B's
// parent: the side whose parent the merge keeps is answered, so that the
// resolve sees the loop and lifts one folder of it, and A's name is written
// on top. Answered the other way, B's move would be refused after the
// resolve, as one that closes a loop, and lost.
void renamed_into_a_loop(World& world) {
  const std::string work = world.folder_named(kA, "Work");
  const std::string folder = world.folder_named(kA, "F");
  const std::string top = world.folder_named(kA, "P");
  set_parent(world, kA, folder, "F", work);
  set_parent(world, kA, work, "Work by A", top);
  set_parent(world, kB, work, "Work", folder);
  world.sync(kB);
  for (const std::size_t device : {kA, kB}) world.sync(device);
}

// A creates folder G and writes; the store takes the file, and A dies
// before it hears so. Meanwhile B takes G and deletes it. A, restarted,
// finds its write taken and adopts B's file: G stays deleted, a change B's
// user made over A's.
void deleted_while_its_maker_was_down(World& world) {
  world.change(kA, "folder.create", [&](std::string_view handle) {
    world.library().call("folder.create", in_session(handle).text("name", "G"));
  });
  world.arm_crash(kA, CrashPoint::after_store_accepted, [&world] {
    world.sync(kB);
    delete_folder(world, kB, world.folder_named(kB, "G"));
    world.sync(kB);
  });
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
  if (world.tally().crashes != 1) throw Fault("A did not die after the store took its write");
}

// A deletes F and delivers. B, which has not heard of that, files X in F;
// its merge takes X out again, and only B's history tells so. A renames X
// and back, so that X reads alike on both sides but A sealed it since its
// base: B's side is answered all the same, so that the entry stays. C
// renamed F, and its user keeps F against the deletion: X goes back into F.
void deletion_told_by_one_side_alike(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  delete_folder(world, kA, folder);
  world.sync(kA);
  file_in(world, kB, world.item_named(kB, "X"), folder);
  world.sync(kB);
  rename_item(world, kA, "X", "X by A");
  rename_item(world, kA, "X by A", "X");
  world.sync(kA);
  rename_folder(world, kC, folder);
  for (const std::size_t device : {kC, kA, kB}) world.sync(device);
}

// Folders F and G; X in F.
void start_filed_in_f_beside_g(Library& library, std::string_view handle) {
  library.call("folder.create", in_session(handle).text("name", "G"));
  start_filed_in_f(library, handle);
}

// C deletes F, which takes X out, and delivers; B deletes G and delivers.
// C, which has not heard of G's deletion, files X in G. A renamed F, and
// its user keeps F against the deletion: X goes back into F, as A's texts
// tell, and A's write waits. C's merge then takes X out of G, which is
// gone, and writes first; A's merge again keeps X where the answer put it.
// X is in F: C's filing is gone with G, and A's user kept F with X in it.
void kept_into_a_folder_while_filed_elsewhere(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string other = world.folder_named(kA, "G");
  delete_folder(world, kC, folder);
  world.sync(kC);
  delete_folder(world, kB, other);
  world.sync(kB);
  file_in(world, kC, world.item_named(kC, "X"), other);
  rename_folder(world, kA, folder);
  world.exchange(kA);
  world.sync(kC);
  world.deliver_pending(kA);
  for (const std::size_t device : {kA, kB, kC, kA}) world.sync(device);
}

// X is in F. C uses X, saves, and its disk is lost: the file turns up as a
// second copy. A deletes F and delivers. B renamed F, and its user, who
// keeps the earlier change, keeps the deletion. B merges the copy, and its
// user keeps the copy's F for X: F is gone, and X stays in no folder.
void filed_by_an_answer_in_a_folder_kept_deleted(World& world) {
  world.set_user(kB, UserKind::earlier);
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kC, "X");
  world.change(kC, "item.markUsed", [&](std::string_view handle) {
    world.library().call("item.markUsed", in_session(handle).text("itemId", item));
  });
  const SecureString copy = saved_and_lost(world, kC);
  delete_folder(world, kA, folder);
  world.sync(kA);
  rename_folder(world, kB, folder);
  world.sync(kB);
  world.merge_copy(kB, copy);
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
}

// A deletes F, which takes X out, and delivers. B, behind, deletes G and
// renames F. A files X in G and delivers. B's merge takes A's filing, and
// the resolve takes X out of G, which B deleted; B's user keeps F against
// its deletion. X stays in no folder: A's user moved it out of F's reach.
void filed_elsewhere_then_taken_out_there(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string other = world.folder_named(kA, "G");
  delete_folder(world, kA, folder);
  world.sync(kA);
  delete_folder(world, kB, other);
  rename_folder(world, kB, folder);
  file_in(world, kA, world.item_named(kA, "X"), other);
  world.sync(kA);
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// X is in F. B holds a copy of the file from the start. A deletes F, which
// takes X out, and delivers; B takes that, restores the version of X in F,
// gone, and delivers. B then merges the copy, whose X is in F too and older
// than B's: the resolve takes X out of F, the folder being gone, and X ends
// in no folder, as a host shows it after the restore.
void restored_into_a_folder_gone_then_older_copy(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  world.sync(kB);
  const SecureString copy = world.device(kB).disk.file.clone();
  delete_folder(world, kA, folder);
  world.sync(kA);
  world.sync(kB);
  restore_last_version(world, kB, world.item_named(kB, "X"));
  world.sync(kB);
  world.merge_copy(kB, copy);
  for (const std::size_t device : {kA, kB}) world.sync(device);
}

// X is in F. A and B each delete F, which takes X out on each with an entry
// of its own, and A clears X's history. C renames F and delivers; A's user
// keeps F, and X stays out (nothing on A tells of the deletion). B's user
// keeps F too: B's entry tells of B's deletion, but the store's X, out of F
// with no entry, reads as a move of A's user, the last change of X's folder,
// and X stays in no folder.
void deleted_twice_one_history_cleared(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kA, "X");
  delete_folder(world, kA, folder);
  clear_history(world, kA, item);
  delete_folder(world, kB, folder);
  rename_folder(world, kC, folder);
  world.sync(kC);
  world.sync(kA);
  world.sync(kB);
  for (const std::size_t device : {kC, kA}) world.sync(device);
}

// X is in F. B deletes F, which takes X out, and delivers. B makes folder
// G and saves, and its disk is lost: the saved file turns up later as a
// second copy. B, started again from the store's file, restores the version
// of X in F, gone, and delivers. B then merges the copy, whose X is out of F
// and older than B's: the merge keeps B's X, and the resolve takes it out of
// F, the folder being gone. X ends in no folder by that repair, not by the
// deletion the copy holds.
void restored_into_a_folder_gone_then_older_copy_out(World& world) {
  const std::string item = world.item_named(kB, "X");
  delete_folder(world, kB, world.folder_named(kB, "F"));
  world.sync(kB);
  world.change(kB, "folder.create", [&](std::string_view handle) {
    world.library().call("folder.create", in_session(handle).text("name", "G"));
  });
  world.save_locally(kB);
  const SecureString copy = world.device(kB).disk.file.clone();
  world.lose_disk(kB);
  restore_last_version(world, kB, item);
  world.sync(kB);
  world.merge_copy(kB, copy);
  for (const std::size_t device : {kA, kB}) world.sync(device);
}

// X is in F. A deletes F, which takes X out of it, and delivers; B takes
// that, clears X's history and delivers. A, which has not heard of the
// clearing, renames X. C renamed F, and its user keeps F against the
// deletion: no text C reads tells that the deletion took X out, and X stays
// out. Before C writes, A's merge keeps its own X, whose history tells it
// again. C's write is refused, and its next merge meets that entry in a
// file that lacks F as C's base does: X goes back into F, which C's user
// kept.
void history_cleared_then_told_again(World& world) {
  world.keep_no_refused_writes();
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kA, "X");
  delete_folder(world, kA, folder);
  world.sync(kA);
  world.sync(kB);
  clear_history(world, kB, item);
  world.sync(kB);
  rename_item(world, kA, "X", "X by A");
  rename_folder(world, kC, folder);
  world.exchange(kC);
  world.sync(kA);
  for (const std::size_t device : {kC, kA, kB, kC}) world.sync(device);
}

// X is in F. A deletes F, which takes X out of it, and delivers; B takes
// that. A dies in its next exchange, and while it is down B restores the
// version of X in F, gone, and delivers: X names F, as the version did.
// A starts again from its own file, which merged nothing of B's: X there
// is out of F by A's deletion, not by a repair of the store's X. A then
// takes the store's file, and X names F on both, by B's restore.
void restored_into_a_folder_gone_while_another_is_down(World& world) {
  const std::string item = world.item_named(kA, "X");
  delete_folder(world, kA, world.folder_named(kA, "F"));
  world.sync(kA);
  world.sync(kB);
  world.arm_crash(kA, CrashPoint::after_review, [&world, item] {
    restore_last_version(world, kB, item);
    world.sync(kB);
  });
  world.sync(kA);
  if (world.tally().crashes != 1) throw Fault("A did not die in its exchange");
  for (const std::size_t device : {kA, kB}) world.sync(device);
}

// X is in F. B holds a copy of the file from the start. B deletes F, which
// takes X out. A, which has not heard of it, files X in G and delivers, then
// restores the version of X in F and delivers again. B then merges the copy,
// and syncs first: its user keeps F for X, A's restore being the later
// change, but the merge lacks F, gone by B's deletion, and the resolve takes
// X out of it. X ends in no folder, as every host shows it.
void restored_into_a_folder_deleted_where_a_copy_is_merged(World& world) {
  const std::string item = world.item_named(kA, "X");
  const SecureString copy = world.device(kB).disk.file.clone();
  delete_folder(world, kB, world.folder_named(kB, "F"));
  file_in(world, kA, item, world.folder_named(kA, "G"));
  world.sync(kA);
  restore_last_version(world, kA, item);
  world.sync(kA);
  world.merge_copy(kB, copy);
  for (const std::size_t device : {kA, kB}) world.sync(device);
}

}  // namespace

const std::vector<FixedCase>& folder_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a folder brought back by another device's answer, to a device whose merge took an item out of it",
       3, start_with_folder, folder_brought_back},
      {"fixed case: an item taken out of a folder by its deletion, which only one side's history tells", 3,
       start_with_folder, deletion_told_by_one_side_renamed},
      {"fixed case: an item taken out of a folder by its deletion, its history cleared since", 2, start_filed_in_f,
       deletion_history_cleared},
      {"fixed case: an item filed, in a second copy, in a folder deleted since", 2, start_with_folder,
       filed_in_a_copy_whose_folder_is_gone},
      {"fixed case: an item taken out of a folder by its deletion, which only one side's history tells, trashed on "
       "the other",
       3, start_with_folder, deletion_told_by_one_side_trashed},
      {"fixed case: an item moved out of a folder on one device, which another deletes", 3, start_filed_in_f,
       moved_out_before_the_deletion},
      {"fixed case: a second copy that tells of a folder's deletion the household has answered since", 3,
       start_filed_in_f, deletion_told_by_an_older_copy},
      {"fixed case: a folder kept against its deletion, and its item's folder chosen after, in one merge of a copy", 2,
       start_filed_in_f, folder_kept_then_item_chosen},
      {"fixed case: an item's filing dropped by a user's answer, then its folder kept against its deletion", 3,
       start_with_folder, filing_dropped_by_an_answer},
      {"fixed case: an item filed, in a second copy ahead of the device, in a folder the device deleted", 2,
       start_with_folder, filed_in_a_copy_ahead},
      {"fixed case: a folder deleted on two devices, kept by a user against the first deletion", 3, start_with_folder,
       deleted_twice_kept_once},
      {"fixed case: a folder's deletion taken over a move, the folder kept from an older copy", 3, start_with_folders,
       deletion_taken_over_a_move},
      {"fixed case: a folder renamed on one device and moved into a loop on another", 2, start_with_folders,
       renamed_into_a_loop},
      {"fixed case: a folder deleted while the device that made it was down, its write taken", 2, start_with_folder,
       deleted_while_its_maker_was_down},
      {"fixed case: an item taken out of a folder by its deletion, which only one side's history tells, alike on both "
       "sides",
       3, start_with_folder, deletion_told_by_one_side_alike},
      {"fixed case: an item put back into a folder kept against its deletion, while another device filed it "
       "elsewhere",
       3, start_filed_in_f_beside_g, kept_into_a_folder_while_filed_elsewhere},
      {"fixed case: an item filed by a user's answer, from a second copy, in a folder another answer kept deleted", 3,
       start_filed_in_f, filed_by_an_answer_in_a_folder_kept_deleted},
      {"fixed case: an item filed elsewhere after its folder's deletion, taken out there, the folder kept", 2,
       start_filed_in_f_beside_g, filed_elsewhere_then_taken_out_there},
      {"fixed case: an item restored into a folder gone since, then merged with an older copy that files it there", 2,
       start_filed_in_f, restored_into_a_folder_gone_then_older_copy},
      {"fixed case: a folder deleted on two devices, one clearing the item's history, then kept", 3, start_filed_in_f,
       deleted_twice_one_history_cleared},
      {"fixed case: an item restored into a folder gone since, then merged with an older copy that holds it out", 2,
       start_filed_in_f, restored_into_a_folder_gone_then_older_copy_out},
      {"fixed case: an item's history cleared where an answer keeping its folder cannot see, then told again", 3,
       start_filed_in_f, history_cleared_then_told_again},
      {"fixed case: an item restored into a folder gone since, while a device that merged nothing of it was down", 2,
       start_filed_in_f, restored_into_a_folder_gone_while_another_is_down},
      {"fixed case: an item restored into a folder deleted on a device that merges a second copy, kept there by "
       "its user's answer",
       2, start_filed_in_f_beside_g, restored_into_a_folder_deleted_where_a_copy_is_merged},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
