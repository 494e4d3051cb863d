// The smallest runs in which a folder kept against its deletion, or brought
// back, meets an item that a user's own change or answer had already placed:
// the item stays where that change put it, and the items the deletion took
// out go back.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {
namespace {

void move_out_of_every_folder(World& world, std::size_t index, const std::string& item) {
  world.change(index, "folder.moveItems", [&](std::string_view handle) {
    world.library().call("folder.moveItems", in_session(handle).value("itemIds", one_id(item)));
  });
}

// X is in F. C deletes F, which takes X out, and delivers; B takes that and
// renames X. A renames F and moves X out of every folder; its user keeps F
// against the deletion, and X stays where A's user put it. B then meets F
// brought back: its own X still tells of the deletion, as B's base does, and
// stays out of F.
void brought_back_over_a_move(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kA, "X");
  delete_folder(world, kC, folder);
  world.sync(kC);
  world.sync(kB);
  rename_item(world, kB, "X", "X by B");
  rename_folder(world, kA, folder);
  move_out_of_every_folder(world, kA, item);
  for (const std::size_t device : {kA, kB, kC, kA}) world.sync(device);
}

// Folders P and W, and X and Y in none.
void start_with_two_folders(Library& library, std::string_view handle) {
  for (const std::string_view name : {"P", "W"}) library.call("folder.create", in_session(handle).text("name", name));
  two_logins(library, handle);
}

// Device `index`'s user names `folder` `name`, under `parent`.
void name_under(World& world, std::size_t index, const std::string& folder, std::string_view name,
                const std::string& parent) {
  world.change(index, "folder.update", [&](std::string_view handle) {
    world.library().call("folder.update",
                         in_session(handle).text("folderId", folder).text("name", name).text("parentId", parent));
  });
}

// C moves W under P and delivers; A and B take that. A deletes W, B renames
// it, under P still, and delivers, and A then deletes P too. A's user keeps
// W, as B renamed it, against A's deletion: P is gone on A, and the resolve
// lifts W to the top, a repair of the tree no user's change stands against.
void kept_under_a_parent_deleted(World& world) {
  const std::string top = world.folder_named(kC, "P");
  const std::string folder = world.folder_named(kC, "W");
  name_under(world, kC, folder, "W", top);
  for (const std::size_t device : {kC, kA, kB}) world.sync(device);
  delete_folder(world, kA, folder);
  name_under(world, kB, folder, "W by B", top);
  world.sync(kB);
  delete_folder(world, kA, top);
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
}

// X is in F. A renames X and delivers; B purges X, and its user keeps the
// purge against A's rename. C deletes F, which takes X out, and its user
// keeps X, so, against the purge. A renames F, and its user keeps F against
// the deletion: X goes back into F, as the deletion took it out.
void kept_against_a_purge_then_folder_kept(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kB, "X");
  rename_item(world, kA, "X", "X by A");
  world.sync(kA);
  purge_item(world, kB, item);
  world.sync(kB);
  delete_folder(world, kC, folder);
  world.sync(kC);
  rename_folder(world, kA, folder);
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
}

// B files X in P and deletes P, which takes X out again. A files X in W and
// delivers: B's merge takes W, since B changed X back. B then deletes W,
// which takes X out, and delivers. C renames W, and its user keeps W against
// the deletion: X goes back into W, and B's change back stays given way.
void filed_back_then_folder_kept(World& world) {
  const std::string top = world.folder_named(kA, "P");
  const std::string folder = world.folder_named(kA, "W");
  const std::string item = world.item_named(kA, "X");
  file_in(world, kB, item, top);
  delete_folder(world, kB, top);
  file_in(world, kA, item, folder);
  world.sync(kA);
  world.sync(kB);
  delete_folder(world, kB, folder);
  world.sync(kB);
  rename_folder(world, kC, folder);
  for (const std::size_t device : {kC, kA, kB}) world.sync(device);
}

// X and Y in no folder, and folders F and H.
void start_with_f_and_h(Library& library, std::string_view handle) {
  for (const std::string_view name : {"F", "H"}) library.call("folder.create", in_session(handle).text("name", name));
  two_logins(library, handle);
}

// A makes Z, filed in F, and delivers; B and C take that. C files Z in H
// and delivers. B deletes F, which takes Z out; A then renames F and
// delivers. B's merge asks about Z's folder first (the review lists its
// conflicts in the order of the records' ids, which puts Z's before F's
// here): its user keeps B's later change, no folder, over C's H; then about
// F, and keeps A's rename, the later change, against the deletion. Z stays
// in no folder, as the user chose, though the deletion took it out of F.
void item_chosen_then_folder_kept(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  world.change(kA, "item.create", [&](std::string_view handle) {
    JsonValue created{JsonObject()};
    created.as_object()->set("type", JsonValue("login"));
    created.as_object()->set("name", JsonValue("Z"));
    created.as_object()->set("folderId", JsonValue(std::string_view(folder)));
    world.library().call("item.create", in_session(handle).value("item", std::move(created)));
  });
  const std::string item = world.item_named(kA, "Z");
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
  file_in(world, kC, item, world.folder_named(kC, "H"));
  world.sync(kC);
  delete_folder(world, kB, folder);
  rename_folder(world, kA, folder);
  world.sync(kA);
  for (const std::size_t device : {kB, kC, kA}) world.sync(device);
}

