// The smallest runs in which a user's own change of an item's folder, or of
// a folder's parent, meets the merge's repair of the folder tree.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {
namespace {

// Folders F and G, side by side.
void start_with_two_folders(Library& library, std::string_view handle) {
  library.call("folder.create", in_session(handle).text("name", "F"));
  library.call("folder.create", in_session(handle).text("name", "G"));
}

// B moves G under F and saves; its disk is lost, and the saved file is
// returned, to turn up later as a second copy. A deletes F.
SecureString moved_in_a_copy_then_parent_deleted(World& world) {
  const std::string parent = world.folder_named(kB, "F");
  const std::string folder = world.folder_named(kB, "G");
  world.change(kB, "folder.update", [&](std::string_view handle) {
    world.library().call("folder.update",
                         in_session(handle).text("folderId", folder).text("name", "G").text("parentId", parent));
  });
  SecureString copy = saved_and_lost(world, kB);
  delete_folder(world, kA, parent);
  return copy;
}

// B moves G under F and saves; its disk is lost, and the saved file turns
// up later as a second copy. A deletes F, and merges the copy: the merge
// takes G's move from the copy and lifts G to the top, F being gone.
void moved_in_a_copy_under_a_folder_deleted_since(World& world) {
  const SecureString copy = moved_in_a_copy_then_parent_deleted(world);
  world.sync(kA);
  world.merge_copy(kA, copy);
  for (const std::size_t device : {kA, kB}) world.sync(device);
}

// X is in F. A deletes F, which takes X out of it. B, which has not heard of
// that, moves X out of every folder and delivers first; C renames F. Merged
// on A, X reads alike on both sides, in no folder, and only A's history
// tells of the deletion: B's side is answered, since B's user took X out
// himself. A's user keeps F against the deletion: X stays where B's user put
// it.
void moved_out_after_the_deletion(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kA, "X");
  delete_folder(world, kA, folder);
  world.change(kB, "folder.moveItems", [&](std::string_view handle) {
    world.library().call("folder.moveItems", in_session(handle).value("itemIds", one_id(item)));
  });
  world.sync(kB);
  rename_folder(world, kC, folder);
  world.sync(kC);
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
}

// X is in F. B deletes F, which takes X out of it, and delivers; C merges
// that with an edit of its own. A renames F. B's user restores the version
// of X in F; A's merge with C's file asks its user, who keeps F against the
// deletion, and puts X back into it. B's merge with the same file, which
// lacks F, takes X out of F again, and A meets that as the store's: X is in
// F, where B's user put it and A's user kept it.
void restored_into_a_folder_kept_meanwhile(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kA, "X");
  delete_folder(world, kB, folder);
  world.sync(kB);
  exclude_hosts(world, kC, {"c.example"});
  world.sync(kC);
  rename_folder(world, kA, folder);
  restore_last_version(world, kB, item);
  world.exchange(kA);
  world.sync(kB);
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
}

// B and A each delete F; B delivers first. C renames F, and its user keeps F
// against B's deletion. A merges B's file, where F is gone as on A, and its
// write is refused: C's is in. Against C's file A's journal still holds F
// deleted by its user, who is asked whether to keep F or the deletion.
void deleted_on_two_devices_kept_on_a_third(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  for (const std::size_t device : {kB, kA}) delete_folder(world, device, folder);
  rename_folder(world, kC, folder);
  world.sync(kB);
  world.exchange(kA);
  world.sync(kC);
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
}

// X is in F. B deletes F, which takes X out of it, and purges X. A, which
// has not heard of either, stars X and delivers first. B's user keeps A's X
// against the purge: it comes back in F, which the merge lacks, and goes to
// no folder.
void kept_against_a_purge_in_a_folder_deleted_since(World& world) {
  const std::string folder = world.folder_named(kB, "F");
  const std::string item = world.item_named(kB, "X");
  delete_folder(world, kB, folder);
  purge_item(world, kB, item);
  mark_favorite(world, kA, "X");
  world.sync(kA);
  for (const std::size_t device : {kB, kA}) world.sync(device);
}

