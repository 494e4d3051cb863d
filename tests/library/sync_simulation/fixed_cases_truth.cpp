// The smallest runs that need a rule of the truth's: without the rule, the
// truth would expect what no device should end with.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {
namespace {

// B renames X to Z and delivers, renames it back and delivers; A, which never
// saw B's Z, renames X to Z too. B made no net change since the two diverged:
// A's Z, though older than B's change back, stays on every device.
void renamed_back_against_the_same_rename(World& world) {
  rename_item(world, kB, "X", "Z");
  world.sync(kB);
  rename_item(world, kA, "X", "Z");
  rename_item(world, kB, "Z", "X");
  world.sync(kB);
  world.sync(kA);
  world.sync(kB);
}

// A creates folder N, files X in it and delivers. B reviews the store's file
// and dies before merging it; it restarts from its own file, which lacks N:
// a folder B has yet to receive, not one that is gone, so no repair took X
// out of it, and X stays in N on every device.
void filed_in_a_folder_yet_to_arrive(World& world) {
  const std::string x = world.item_named(kA, "X");
  world.change(kA, "folder.create", [&](std::string_view handle) {
    world.library().call("folder.create", in_session(handle).text("name", "N"));
  });
  const std::string n = world.folder_named(kA, "N");
  world.change(kA, "folder.moveItems", [&](std::string_view handle) {
    world.library().call("folder.moveItems", in_session(handle).value("itemIds", one_id(x)).text("folderId", n));
  });
  world.sync(kA);
  world.arm_crash(kB, CrashPoint::after_review);
  world.sync(kB);
  world.sync(kA);
  world.sync(kB);
}

void start_with_tagged_x(Library& library, std::string_view handle) {
  JsonValue item{JsonObject()};
  item.as_object()->set("type", JsonValue("login"));
  item.as_object()->set("name", JsonValue("X"));
  JsonArray tags;
  tags.emplace_back("t");
  item.as_object()->set("tags", JsonValue(std::move(tags)));
  library.call("item.create", in_session(handle).value("item", std::move(item)));
}

void tag_x(World& world, std::size_t device, std::string_view operation) {
  tag_item(world, device, world.item_named(device, "X"), "t", operation == "tag.addToItems");
}

// B takes tag t off X and delivers; A, not knowing, takes it off too, merges
// B's file, then puts t back on X. The store's file that A merged holds no
// t on X, by B's change: A's t is made over both removals, and stays.
void tag_taken_off_on_both_put_back_on_one(World& world) {
  tag_x(world, kB, "tag.removeFromItems");
  world.sync(kB);
  tag_x(world, kA, "tag.removeFromItems");
  world.sync(kA);
  tag_x(world, kA, "tag.addToItems");
  world.sync(kA);
  world.sync(kB);
}

// A renames X to Z and delivers, then renames it back. B renames X to Z
// too, later, and merges A's file: B holds the two Zs as one value, and
// every text after shows A's change back made over both. X stays, though
// B's rename is the later change.
void taken_back_after_met_alike(World& world) {
  rename_item(world, kA, "X", "Z");
  world.sync(kA);
  rename_item(world, kA, "Z", "X");
  rename_item(world, kB, "X", "Z");
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// B renames the tag travel to trips, and C, having taken that, renames trips
// to journeys. A, which heard of neither, gives travel an icon: the icon
// goes across both renames, to journeys.
void icon_set_across_two_renames(World& world) {
  rename_tag(world, kB, "travel", "trips");
  world.sync(kB);
  world.sync(kC);
  rename_tag(world, kC, "trips", "journeys");
  world.sync(kC);
  world.change(kA, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", "travel").text("icon", "plane"));
  });
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
}

// A renames X to Z and saves, then notes something on X; the saved file
// reaches B as a second copy, and B's user renames X back. A meets a store's
// file whose name reads as its base's: no text shows B's change back, and
// A's Z stays.
void taken_back_through_a_copy(World& world) {
  rename_item(world, kA, "X", "Z");
  world.save_locally(kA);
  const SecureString copy = world.device(kA).disk.file.clone();
  set_item_text(world, kA, "Z", "notes", "note by A");
  world.merge_copy(kB, copy);
  rename_item(world, kB, "Z", "X");
  world.sync(kB);
  world.sync(kA);
  world.sync(kB);
}

// A renames X twice, delivering each time; C and then B rename it too,
// unsynced. C's user keeps C's name against A's, its write still to come.
// The starting file turns up at A as a second copy, and A's user keeps A's
// own name against the copy's: that drops the copy's name and makes no
// change, for A writes the name the store already holds. C's write then
// lands unasked, and B's user keeps B's name against C's: B's is the last
// name a user chose, and stays on every device.
void own_value_kept_against_a_copy_after_an_answer_elsewhere(World& world) {
  world.keep_no_refused_writes();
  const SecureString first = world.store_file().clone();
  rename_item(world, kA, "X", "X1");
  world.sync(kA);
  rename_item(world, kA, "X1", "X by A");
  world.sync(kA);
  rename_item(world, kC, "X", "X by C");
  rename_item(world, kB, "X", "X by B");
  world.exchange(kC);
  world.merge_copy(kA, first);
  world.sync(kC);
  for (const std::size_t device : {kB, kA, kC, kB}) world.sync(device);
}

// A files X in F and delivers; C takes that. B renames X, deletes F and
// saves on its own disk, then merges A's filing, which the deletion's repair
// takes out of F again; B's write waits. B's saved file reaches C as a
// second copy: C's user keeps the copy's side of X, in no folder, and the
// merge takes F's deletion. X is where the answer put it: no repair took it
// out of F. A renames F, and its user keeps F against the deletion: X's
// history tells of F's deletion, and X goes back into F on every device.
void answered_out_of_a_folder_a_copy_deleted(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  world.keep_no_refused_writes();
  file_in(world, kA, world.item_named(kA, "X"), folder);
  world.sync(kA);
  world.sync(kC);
  rename_item(world, kB, "X", "X by B");
  delete_folder(world, kB, folder);
  world.save_locally(kB);
  const SecureString copy = world.device(kB).disk.file.clone();
  world.exchange(kB);
  world.merge_copy(kC, copy);
  rename_folder(world, kA, folder);
  world.sync(kA);
}

}  // namespace

const std::vector<FixedCase>& truth_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: an item renamed and back on one device, renamed alike on another", 2, two_logins,
       renamed_back_against_the_same_rename},
      {"fixed case: an item filed in a folder a restarting device has yet to receive", 2, two_logins,
       filed_in_a_folder_yet_to_arrive},
      {"fixed case: a tag taken off an item on both devices, put back on one", 2, start_with_tagged_x,
       tag_taken_off_on_both_put_back_on_one},
      {"fixed case: a rename taken back after another device met it alike", 2, two_logins, taken_back_after_met_alike},
      {"fixed case: a tag's icon set on a device that heard of none of two renames of the tag", 3, start_with_tag,
       icon_set_across_two_renames},
      {"fixed case: a rename taken back on a device that had it from a second copy", 2, two_logins,
       taken_back_through_a_copy},
      {"fixed case: a device's own value kept against a second copy, after another user's answer dropped it", 3,
       two_logins, own_value_kept_against_a_copy_after_an_answer_elsewhere},
      {"fixed case: an item kept in no folder by an answer about a copy that deleted its folder, then the folder kept",
       3, start_with_folder, answered_out_of_a_folder_a_copy_deleted},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