// Device `index`'s user moves `folder` to the top of the tree.
void to_the_top(World& world, std::size_t index, const std::string& folder) {
  world.change(index, "folder.update", [&](std::string_view handle) {
    world.library().call("folder.update", in_session(handle).text("folderId", folder).text("name", "W"));
  });
}

// C moves W under P and delivers; A takes that, moves W back to the top and
// delivers. B, which never saw W under P, deletes W: the store's W reads as
// B's base does, yet a file in between held it under P, and B's user is
// asked, and keeps the deletion, the later change. C then renames W, under P
// still, and its user keeps W against the deletion, as C holds it: A's move
// went with the deletion B's user kept.
void moved_and_back_then_deleted(World& world) {
  const std::string top = world.folder_named(kC, "P");
  const std::string folder = world.folder_named(kC, "W");
  name_under(world, kC, folder, "W", top);
  world.sync(kC);
  world.sync(kA);
  to_the_top(world, kA, folder);
  world.sync(kA);
  delete_folder(world, kB, folder);
  world.sync(kB);
  name_under(world, kC, folder, "W by C", top);
  for (const std::size_t device : {kC, kA, kB}) world.sync(device);
}

// A makes F and saves it on its own disk only; that file reaches B as a
// second copy, and B delivers F. B deletes F and delivers. A renames F: the
// store's file lacks F as A's base does, yet a file in between held it, and
// A's user is asked, and keeps F, the later change, against the deletion.
void made_here_deleted_through_a_copy(World& world) {
  world.change(kA, "folder.create", [&](std::string_view handle) {
    world.library().call("folder.create", in_session(handle).text("name", "F"));
  });
  const std::string folder = world.folder_named(kA, "F");
  world.save_locally(kA);
  world.merge_copy(kB, world.device(kA).disk.file);
  delete_folder(world, kB, folder);
  world.sync(kB);
  rename_folder(world, kA, folder);
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
}

// A deletes W and delivers. C and B each rename W, and each user keeps W
// against the deletion; C's write waits, B's goes first. B then deletes W
// itself, over the W its user kept. C's write is refused, and C delivers its
// merge with B's file, whose W reads as B's base does: B's merge keeps its
// deletion, as no text tells C's keeping, a change back to the W that A's
// deletion had replaced. A and B then each rename or mark an item, so that
// each merges the other's write: A's and B's deletions meet as one on A and
// on B. B had met C's W already, and C's keeping stays given way.
void kept_on_two_devices_then_deleted(World& world) {
  const std::string folder = world.folder_named(kA, "W");
  world.keep_no_refused_writes();
  delete_folder(world, kA, folder);
  world.sync(kA);
  rename_folder(world, kC, folder);
  rename_folder(world, kB, folder);
  world.exchange(kC);
  world.sync(kB);
  delete_folder(world, kB, folder);
  rename_item(world, kC, "X", "X by C");
  world.deliver_pending(kC);
  world.sync(kC);
  world.sync(kB);
  rename_item(world, kA, "Y", "Y by A");
  world.sync(kA);
  mark_favorite(world, kB, "X by C");
  for (const std::size_t device : {kB, kA, kC}) world.sync(device);
}

// B deletes F and delivers. A renames F and saves it on its own disk only;
// B revokes A and delivers that. A merges a backup of the store's file as a
// second copy: the exchange first rejoins with the password, and A's user
// keeps F, as A renamed it, against B's deletion. The copy then brings the
// deletion again, and the user keeps F.
void kept_in_a_rescue_before_a_copy(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  delete_folder(world, kB, folder);
  world.sync(kB);
  rename_folder(world, kA, folder);
  world.save_locally(kA);
  if (!world.revoke(kB, kA)) throw Fault("B could not revoke A");
  world.sync(kB);
  world.merge_copy(kA, world.store_file().clone());
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
}

