// The smallest runs in which an item's folder around a folder kept against
// its deletion depends on which revision of the item a merge keeps, and on
// what the item's history still tells.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {

void start_filed_in_f(Library& library, std::string_view handle) {
  create_filed_login(library, handle, library.call("folder.create", in_session(handle).text("name", "F")));
}

namespace {

void start_with_folder(Library& library, std::string_view handle) {
  library.call("folder.create", in_session(handle).text("name", "F"));
  two_logins(library, handle);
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

namespace {

void file_in(World& world, std::size_t index, const std::string& item, const std::string& folder) {
  world.change(index, "folder.moveItems", [&](std::string_view handle) {
    world.library().call("folder.moveItems",
                         in_session(handle).value("itemIds", one_id(item)).text("folderId", folder));
  });
}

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

// B deletes F, which takes X out of it, and then clears X's history. A
// renamed F, and its user keeps F against the deletion. No text tells that
// the deletion took X out rather than a move of B's user: X stays in no
// folder.
void deletion_history_cleared(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kB, "X");
  delete_folder(world, kB, folder);
  world.change(kB, "item.clearHistory", [&](std::string_view handle) {
    world.library().call("item.clearHistory", in_session(handle).text("itemId", item));
  });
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
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
