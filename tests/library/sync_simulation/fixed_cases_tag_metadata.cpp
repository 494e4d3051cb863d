// A tag's metadata changed on a device that has not heard of another
// device's rename of the tag: what the device does after that to the value
// it set under the old name goes across the rename with the value.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {
namespace {

void rename_travel(World& world, std::size_t index, std::string_view to = "trips") {
  rename_tag(world, index, "travel", to);
}

void delete_tag(World& world, std::size_t index, std::string_view tag) {
  world.change(index, "tag.delete", [&](std::string_view handle) {
    world.library().call("tag.delete", in_session(handle).text("tag", tag));
  });
}

void give_icon(World& world, std::size_t index, std::string_view tag = "travel") {
  world.change(index, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", tag).text("icon", "plane"));
  });
}

// C creates a tag of its own and saves: its file, a second copy to come.
SecureString copy_of_c(World& world) {
  world.change(kC, "tag.create", [&](std::string_view handle) {
    world.library().call("tag.create", in_session(handle).text("tag", "bills"));
  });
  world.save_locally(kC);
  return world.device(kC).disk.file.clone();
}

// B renames the tag; A, which has not heard of that, gives it an icon and
// then deletes it. The icon is gone with A's deletion: the renamed tag gets
// none.
void icon_then_deleted_against_rename(World& world) {
  rename_travel(world, kB);
  give_icon(world, kA);
  delete_tag(world, kA, "travel");
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// B renames the tag; A, which has not heard of that, gives it an icon and
// writes the store. C's file, with a tag of its own and from before the
// icon, reaches A as a second copy, and A's user keeps the copy's tag
// without an icon: the icon is dropped, also under the name B gave the tag.
void icon_dropped_by_a_copy_against_rename(World& world) {
  const SecureString copy = copy_of_c(world);
  rename_travel(world, kB);
  give_icon(world, kA);
  world.sync(kA);
  world.merge_copy(kA, copy);
  for (const std::size_t device : {kB, kA, kC, kB}) world.sync(device);
}

// B renames the tag while C deletes it; A takes C's deletion, and B merges
// it with its rename. A then creates a tag of the old name anew and, once
// it holds B's rename too, gives its own tag an icon: the icon stays with
// A's tag, and the tag B renamed gets none.
void icon_on_a_name_used_again_after_a_rename(World& world) {
  rename_travel(world, kB);
  delete_tag(world, kC, "travel");
  for (const std::size_t device : {kC, kA, kB}) world.sync(device);
  world.change(kA, "tag.create", [&](std::string_view handle) {
    world.library().call("tag.create", in_session(handle).text("tag", "travel"));
  });
  world.sync(kA);
  give_icon(world, kA);
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
}

// A and C each rename the tag, so that every device holds two tags of one
// id. A deletes C's name; B deletes A's and gives C's an icon. Neither side
// renamed a tag since the base: B's icon stays under C's name.
void icon_on_one_of_two_names_of_a_tag(World& world) {
  rename_travel(world, kA);
  rename_travel(world, kC, "journeys");
  for (const std::size_t device : {kA, kC, kA, kB}) world.sync(device);
  delete_tag(world, kA, "journeys");
  world.sync(kA);
  delete_tag(world, kB, "trips");
  give_icon(world, kB, "journeys");
  for (const std::size_t device : {kB, kA, kC}) world.sync(device);
}

// A gives the tag an icon and writes the store; B takes that file and
// renames the tag. C, which has heard of neither, gives the tag another
// icon: both changed the tag's icon, which C's user is asked about under
// the new name.
void icons_on_both_sides_of_a_rename(World& world) {
  give_icon(world, kA);
  world.sync(kA);
  world.sync(kB);
  rename_travel(world, kB);
  world.sync(kB);
  world.change(kC, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", "travel").text("icon", "boat"));
  });
  for (const std::size_t device : {kC, kA, kB}) world.sync(device);
}

void start_with_icon(Library& library, std::string_view handle) {
  start_with_tag(library, handle);
  library.call("tag.updateMetadata", in_session(handle).text("tag", "travel").text("icon", "plane"));
}

void take_icon(World& world, std::size_t index, std::string_view tag = "travel") {
  world.change(index, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", tag).text("icon", ""));
  });
}