// X is in F. A deletes F, which takes X out of it, and delivers. B renames
// F. A's user then clears X's history, which B has not heard of: B's merge
// still tells that the deletion took X out, and its user keeps F against
// the deletion. X goes back into F.
void history_cleared_where_the_answer_cannot_see(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kA, "X");
  delete_folder(world, kA, folder);
  world.sync(kA);
  rename_folder(world, kB, folder);
  world.change(kA, "item.clearHistory", [&](std::string_view handle) {
    world.library().call("item.clearHistory", in_session(handle).text("itemId", item));
  });
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// Folders F and G, and X filed in F.
void start_filed_in_f_beside_g(Library& library, std::string_view handle) {
  start_filed_in_f(library, handle);
  library.call("folder.create", in_session(handle).text("name", "G"));
}

// X is in F. C saves, and its disk is lost: the saved file turns up later as
// a second copy. C deletes F, which takes X out of it, and delivers. B files
// X in G and deletes G, which takes X out again; A renames G. C merges the
// copy, older than its session: X stays in no folder, as C's deletion left
// it, and no repair of the tree took it out of the copy's F. B's user keeps
// G against its deletion, and X goes back into G.
void filed_in_an_older_copy_in_a_folder_deleted_since(World& world) {
  const SecureString copy = saved_and_lost(world, kC);
  delete_folder(world, kC, world.folder_named(kC, "F"));
  world.sync(kC);
  world.sync(kB);
  const std::string folder = world.folder_named(kB, "G");
  const std::string item = world.item_named(kB, "X");
  world.change(kB, "folder.moveItems", [&](std::string_view handle) {
    world.library().call("folder.moveItems",
                         in_session(handle).value("itemIds", one_id(item)).text("folderId", folder));
  });
  delete_folder(world, kB, folder);
  world.sync(kA);
  rename_folder(world, kA, folder);
  world.sync(kA);
  world.merge_copy(kC, copy);
  for (const std::size_t device : {kB, kA, kB, kC}) world.sync(device);
}

// Folder F, and logins X and Y in no folder.
void start_with_f(Library& library, std::string_view handle) {
  library.call("folder.create", in_session(handle).text("name", "F"));
  two_logins(library, handle);
}

// A deletes F and delivers. C renames F, and its user keeps F against the
// deletion; before C writes that, B, which has not heard of the deletion,
// files X in F, and its merge with A's file takes X out of F again. C's
// write is refused, and its next merge meets X out of F, with the entry
// that names F, in a file that lacks F as C's base does: X goes back into
// F, which C's user kept.
void filed_elsewhere_in_a_folder_kept_undelivered(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kB, "X");
  delete_folder(world, kA, folder);
  world.sync(kA);
  rename_folder(world, kC, folder);
  world.exchange(kC);
  world.change(kB, "folder.moveItems", [&](std::string_view handle) {
    world.library().call("folder.moveItems",
                         in_session(handle).value("itemIds", one_id(item)).text("folderId", folder));
  });
  world.sync(kB);
  for (const std::size_t device : {kC, kA, kB}) world.sync(device);
}

// A makes folder N, files X in it and saves on its own disk only; its disk
// is lost, and it starts again from the store's file, which has neither. The
// saved file turns up as a second copy, which B merges: X is in N again, as
// A's user filed it.
void filed_in_a_new_folder_on_a_lost_disk(World& world) {
  world.change(kA, "folder.create", [&](std::string_view handle) {
    world.library().call("folder.create", in_session(handle).text("name", "N"));
  });
  const std::string folder = world.folder_named(kA, "N");
  const std::string item = world.item_named(kA, "X");
  file_in(world, kA, item, folder);
  const SecureString copy = saved_and_lost(world, kA);
  world.merge_copy(kB, copy);
  for (const std::size_t device : {kB, kA}) world.sync(device);
}

// A deletes F and delivers. B files X in F and saves: that file reaches C
// later as a second copy. C files X in its new folder G. B's merge takes X
// out of F again and delivers; C delivers G over that (the store's X reads as
// its base's). C merges the copy, and its user keeps G against the copy's F:
// X stays in G, which is out of F as well.
void filed_elsewhere_then_kept_against_a_copy_filed_in_a_deleted_folder(World& world) {
  const std::string deleted = world.folder_named(kA, "F");
  const std::string item = world.item_named(kB, "X");
  delete_folder(world, kA, deleted);
  world.sync(kA);
  file_in(world, kB, item, deleted);
  world.save_locally(kB);
  const SecureString copy = world.device(kB).disk.file.clone();
  world.change(kC, "folder.create", [&](std::string_view handle) {
    world.library().call("folder.create", in_session(handle).text("name", "G"));
  });
  const std::string folder = world.folder_named(kC, "G");
  file_in(world, kC, item, folder);
  for (const std::size_t device : {kB, kC}) world.sync(device);
  world.merge_copy(kC, copy);
  for (const std::size_t device : {kC, kA, kB}) world.sync(device);
}

