// Runs that each need a rule of the truth's: the library registers a tag
// again where an item carries it, even against a user's answer; a rename
// registers, beside the new name, the tags items carried unregistered; a
// device restarted behind the store holds its own value, not the store's.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {
namespace {

// A starting vault of logins X and Y and a tag t no item carries.
void two_logins_and_tag(Library& library, std::string_view handle) {
  two_logins(library, handle);
  library.call("tag.create", in_session(handle).text("tag", "t"));
}

// B puts tag t on X and renames X. A deletes t, renames X otherwise and
// delivers. B's user keeps A's name, and the host writes B's t on X on top:
// that write registers t again over A's deletion, a change the merge makes.
// B then takes t off X, so that no item carries it: t stays known.
void tag_deleted_while_another_puts_it_on(World& world) {
  tag_item(world, kB, world.item_named(kB, "X"), "t", true);
  rename_item(world, kB, "X", "X by B");
  world.change(kA, "tag.delete", [&](std::string_view handle) {
    world.library().call("tag.delete", in_session(handle).text("tag", "t"));
  });
  rename_item(world, kA, "X", "X by A");
  world.sync(kA);
  world.sync(kB);
  tag_item(world, kB, world.item_named(kB, "X by A"), "t", false);
  world.sync(kB);
  world.sync(kA);
}

// A imports the KeePass file and delivers; B takes that.
void import_and_share(World& world) {
  world.change(kA, "import.apply", [&](std::string_view handle) { import_keepass(world.library(), handle); });
  world.sync(kA);
  world.sync(kB);
}

// A imports a KeePass file, whose item Plain carries tags a and b that no
// change registered, and delivers; B takes that. A marks Plain a favourite
// and B files it in folder Work, neither of which registers a tag. B's merge
// answers one side of Plain and writes the other's member on top: that
// write registers a and b, a change the merge makes.
void imported_tags_registered_by_a_merge(World& world) {
  import_and_share(world);
  mark_favorite(world, kA, "Plain");
  world.sync(kA);
  const std::string plain = world.item_named(kB, "Plain");
  const std::string work = world.folder_named(kB, "Work");
  world.change(kB, "folder.moveItems", [&](std::string_view handle) {
    world.library().call("folder.moveItems", in_session(handle).value("itemIds", one_id(plain)).text("folderId", work));
  });
  world.sync(kB);
  world.sync(kA);
}

// A imports the KeePass file and delivers; B takes that and renames tag t
// to u, which registers the imported tags a and b beside u, and delivers.
// A, which has not heard of the rename, gives t an icon: the rename moved
// t's metadata record to u alone, and the icon goes across to u.
void icon_set_against_a_rename_registering_imported_tags(World& world) {
  import_and_share(world);
  world.change(kB, "tag.rename", [&](std::string_view handle) {
    world.library().call("tag.rename", in_session(handle).text("oldTag", "t").text("newTag", "u"));
  });
  world.sync(kB);
  world.change(kA, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", "t").text("icon", "plane"));
  });
  world.sync(kA);
  world.sync(kB);
}

// B marks X a favourite and delivers. A marks it too, reviews the store's
// file and dies: it restarts from its own file, behind the store, and holds
// its own favourite alone. Its merge then meets B's alike, and B's later
// unmarking, delivered, is made over both: X is no favourite.
void favourite_met_alike_after_a_restart_behind(World& world) {
  mark_favorite(world, kB, "X");
  world.sync(kB);
  mark_favorite(world, kA, "X");
  world.save_locally(kA);
  world.arm_crash(kA, CrashPoint::after_review);
  world.sync(kA);
  world.sync(kA);
  mark_favorite(world, kB, "X", false);
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
  if (world.tally().crashes != 1) throw Fault("A did not die after its review");
}

// A puts tag t on X and delivers; B takes that, deletes t, renames X and
// saves: its file reaches A as a second copy. A meanwhile takes t off X and
// puts it back, and changes a setting. Asked about the copy's values, A's
// user keeps t on X (its own later change) and drops t from the known tags
// (the copy's later change); the host writes the copy's name of X on top,
// and that write registers t again, as it must for a tag X carries.
void copy_kept_tag_on_item_dropped_from_known(World& world) {
  const std::string x = world.item_named(kA, "X");
  tag_item(world, kA, x, "t", true);
  world.sync(kA);
  world.sync(kB);
  world.change(kB, "tag.delete", [&](std::string_view handle) {
    world.library().call("tag.delete", in_session(handle).text("tag", "t"));
  });
  rename_item(world, kB, "X", "X by B");
  const SecureString copy = saved_and_lost(world, kB);
  tag_item(world, kA, x, "t", false);
  tag_item(world, kA, x, "t", true);
  exclude_hosts(world, kA, {"a.example"});
  world.merge_copy(kA, copy);
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

}  // namespace

const std::vector<FixedCase>& rule_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a tag deleted on one device while another puts it on an item, taken off later", 2,
       two_logins_and_tag, tag_deleted_while_another_puts_it_on},
      {"fixed case: an imported item's tags registered by a merge's write", 2, two_logins,
       imported_tags_registered_by_a_merge},
      {"fixed case: a tag's icon set on one device while another's rename registers imported tags too", 2,
       two_logins_and_tag, icon_set_against_a_rename_registering_imported_tags},
      {"fixed case: a favourite met alike after a restart behind the store, unmarked on the other device", 2,
       two_logins, favourite_met_alike_after_a_restart_behind},
      {"fixed case: a second copy's deletion of a tag, answered for the item and against the known tags", 2,
       two_logins_and_tag, copy_kept_tag_on_item_dropped_from_known},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
