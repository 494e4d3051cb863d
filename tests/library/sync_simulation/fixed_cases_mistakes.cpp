// Runs in which a step of the recipe that a host may skip or get wrong
// decides the outcome: adopting a second copy that reviews remote-ahead,
// merging a copy before exchanging with the store, forgetting after a
// resolve the values the device's user replaced, filing an item in a
// folder the session no longer holds, storing a merge apart from the base
// it was made against, reading an item without one of its members, dropping
// its user's answers with a save made before the merge is stored. The
// documented host keeps every edit and asks nothing the page does not count.
#include "fixed_cases.hpp"
#include "support/json/json_reader.hpp"

namespace tolvane::sync_simulation {
namespace {

void create_tag(World& world, std::size_t index, std::string_view tag) {
  world.change(index, "tag.create", [&](std::string_view handle) {
    world.library().call("tag.create", in_session(handle).text("tag", tag));
  });
}

// C renames Y; its file reaches A, which changed nothing since the store's
// file, so the copy reviews remote-ahead. B marks Y a favourite and writes
// the store before A exchanges again. A copy adopted as A's file and base
// reads as nothing of A's own, and the store's file is adopted over it.
void copy_ahead_before_a_write(World& world) {
  rename_item(world, kC, "Y", "Y by C");
  const SecureString copy = saved_and_lost(world, kC);
  world.merge_copy(kA, copy);
  mark_favorite(world, kB, "Y");
  world.sync(kB);
  world.sync(kA);
}

// A creates a tag and writes the store; C takes that file and renames the
// tag. C's file reaches B, which created a tag of its own and has not
// exchanged since the start. Merged against B's older base, the copy does
// not show that the first tag is gone, and the store's file brings it back.
void copy_lacks_what_the_store_gained(World& world) {
  create_tag(world, kA, "travel");
  world.sync(kA);
  world.sync(kC);
  world.change(kC, "tag.rename", [&](std::string_view handle) {
    world.library().call("tag.rename", in_session(handle).text("oldTag", "travel").text("newTag", "trips"));
  });
  const SecureString copy = saved_and_lost(world, kC);
  create_tag(world, kB, "bills");
  world.merge_copy(kB, copy);
  world.sync(kB);
  world.sync(kA);
}

// B renames X twice, saving each time; its first file reaches A as a copy.
// B resolves against A's write and holds its merge while A, which marked X
// a favourite, merges the copy and writes B's first name back into the
// store. B's write is refused; its next exchange meets its own replaced
// name, which it must know from what it replaced since its base, even after
// a resolve.
void own_value_back_after_a_resolve(World& world) {
  rename_item(world, kB, "X", "X by B");
  world.save_locally(kB);
  const SecureString backup = world.device(kB).disk.file.clone();
  rename_item(world, kB, "X by B", "X by B again");
  world.save_locally(kB);
  rename_item(world, kA, "Y", "Y by A");
  world.sync(kA);
  world.exchange(kB);
  mark_favorite(world, kA, "X");
  world.merge_copy(kA, backup);
  world.deliver_pending(kB);
  world.sync(kB);
  world.sync(kA);
}

void folder_and_login(Library& library, std::string_view handle) {
  library.call("folder.create", in_session(handle).text("name", "Work"));
  two_logins(library, handle);
}

// A files X in Work and writes the store; B deletes Work and renames X.
// B's merge of X writes A's folder into an item of a session that no longer
// holds it: unchecked, X ends filed in a folder that is gone.
void filed_in_a_folder_the_session_deleted(World& world) {
  filed_then_deleted(world, "Work");
  rename_item(world, kB, "X", "X by B");
  world.sync(kB);
  world.sync(kA);
}

// B marks X a favourite and renames Y, and merges A's first rename of X
// into a file the store then refuses: A has renamed X again. B dies at the
// review that follows. Its merge, stored as its own file, holds A's first
// rename; stored beside a base from before it, that rename reads as B's
// own against A's second.
void crash_after_a_refused_write(World& world) {
  rename_item(world, kA, "X", "X1");
  world.sync(kA);
  mark_favorite(world, kB, "X");
  rename_item(world, kB, "Y", "Y by B");
  world.save_locally(kB);
  world.exchange(kB);
  rename_item(world, kA, "X1", "X2");
  world.sync(kA);
  world.arm_crash(kB, CrashPoint::after_review);
  world.deliver_pending(kB);
  world.sync(kA);
}

// A edits X's notes, B renames X: a host whose reading of an item leaves
// out a member drops one side's edit of it without a word.
void notes_against_a_rename(World& world) {
  const std::string id = world.item_named(kA, "X");
  auto item = parse_json_value(world.seen(kA).at(item_key(id)).view());
  if (!item) throw Fault("an item's text is not JSON");
  for (const std::string_view name : {"id", "createdAt", "updatedAt", "history"}) item->as_object()->erase(name);
  item->as_object()->set("notes", JsonValue("notes by A"));
  world.change(kA, "item.update", [&](std::string_view handle) {
    world.library().call("item.update", in_session(handle).text("itemId", id).value("item", std::move(*item)));
  });
  rename_item(world, kB, "X", "X by B");
  for (const std::size_t device : {kA, kB, kA, kB}) world.sync(device);
}

// A files X in Work and writes the store; B, which has not merged that,
// deletes Work and trashes X. B's merge answers its own side, which holds
// X's trash state, and writes A's folder into X on top: a folder B's
// session no longer holds. Written unchecked, it files X in a folder that
// is gone.
void trashed_in_a_folder_the_session_deleted(World& world) {
  filed_then_deleted(world, "Work");
  const std::string item = world.item_named(kB, "X");
  world.change(kB, "item.trash", [&](std::string_view handle) {
    world.library().call("item.trash", in_session(handle).value("itemIds", one_id(item)));
  });
  world.sync(kB);
  world.sync(kA);
}

// B renames X and has not saved it when A revokes B and renames X too. B's
// next exchange saves its session, rejoins, and asks its user about the
// name; B dies storing the merge. After the restart B rejoins again, and
// saves its session again first: that save must keep the answer given.
void revoked_device_dies_after_its_user_answered(World& world) {
  rename_item(world, kB, "X", "X by B");
  if (!world.revoke(kA, kB)) throw Fault("A could not revoke B");
  rename_item(world, kA, "X", "X by A");
  world.sync(kA);
  world.arm_crash(kB, CrashPoint::local_save_before_rename);
  world.sync(kB);
  world.sync(kA);
  if (world.tally().crashes != 1) throw Fault("B did not die storing its merge");
}

}  // namespace

const std::vector<FixedCase>& mistake_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a second copy ahead of the device, the store written before it exchanges again", 3, two_logins,
       copy_ahead_before_a_write},
      {"fixed case: a second copy that lacks a tag the store gained after the device's base", 3,
       [](Library&, std::string_view) {}, copy_lacks_what_the_store_gained},
      {"fixed case: a device's own replaced value back through a copy after it resolved", 2, two_logins,
       own_value_back_after_a_resolve},
      {"fixed case: an item merged into a folder the resolving device deleted", 2, folder_and_login,
       filed_in_a_folder_the_session_deleted},
      {"fixed case: a crash at the review after a refused write", 2, two_logins, crash_after_a_refused_write},
      {"fixed case: an item's notes edited on one device, its name on the other", 2, two_logins,
       notes_against_a_rename},
      {"fixed case: an item trashed in a folder the resolving device deleted", 2, folder_and_login,
       trashed_in_a_folder_the_session_deleted},
      {"fixed case: a revoked device that dies storing its merge after its user answered", 2, two_logins,
       revoked_device_dies_after_its_user_answered},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