// X is in no folder. A files X in F, then deletes F, which takes X out of it
// again, and saves; its disk is lost, and the saved file turns up as a
// second copy. B renames F and X, and delivers. A merges the copy, and its
// user keeps F, renamed since, against the copy's deletion: X goes back into
// F, where A's user filed it. The session's X, answered, is in no folder as
// the base's is, and only the copy's history tells that the deletion took it
// out.
void filed_then_deleted_in_a_copy_kept_against(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kA, "X");
  file_in(world, kA, item, folder);
  delete_folder(world, kA, folder);
  const SecureString copy = saved_and_lost(world, kA);
  rename_folder(world, kB, folder);
  rename_item(world, kB, "X", "X by B");
  for (const std::size_t device : {kB, kA}) world.sync(device);
  world.merge_copy(kA, copy);
  for (const std::size_t device : {kA, kB}) world.sync(device);
}

// B moves G under F and saves; its disk is lost, and the saved file turns
// up later as a second copy. A deletes F and merges the copy, which delivers
// the deletion first; the merge takes G's move from the copy and lifts G to
// the top, F being gone. A's host stores the merge and dies in the exchange
// after it, and stays down while B syncs. A starts again from the merge on
// its disk: G at the top is the merge's repair of B's move.
void moved_in_a_copy_under_a_folder_deleted_since_then_down(World& world) {
  const SecureString copy = moved_in_a_copy_then_parent_deleted(world);
  world.keep_dead_hosts_down();
  world.arm_crash(kA, CrashPoint::after_review);
  world.merge_copy(kA, copy);
  world.sync(kB);
}

}  // namespace

const std::vector<FixedCase>& folder_move_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: an item moved out of a folder on one device after another deleted it", 3, start_filed_in_f,
       moved_out_after_the_deletion},
      {"fixed case: an item restored into a deleted folder that another device's user keeps meanwhile", 3,
       start_filed_in_f, restored_into_a_folder_kept_meanwhile},
      {"fixed case: a folder moved, in a second copy, under a folder deleted since", 2, start_with_two_folders,
       moved_in_a_copy_under_a_folder_deleted_since},
      {"fixed case: a folder deleted on two devices, kept on a third against one deletion", 3, start_with_two_folders,
       deleted_on_two_devices_kept_on_a_third},
      {"fixed case: an item kept against its purge, in a folder deleted since", 2, start_filed_in_f,
       kept_against_a_purge_in_a_folder_deleted_since},
      {"fixed case: an item's history cleared on a device whose folder deletion another device's user answers", 2,
       start_filed_in_f, history_cleared_where_the_answer_cannot_see},
      {"fixed case: an item filed, in an older second copy, in a folder deleted since", 3, start_filed_in_f_beside_g,
       filed_in_an_older_copy_in_a_folder_deleted_since},
      {"fixed case: an item filed in a folder another device's user kept against its deletion, not yet delivered", 3,
       start_with_f, filed_elsewhere_in_a_folder_kept_undelivered},
      {"fixed case: an item filed in a folder made on a device whose disk is lost", 2, two_logins,
       filed_in_a_new_folder_on_a_lost_disk},
      {"fixed case: an item filed elsewhere, then kept against a second copy that files it in a folder deleted "
       "since",
       3, start_with_f, filed_elsewhere_then_kept_against_a_copy_filed_in_a_deleted_folder},
      {"fixed case: an item filed and taken out by its folder's deletion in a second copy, the folder kept against it",
       2, start_with_folder, filed_then_deleted_in_a_copy_kept_against},
      {"fixed case: a folder moved, in a second copy, under a folder deleted since, its merge stored before the host "
       "died and stayed down",
       2, start_with_two_folders, moved_in_a_copy_under_a_folder_deleted_since_then_down},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
