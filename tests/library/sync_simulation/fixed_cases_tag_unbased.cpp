// A tag given an icon while a device that never saw that renames it, where
// no merge can read the rename: the tag reached the store only in another
// device's merge of a second copy, and the icon-setting device's base lists
// it nowhere; or the icon went on a tag of the name registered anew after
// its deletion elsewhere, a record of another id than the one renamed; or
// it went into the setting device's own record of the name, of another id
// than the one renamed (two devices registered the name each on its own),
// while the renaming device registered the old name anew. The icon stays
// under the name it was set under.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {
namespace {

void rename_on(World& world, std::size_t index, std::string_view from, std::string_view to) {
  world.change(index, "tag.rename", [&](std::string_view handle) {
    world.library().call("tag.rename", in_session(handle).text("oldTag", from).text("newTag", to));
  });
}

// A puts the new tag "trips" on X and saves its file, which reaches B as a
// second copy; A, still holding the store's first file as its base, gives
// the tag an icon. B delivers the copy's tag; C takes it and renames it
// "tours". A then meets the rename.
void icon_on_a_tag_its_base_lists_nowhere(World& world) {
  tag_item(world, kA, world.item_named(kA, "X"), "trips", true);
  world.save_locally(kA);
  const SecureString copy = world.device(kA).disk.file.clone();
  world.change(kA, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", "trips").text("icon", "plane"));
  });
  world.merge_copy(kB, copy);
  world.sync(kC);
  rename_on(world, kC, "trips", "tours");
  for (const std::size_t device : {kC, kA, kB, kC, kA}) world.sync(device);
}

// Every device knows the tag "travel" on X. B deletes it and delivers; C
// takes that, puts "travel" on Y (a new record, of another id) and gives it
// an icon, and delivers. A, which heard of none of that, renames "travel".
void icon_on_a_tag_registered_anew_while_the_old_one_is_renamed(World& world) {
  tag_item(world, kA, world.item_named(kA, "X"), "travel", true);
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
  world.change(kB, "tag.delete", [&](std::string_view handle) {
    world.library().call("tag.delete", in_session(handle).text("tag", "travel"));
  });
  for (const std::size_t device : {kB, kC}) world.sync(device);
  tag_item(world, kC, world.item_named(kC, "Y"), "travel", true);
  world.change(kC, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", "travel").text("icon", "plane"));
  });
  world.sync(kC);
  rename_on(world, kA, "travel", "tours");
  for (const std::size_t device : {kA, kB, kC, kA}) world.sync(device);
}

// A puts the new tag "trips" on X and B on Y, each registering a record of
// its own; A writes the store, and B's merge keeps its own record's id. C
// takes that and renames the tag, then puts "trips" on X again (a record
// registered anew). A, still holding its own record under "trips", gives the
// tag an icon: no merge reads a rename of A's record, and the icon stays
// under the name it was set under.
void icon_on_a_record_of_another_id_than_the_one_renamed(World& world) {
  tag_item(world, kA, world.item_named(kA, "X"), "trips", true);
  tag_item(world, kB, world.item_named(kB, "Y"), "trips", true);
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
  rename_on(world, kC, "trips", "tours");
  tag_item(world, kC, world.item_named(kC, "X"), "trips", true);
  world.change(kA, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", "trips").text("icon", "plane"));
  });
  for (const std::size_t device : {kC, kA, kB, kC, kA}) world.sync(device);
}

// A imports the KeePass file, whose item Plain carries tags a and b that no
// change registered, and delivers; B takes that, so the base lists a
// nowhere. A gives a an icon and delivers. B, which has not heard of that,
// deletes a and puts the new tag "z" on Plain (a version restored that takes
// a off and puts z on leaves the same tags), then merges A's file: the
// items read as B's rename of a, and the icon goes to z.
void icon_against_a_tag_only_items_carried_deleted_and_replaced(World& world) {
  world.change(kA, "import.apply", [&](std::string_view handle) { import_keepass(world.library(), handle); });
  for (const std::size_t device : {kA, kB}) world.sync(device);
  world.change(kA, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", "a").text("icon", "plane"));
  });
  world.change(kB, "tag.delete", [&](std::string_view handle) {
    world.library().call("tag.delete", in_session(handle).text("tag", "a"));
  });
  tag_item(world, kB, world.item_named(kB, "Plain"), "z", true);
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

}  // namespace

const std::vector<FixedCase>& tag_unbased_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a tag's icon set on a device whose base lists the tag nowhere, while another renames it", 3,
       two_logins, icon_on_a_tag_its_base_lists_nowhere},
      {"fixed case: a tag's icon set on the tag registered anew after its deletion elsewhere, while a device that "
       "never saw that renames it",
       3, two_logins, icon_on_a_tag_registered_anew_while_the_old_one_is_renamed},
      {"fixed case: a tag's icon set in a record of another id than the one renamed on a device that registers "
       "the old name anew",
       3, two_logins, icon_on_a_record_of_another_id_than_the_one_renamed},
      {"fixed case: a tag only imported items carried, deleted and a new one put on its item on one device while "
       "the other gives it an icon",
       2, two_logins, icon_against_a_tag_only_items_carried_deleted_and_replaced},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