// A files X in P and deletes P, which takes X out, and delivers; B takes
// that, so X's history tells of P's deletion in both bases. A renames X and
// delivers. B files X in W and deletes W, which takes X out again, and
// delivers: both sides hold X in no folder, and only B's history tells of a
// deletion since the base, so B's merge answers its own side, whose history
// keeps the entry of W's deletion, and writes A's rename on top. The entry of
// P's deletion tells nothing: both lines read it before the base. A renames
// W, and its user keeps W against B's deletion: X goes back into W, as the
// deletion took it out.
void second_folder_kept_over_an_older_removal(World& world) {
  const std::string top = world.folder_named(kA, "P");
  const std::string folder = world.folder_named(kA, "W");
  const std::string item = world.item_named(kA, "X");
  file_in(world, kA, item, top);
  delete_folder(world, kA, top);
  world.sync(kA);
  world.sync(kB);
  rename_item(world, kA, "X", "X by A");
  world.sync(kA);
  file_in(world, kB, item, folder);
  delete_folder(world, kB, folder);
  world.sync(kB);
  rename_folder(world, kA, folder);
  for (const std::size_t device : {kA, kB}) world.sync(device);
}

// X is in F. C deletes F, which takes X out, and delivers. B renames F, and
// its user keeps F against the deletion: X goes back into F. Before B's
// write goes, A, which never saw C's deletion, deletes F too, which takes X
// out, and delivers: A's merge holds its deletion and C's as one. B's write
// is refused, and its next merge keeps F without a question (the store's
// file lacks F, as B's base does): the answer drops A's deletion too, and X
// stays in F.
void kept_while_deleted_again_elsewhere(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  world.keep_no_refused_writes();
  delete_folder(world, kC, folder);
  world.sync(kC);
  rename_folder(world, kB, folder);
  world.exchange(kB);
  delete_folder(world, kA, folder);
  world.sync(kA);
  for (const std::size_t device : {kB, kA, kC}) world.sync(device);
}

// X is in F. B deletes F, which takes X out, and delivers; A excludes a host
// and delivers. B restores X's last version, in F, and its merge with A's file
// takes X out of F again, F being gone. B's user then clears X's history and
// B delivers. C renames F, and its user keeps F against the deletion: no
// text tells that a deletion, not a move of B's user, took X out, and X
// stays in no folder.
void restored_into_a_folder_gone_history_cleared_then_kept(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kB, "X");
  delete_folder(world, kB, folder);
  world.sync(kB);
  exclude_hosts(world, kA, {"host.example.com"});
  world.sync(kA);
  restore_last_version(world, kB, item);
  world.sync(kB);
  world.change(kB, "item.clearHistory", [&](std::string_view handle) {
    world.library().call("item.clearHistory", in_session(handle).text("itemId", item));
  });
  world.sync(kB);
  rename_folder(world, kC, folder);
  for (const std::size_t device : {kC, kA, kB}) world.sync(device);
}

// A deletes F and delivers. C renames F, and its user keeps F against the
// deletion; C's write waits. B, which never saw the deletion, makes Z filed
// in F and delivers: its merge with A's file, which lacks F, takes Z out of
// F again. C's write is refused, and its next merge keeps F without a
// question; Z, which C never held, goes back into F, where B's user filed it.
void made_in_a_folder_kept_here_not_yet_delivered(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  world.keep_no_refused_writes();
  delete_folder(world, kA, folder);
  world.sync(kA);
  rename_folder(world, kC, folder);
  world.exchange(kC);
  world.change(kB, "item.create", [&](std::string_view handle) {
    JsonValue created = login_named("Z");
    created.as_object()->set("folderId", JsonValue(std::string_view(folder)));
    world.library().call("item.create", in_session(handle).value("item", std::move(created)));
  });
  world.sync(kB);
  for (const std::size_t device : {kC, kA, kB}) world.sync(device);
}

// A files X in H and delivers; B takes that, moves X into F and deletes F,
// which takes X out, and delivers. A renames F and X, saves, and its disk is
// lost: the file turns up as a second copy, which B merges. B's user is
// asked about F first (the review lists F's conflict before X's here) and
// keeps the copy's F against the deletion; then about X's folder, and keeps
// X in no folder against the copy's H. The user chose X's folder in that
// merge: X stays out of F, though the deletion took it out of F and the
// question showed H.
void folder_kept_then_item_kept_out_against_another(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kA, "X");
  file_in(world, kA, item, world.folder_named(kA, "H"));
  world.sync(kA);
  world.sync(kB);
  file_in(world, kB, item, folder);
  delete_folder(world, kB, folder);
  world.sync(kB);
  rename_folder(world, kA, folder);
  rename_item(world, kA, "X", "X by A");
  const SecureString copy = saved_and_lost(world, kA);
  world.merge_copy(kB, copy);
  for (const std::size_t device : {kA, kB}) world.sync(device);
}

// Folder F with X filed in it, and folder G.
void start_filed_in_f_beside_g(Library& library, std::string_view handle) {
  start_filed_in_f(library, handle);
  library.call("folder.create", in_session(handle).text("name", "G"));
}