// B takes the tag's icon away; A, which has not heard of that, renames the
// tag. The renamed tag has no icon.
void icon_taken_before_rename(World& world) {
  take_icon(world, kB);
  rename_travel(world, kA);
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

// B gives the tag an icon and writes the store, then takes the icon away.
// A, which has heard of neither, renames the tag and merges B's icon into
// the renamed tag; B's merge takes it away there.
void icon_given_and_taken_before_rename(World& world) {
  give_icon(world, kB);
  world.sync(kB);
  take_icon(world, kB);
  rename_travel(world, kA);
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

// A renames the tag; B, which has not heard of that, deletes it, and its
// icon with it. The renamed tag has no icon.
void icon_deleted_against_rename(World& world) {
  rename_travel(world, kA);
  delete_tag(world, kB, "travel");
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

// B gives the tag an icon and writes the store; A, which has not heard of
// that, renames the tag and merges the icon into the renamed tag. B, which
// has not heard of the rename, deletes the tag: the renamed tag's icon goes.
void icon_given_then_deleted_against_rename(World& world) {
  give_icon(world, kB);
  world.sync(kB);
  rename_travel(world, kA);
  world.sync(kA);
  delete_tag(world, kB, "travel");
  for (const std::size_t device : {kB, kA}) world.sync(device);
}

// B gives the tag an icon; A, which has not heard of that, renames the tag
// and deletes it under its new name. B's merge finds the tag deleted, and
// the icon stays under the name B set it under, the only one it showed.
void icon_against_rename_then_delete(World& world) {
  give_icon(world, kB);
  rename_travel(world, kA);
  delete_tag(world, kA, "trips");
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

// C's file, with a tag of its own and the tag's icon, is saved before B
// renames the tag. A takes the renamed tag's icon away and writes the store;
// then C's file reaches A as a second copy. A's user, asked about the icon,
// keeps the later change, A's own: the icon stays away.
void icon_taken_after_rename_against_an_older_copy(World& world) {
  const SecureString copy = copy_of_c(world);
  rename_travel(world, kB);
  world.sync(kB);
  world.sync(kA);
  take_icon(world, kA, "trips");
  world.sync(kA);
  world.merge_copy(kA, copy);
  for (const std::size_t device : {kB, kA, kC, kB}) world.sync(device);
}

// C and A each rename the tag; B, which has heard of neither, gives it an
// icon, which B's merge carries to C's name. A merges its name into C's
// before it has held the icon: the icon stays with C's name, and does not go
// back to the old name, which B then creates anew and renames.
void icon_against_two_renames_one_merged(World& world) {
  rename_travel(world, kC, "journeys");
  rename_travel(world, kA);
  give_icon(world, kB);
  for (const std::size_t device : {kC, kB, kA}) world.sync(device);
  world.change(kA, "tag.merge", [&](std::string_view handle) {
    JsonArray sources;
    sources.emplace_back(std::string_view("trips"));
    world.library().call(
        "tag.merge",
        in_session(handle).value("sourceTags", JsonValue(std::move(sources))).text("targetTag", "journeys"));
  });
  for (const std::size_t device : {kA, kB, kC, kA}) world.sync(device);
  // B creates a tag of the old name anew, and renames it.
  world.change(kB, "tag.create", [&](std::string_view handle) {
    world.library().call("tag.create", in_session(handle).text("tag", "travel"));
  });
  rename_travel(world, kB, "tours");
  for (const std::size_t device : {kB, kA, kC}) world.sync(device);
}

// C and A each rename the tag; B, which has heard of neither, gives it an
// icon, which B's merge carries to C's name. A's merge meets C's name with the
// icon, a rename of its own, and no old name: the icon reads as one C's user
// set after the rename, and stays with C's name alone.
void icon_against_two_renames(World& world) {
  rename_travel(world, kC, "journeys");
  rename_travel(world, kA);
  give_icon(world, kB);
  for (const std::size_t device : {kC, kB, kA}) world.sync(device);
}

// A renames the tag and deletes it under its new name; B, which has heard of
// neither, then gives it an icon. The icon stays under the name B set it
// under, the only one it showed.
void icon_after_rename_then_delete(World& world) {
  rename_travel(world, kA);
  delete_tag(world, kA, "trips");
  give_icon(world, kB);
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

// A renames the tag and writes the store, then deletes the renamed tag and
// has yet to write that. B, which has heard of neither, gives the tag an
// icon: its merge meets the new name in the store's file, and the icon goes
// there.
void icon_against_rename_deleted_undelivered(World& world) {
  rename_travel(world, kA);
  world.sync(kA);
  delete_tag(world, kA, "trips");
  give_icon(world, kB);
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// C renames the tag; B, which has not heard of that, deletes it; A, which
// has heard of neither, renames it otherwise. B's merge meets C's name first
// and takes the icon away there; A's merge meets C's name without the icon,
// a rename of its own, and no old name: A's name keeps the icon its rename
// moved.
void deleted_against_two_renames(World& world) {
  rename_travel(world, kC, "journeys");
  delete_tag(world, kB, "travel");
  rename_travel(world, kA);
  for (const std::size_t device : {kC, kB, kA}) world.sync(device);
}

// B renames the tag and writes the store; C takes that file and saves it:
// a second copy to come, with the tag under B's name only. A, which has not
// heard of B's rename, renames the tag otherwise and merges B's: A's session
// holds the tag's record under both names. The copy then reaches A; its
// record reads under its own name, which A's session gives the tag too, and
// A's name shows no icon in the copy: A's user, asked, keeps A's rename, and
// the icon stays under both names.
void icon_under_two_names_against_a_copy_of_one(World& world) {
  rename_travel(world, kB, "voyages");
  world.sync(kB);
  world.sync(kC);
  world.save_locally(kC);
  const SecureString copy = world.device(kC).disk.file.clone();
  rename_travel(world, kA);
  world.sync(kA);
  world.merge_copy(kA, copy);
  for (const std::size_t device : {kB, kA, kC, kB}) world.sync(device);
}

// A renames the tag and writes the store, then deletes it; B, which took the
// rename, marks the renamed tag deprecated before it hears of the deletion:
// B's merge keeps the record under the new name, which no device lists as a
// tag any more. C's file from before the rename, with the icon under the old
// name, then reaches A as a second copy. A's session gives the tag no name,
// so the copy's record reads under the old name, where the rename took the
// icon away.
void icon_in_a_copy_against_a_renamed_tag_deleted(World& world) {
  const SecureString copy = copy_of_c(world);
  rename_travel(world, kA);
  world.sync(kA);
  world.sync(kB);
  delete_tag(world, kA, "trips");
  world.change(kB, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", "trips").flag("deprecated", true));
  });
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
  world.merge_copy(kA, copy);
  for (const std::size_t device : {kB, kA, kC, kB}) world.sync(device);
}

// C and A each rename the tag twice; C's merge meets A's names and keeps
// both. B, which has heard of none of the renames, gives the tag an icon:
// its merge meets both last names at once, reads its tag's record under the
// one the store's record of that id has, and carries the icon there alone.
void icon_against_two_renames_each_twice(World& world) {
  const auto rename_on = [&](std::size_t index, std::string_view from, std::string_view to) {
    world.change(index, "tag.rename", [&](std::string_view handle) {
      world.library().call("tag.rename", in_session(handle).text("oldTag", from).text("newTag", to));
    });
  };
  rename_on(kA, "travel", "trips");
  rename_on(kA, "trips", "tours");
  world.sync(kA);
  rename_on(kC, "travel", "journeys");
  rename_on(kC, "journeys", "voyages");
  world.sync(kC);
  give_icon(world, kB);
  for (const std::size_t device : {kB, kA, kC, kB}) world.sync(device);
}

// A gives the tag an icon and writes the store; B takes that. C, which has
// heard of neither, renames the tag. A deletes it and writes; C's merge meets
// the deletion and keeps its own name, without the icon. B, which has not
// heard of the deletion, renames the tag otherwise, the icon with it: its
// merge meets C's name, a rename of its own and no old name, and B's name
// keeps the icon.
void deleted_against_a_rename_met_before_another(World& world) {
  give_icon(world, kA);
  for (const std::size_t device : {kA, kB}) world.sync(device);
  rename_travel(world, kC, "tours");
  delete_tag(world, kA, "travel");
  for (const std::size_t device : {kA, kC}) world.sync(device);
  rename_travel(world, kB);
  for (const std::size_t device : {kB, kA, kC, kB}) world.sync(device);
}

// A renames the tag; C deletes it and writes the store. A's merge meets the
// deletion against its rename, and its write waits. B, which still holds
// the tag under its old name, deprecates it and writes the store first: by
// then A's base lists the old name nowhere, and no file holds the rename.
// No merge reads a rename after that: the deprecation stays under the old
// name, and the renamed tag gets none.
void deprecated_against_a_rename_that_met_a_deletion(World& world) {
  rename_travel(world, kA);
  delete_tag(world, kC, "travel");
  world.sync(kC);
  world.exchange(kA);
  world.change(kB, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", "travel").flag("deprecated", true));
  });
  for (const std::size_t device : {kB, kA, kC, kB}) world.sync(device);
}

// The tag starts with an icon. B renames it, the icon with it; A, which has
// not heard of that, gives the tag another icon and then renames it
// otherwise. A's icon goes with A's rename, as A's file reads; B's name
// keeps the icon its own rename moved, the one it held before A's icon
// could come across.
void icon_changed_then_both_rename(World& world) {
  rename_travel(world, kB, "journeys");
  world.change(kA, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", "travel").text("icon", "boat"));
  });
  rename_travel(world, kA);
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// The KeePass file's items imported, and a login X given tag d: that
// registers the items' tags a and b beside d, a and b without a metadata
// record.
void start_with_imported_tags(Library& library, std::string_view handle) {
  import_keepass(library, handle);
  const JsonValue created = library.call("item.create", in_session(handle).value("item", login_named("X")));
  JsonArray tags;
  tags.emplace_back(std::string_view("d"));
  library.call("tag.addToItems", in_session(handle)
                                     .value("itemIds", one_id(text_member(member(created, "item"), "id")))
                                     .value("tags", JsonValue(std::move(tags))));
}

// B renames b and imports the KeePass file again: the new items carry b,
// which B's known tags do not list. A, which has not heard of that, gives b
// an icon. A's merge meets b still carried in the store's file, no rename,
// and the icon stays under b.
void icon_against_a_rename_whose_old_name_new_items_carry(World& world) {
  rename_tag(world, kB, "b", "u");
  world.change(kB, "import.apply", [&](std::string_view handle) { import_keepass(world.library(), handle); });
  world.sync(kB);
  give_icon(world, kA, "b");
  for (const std::size_t device : {kA, kB}) world.sync(device);
}

// A deprecates the tag and deletes it; B, which has heard of neither,
// deprecates the tag too, writes the store and renames the tag. A's merge
// meets B's deprecation: the tag stays, deprecated, as it would with no
// rename. B's merge then moves it to the new name: the renamed tag stays
// deprecated, and A's deletion does not take that away there.
void deprecated_and_deleted_against_deprecated_and_renamed(World& world) {
  for (const std::size_t device : {kA, kB}) {
    world.change(device, "tag.updateMetadata", [&](std::string_view handle) {
      world.library().call("tag.updateMetadata", in_session(handle).text("tag", "travel").flag("deprecated", true));
    });
  }
  delete_tag(world, kA, "travel");
  world.sync(kB);
  rename_travel(world, kB);
  for (const std::size_t device : {kA, kB, kA, kB}) world.sync(device);
}

// X carries the tag, which has an icon.
void start_with_tagged_login_and_icon(Library& library, std::string_view handle) {
  start_with_tagged_login(library, handle);
  library.call("tag.updateMetadata", in_session(handle).text("tag", "travel").text("icon", "plane"));
}

// A merges the tag into "trips", new to B, and writes the store. B, which
// has not heard of that, gives the tag another icon; its merge reads A's
// tag.merge as a rename, carries the icon to "trips", and B's user keeps it
// there against A's side, which has none. A takes B's file and then deletes
// "trips": the deletion was made over the icon B's user kept, and the icon
// is gone.
void icon_kept_under_a_merged_tag_then_deleted(World& world) {
  world.change(kA, "tag.merge", [&](std::string_view handle) {
    JsonArray sources;
    sources.emplace_back(std::string_view("travel"));
    world.library().call(
        "tag.merge", in_session(handle).value("sourceTags", JsonValue(std::move(sources))).text("targetTag", "trips"));
  });
  world.sync(kA);
  world.change(kB, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", "travel").text("icon", "boat"));
  });
  world.sync(kB);
  world.sync(kA);
  delete_tag(world, kA, "trips");
  for (const std::size_t device : {kA, kB}) world.sync(device);
}

// B renames the tag; A, which has not heard of that, deletes it, registers
// a tag of the old name anew and gives that one an icon of its own. B's
// merge reads A's deletion under the new name and leaves A's new tag, of an
// id of its own, under the old name with its icon. B's user is asked about
// the renamed tag's icon against no icon, the value B's rename replaced
// under the new name, which A's new tag's icon has no part in.
void icon_on_a_name_registered_anew_against_rename(World& world) {
  rename_travel(world, kB);
  delete_tag(world, kA, "travel");
  world.change(kA, "tag.create", [&](std::string_view handle) {
    world.library().call("tag.create", in_session(handle).text("tag", "travel"));
  });
  world.change(kA, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", "travel").text("icon", "boat"));
  });
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

}  // namespace

const std::vector<FixedCase>& tag_metadata_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a tag given an icon and deleted on one device while the other renames it", 2, start_with_tag,
       icon_then_deleted_against_rename},
      {"fixed case: a tag's icon dropped by a second copy on one device while the other renames the tag", 3,
       start_with_tag, icon_dropped_by_a_copy_against_rename},
      {"fixed case: a tag's old name used again after its rename, given an icon", 3, start_with_tag,
       icon_on_a_name_used_again_after_a_rename},
      {"fixed case: a tag renamed on two devices, one name deleted on each side, the other given an icon", 3,
       start_with_tag, icon_on_one_of_two_names_of_a_tag},
      {"fixed case: a tag's icon set on each side of its rename", 3, start_with_tag, icons_on_both_sides_of_a_rename},
      {"fixed case: a tag's icon taken away on one device while the other renames the tag", 2, start_with_icon,
       icon_taken_before_rename},
      {"fixed case: a tag's icon given and taken away on one device while the other renames the tag", 2, start_with_tag,
       icon_given_and_taken_before_rename},
      {"fixed case: a tag deleted with its icon on one device while the other renames it", 2, start_with_icon,
       icon_deleted_against_rename},
      {"fixed case: a tag given an icon on one device, renamed on the other, then deleted on the first", 2,
       start_with_tag, icon_given_then_deleted_against_rename},
      {"fixed case: a tag renamed and deleted on one device while the other gives it an icon", 2, start_with_tag,
       icon_against_rename_then_delete},
      {"fixed case: a renamed tag's icon taken away, and a second copy from before the rename", 3, start_with_icon,
       icon_taken_after_rename_against_an_older_copy},
      {"fixed case: a tag renamed on two devices, given an icon on a third, one new name merged into the other", 3,
       start_with_tag, icon_against_two_renames_one_merged},
      {"fixed case: a tag renamed on two devices, given an icon on a third that meets one rename first", 3,
       start_with_tag, icon_against_two_renames},
      {"fixed case: a tag renamed and deleted on one device before the other gives it an icon", 2, start_with_tag,
       icon_after_rename_then_delete},
      {"fixed case: a tag renamed and written on one device, deleted there undelivered, given an icon on the other", 2,
       start_with_tag, icon_against_rename_deleted_undelivered},
      {"fixed case: a tag renamed on two devices, deleted on a third that meets one rename first", 3, start_with_icon,
       deleted_against_two_renames},
      {"fixed case: a tag renamed on two devices, and a second copy that knows one of the names", 3, start_with_icon,
       icon_under_two_names_against_a_copy_of_one},
      {"fixed case: a renamed tag deleted, its record kept by another device's metadata, and an older second copy", 3,
       start_with_icon, icon_in_a_copy_against_a_renamed_tag_deleted},
      {"fixed case: a tag renamed twice on each of two devices, given an icon on a third that meets both", 3,
       start_with_tag, icon_against_two_renames_each_twice},
      {"fixed case: a tag given an icon and deleted on one device, renamed before the icon on another and with it "
       "on a third",
       3, start_with_tag, deleted_against_a_rename_met_before_another},
      {"fixed case: a tag deprecated on one device after the other's rename met its deletion, unwritten", 3,
       start_with_icon, deprecated_against_a_rename_that_met_a_deletion},
      {"fixed case: a tag's icon changed and the tag renamed on one device, renamed otherwise on the other", 2,
       start_with_icon, icon_changed_then_both_rename},
      {"fixed case: a tag's icon set on one device while the other renames the tag and imports items carrying its "
       "old name",
       2, start_with_imported_tags, icon_against_a_rename_whose_old_name_new_items_carry},
      {"fixed case: a tag deprecated and deleted on one device while the other deprecates and renames it", 2,
       start_with_tag, deprecated_and_deleted_against_deprecated_and_renamed},
      {"fixed case: a tag's icon kept by an answer under the tag it was merged into, then that tag deleted", 2,
       start_with_tagged_login_and_icon, icon_kept_under_a_merged_tag_then_deleted},
      {"fixed case: a tag renamed on one device, deleted and registered anew with an icon on the other", 2,
       start_with_icon, icon_on_a_name_registered_anew_against_rename},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