// X is in F. B files X in G, trashes it and delivers. C, which never saw
// that, deletes F, which takes X out, and its merge asks about X's folder:
// its user keeps no folder, the later change, over B's G, and X stays in the
// trash. The answer must keep the history entry that tells the deletion took
// X out. A renames F, and its user keeps F against the deletion: X goes back
// into F, as the deletion took it out.
void filed_and_trashed_elsewhere_then_folder_kept(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kB, "X");
  file_in(world, kB, item, world.folder_named(kB, "G"));
  world.change(kB, "item.trash", [&](std::string_view handle) {
    world.library().call("item.trash", in_session(handle).value("itemIds", one_id(item)));
  });
  world.sync(kB);
  delete_folder(world, kC, folder);
  world.sync(kC);
  rename_folder(world, kA, folder);
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
}

// X is in F. A deletes F, which takes X out, and saves; C comes across A's
// file as a second copy, and its user keeps the copy's X in no folder over
// its own X in F. C dies before it stores that merge. Meanwhile A delivers
// the deletion, and B renames F and keeps it against the deletion, which puts
// X back into F. C, back, takes the store's file and merges the copy again:
// its own X in F is now B's answer, made after C's user's answer, and the
// copy's X in no folder does not take it out again unasked.
void copy_answered_then_folder_kept_elsewhere_before_merged_again(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  delete_folder(world, kA, folder);
  world.save_locally(kA);
  const SecureString copy = world.device(kA).disk.file.clone();
  rename_item(world, kC, "X", "X by C");
  world.save_locally(kC);
  world.arm_crash(kC, CrashPoint::after_resolve, [&world, &folder] {
    world.sync(kA);
    rename_folder(world, kB, folder);
    world.sync(kB);
  });
  world.merge_copy(kC, copy);
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
}

}  // namespace

const std::vector<FixedCase>& folder_kept_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a folder brought back to a device whose base told of its deletion, the item moved out since", 3,
       start_filed_in_f, brought_back_over_a_move},
      {"fixed case: a folder kept against its deletion on a device that deleted its parent too", 3,
       start_with_two_folders, kept_under_a_parent_deleted},
      {"fixed case: an item kept against a purge, taken out of its folder by the folder's deletion, the folder kept", 3,
       start_filed_in_f, kept_against_a_purge_then_folder_kept},
      {"fixed case: an item filed on one device while another filed it elsewhere and took that back, then its folder "
       "kept against its deletion",
       3, start_with_two_folders, filed_back_then_folder_kept},
      {"fixed case: an item's folder chosen, then its folder kept against its deletion, in one merge", 3,
       start_with_f_and_h, item_chosen_then_folder_kept},
      {"fixed case: a folder deleted where the store's line moved it and back, then kept against the deletion", 3,
       start_with_two_folders, moved_and_back_then_deleted},
      {"fixed case: a folder made here, taken elsewhere through a copy and deleted there, then renamed here", 3,
       two_logins, made_here_deleted_through_a_copy},
      {"fixed case: a folder kept on two devices against a deletion, then deleted on one", 3, start_with_two_folders,
       kept_on_two_devices_then_deleted},
      {"fixed case: a folder kept against its deletion in a revoked device's rescue, then against a copy", 3,
       start_with_folder, kept_in_a_rescue_before_a_copy},
      {"fixed case: an item taken out of two folders by their deletions, renamed elsewhere meanwhile, the second "
       "folder kept",
       2, start_with_two_folders, second_folder_kept_over_an_older_removal},
      {"fixed case: a folder kept against its deletion, deleted again elsewhere before the answer was delivered", 3,
       start_filed_in_f, kept_while_deleted_again_elsewhere},
      {"fixed case: an item restored into a folder gone, taken out by the merge, its history cleared, the folder "
       "kept",
       3, start_filed_in_f, restored_into_a_folder_gone_history_cleared_then_kept},
      {"fixed case: an item made in a folder another device kept against its deletion, before that answer was "
       "delivered",
       3, start_with_folder, made_in_a_folder_kept_here_not_yet_delivered},
      {"fixed case: a folder kept against its deletion, then its item kept in no folder against another, in one "
       "merge of a copy",
       2, start_with_f_and_h, folder_kept_then_item_kept_out_against_another},
      {"fixed case: an item filed elsewhere and trashed, its folder's deletion chosen over that, then the folder "
       "kept",
       3, start_filed_in_f_beside_g, filed_and_trashed_elsewhere_then_folder_kept},
      {"fixed case: a copy's item in no folder kept, the host dying before storing it, then its folder kept against "
       "its deletion elsewhere before the copy is merged again",
       3, start_filed_in_f, copy_answered_then_folder_kept_elsewhere_before_merged_again},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
