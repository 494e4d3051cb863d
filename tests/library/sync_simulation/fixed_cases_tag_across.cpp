// A tag's metadata across renames and merges met on several devices: what a
// merge takes from the store's file, and what a later rename moves on.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {
namespace {

// Device `index`'s user calls the tag operation `operation` with the text members `members`.
void tag_operation(World& world, std::size_t index, std::string_view operation,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  world.change(index, operation, [&](std::string_view handle) {
    Payload payload = in_session(handle);
    for (const auto& [name, value] : members) payload.text(name, value);
    world.library().call(operation, std::move(payload));
  });
}

// A gives the tag an icon, and every device takes it. C, which has not
// heard of what follows, gives the tag an icon of its own; B renames the
// tag. A, which still holds the first icon under the old name, merges the
// rename: it takes the icon under the new name from the store's file,
// carrying nothing. C's merge then carries its icon to the new name, and
// C renames the tag again: its icon goes with the tag.
void first_icon_taken_with_a_rename_then_renamed_on(World& world) {
  tag_operation(world, kA, "tag.updateMetadata", {{"tag", "travel"}, {"icon", "plane"}});
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
  tag_operation(world, kC, "tag.updateMetadata", {{"tag", "travel"}, {"icon", "boat"}});
  tag_operation(world, kB, "tag.rename", {{"oldTag", "travel"}, {"newTag", "trips"}});
  world.sync(kB);
  tag_operation(world, kA, "tag.create", {{"tag", "bills"}});
  world.sync(kA);
  world.sync(kC);
  tag_operation(world, kC, "tag.rename", {{"oldTag", "trips"}, {"newTag", "tours"}});
  for (const std::size_t device : {kC, kA, kB}) world.sync(device);
}

// A gives the tag an icon, and every device takes it. A, keeping it to
// itself, deletes the tag; B gives it another icon and writes the store; C,
// which has heard of neither, renames the tag, and its merge carries B's
// icon to the new name, its write still to come. A's merge meets B's icon
// against its deletion, and its user keeps the deletion; C's write is
// refused, and its merge meets the deletion under the new name against the
// icon its journal cannot tell: its user keeps the icon, the last answer.
void icon_kept_under_a_new_name_against_a_deletion_kept_before(World& world) {
  tag_operation(world, kA, "tag.updateMetadata", {{"tag", "travel"}, {"icon", "plane"}});
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
  tag_operation(world, kA, "tag.delete", {{"tag", "travel"}});
  tag_operation(world, kB, "tag.updateMetadata", {{"tag", "travel"}, {"icon", "boat"}});
  world.sync(kB);
  tag_operation(world, kC, "tag.rename", {{"oldTag", "travel"}, {"newTag", "trips"}});
  world.exchange(kC);
  world.sync(kA);
  world.deliver_pending(kC);
  for (const std::size_t device : {kC, kA, kB}) world.sync(device);
}

// A starting vault that knows the tag "travel", with an icon, deprecated.
void start_with_icon_and_deprecation(Library& library, std::string_view handle) {
  start_with_tag(library, handle);
  library.call("tag.updateMetadata",
               in_session(handle).text("tag", "travel").text("icon", "plane").flag("deprecated", true));
}

// A starting vault of a login X carrying the tag "travel", deprecated.
void start_with_deprecation(Library& library, std::string_view handle) {
  start_with_tagged_login(library, handle);
  library.call("tag.updateMetadata", in_session(handle).text("tag", "travel").flag("deprecated", true));
}

// The tag has an icon and is deprecated. B renames it and writes the store;
// A, which has not heard of that, deletes the tag, and its merge carries the
// deletion across the rename to both members: the renamed tag keeps neither
// icon nor deprecation. The deprecation taken away is not the icon taken
// away shown under another name of the tag (there is no other), nor the
// other way round, so neither comes back.
void icon_and_deprecation_deleted_against_a_rename(World& world) {
  rename_tag(world, kB, "travel", "trips");
  world.sync(kB);
  tag_operation(world, kA, "tag.delete", {{"tag", "travel"}});
  for (const std::size_t device : {kA, kB}) world.sync(device);
}

// A creates the tag and writes the store; B takes it. A gives the tag an
// icon and keeps it to itself. C, which has not heard of the tag, puts a tag
// of the same name on Y, leaves two hosts out of autofill, and writes the
// store, its own record's id kept for the name. B, which has heard of
// neither, renames the tag. A's merge answers C's settings, which leave the
// fewer members to write: C's record, with A's icon written in it; A changes
// the icon there. Every merge then reads B's record under the new name and
// C's under the old: no rename tells, and the icon stays under the old name,
// which Y still carries.
void icon_on_a_name_whose_merge_kept_another_id_than_the_one_renamed(World& world) {
  tag_operation(world, kA, "tag.create", {{"tag", "travel"}});
  for (const std::size_t device : {kA, kB}) world.sync(device);
  tag_operation(world, kA, "tag.updateMetadata", {{"tag", "travel"}, {"icon", "plane"}});
  tag_item(world, kC, world.item_named(kC, "Y"), "travel", true);
  exclude_hosts(world, kC, {"one.example", "two.example"});
  world.sync(kC);
  rename_tag(world, kB, "travel", "trips");
  world.sync(kA);
  tag_operation(world, kA, "tag.updateMetadata", {{"tag", "travel"}, {"icon", "boat"}});
  for (const std::size_t device : {kA, kB, kC, kA}) world.sync(device);
}

// The tag is deprecated. B renames it and writes the store; C, which has not
// heard of that, takes the deprecation away and saves its file, then loses
// its disk, the file a second copy to come. C starts again from the store's
// file and puts the old name on X again: another tag, with a record of its
// own. A takes that and merges C's file: the copy's record, read under the
// name A gives its id, meets the base's record of that id, not the new tag's
// of the old name, and the deprecation taken away is the copy's change.
void deprecation_taken_away_in_a_copy_behind_a_rename(World& world) {
  rename_tag(world, kB, "travel", "trips");
  world.sync(kB);
  world.change(kC, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", "travel").flag("deprecated", false));
  });
  const SecureString copy = saved_and_lost(world, kC);
  world.sync(kC);
  tag_item(world, kC, world.item_named(kC, "X"), "travel", true);
  world.sync(kC);
  world.sync(kA);
  world.merge_copy(kA, copy);
  for (const std::size_t device : {kA, kB, kC, kA}) world.sync(device);
}

// B, keeping it to itself, renames the tag. A gives the tag an icon and
// writes the store, a backup of which is kept; C takes it and renames the
// tag otherwise, the icon going with it. A, keeping it to itself, deletes
// the tag. B's merge carries A's icon to B's name; C's merge keeps the tag
// under both names, one id and the icon under each. A's merge then meets
// both renames at once: its deletion takes the icon away under each new
// name, not under the first alone. The backup, which knows neither new
// name, reaches B: its icon reads under each, and B's user answers for each.
void tag_renamed_on_two_devices_deleted_on_a_third_that_meets_both(World& world) {
  rename_tag(world, kB, "travel", "trips");
  tag_operation(world, kA, "tag.updateMetadata", {{"tag", "travel"}, {"icon", "plane"}});
  world.sync(kA);
  const SecureString backup = world.store_file().clone();
  world.sync(kC);
  rename_tag(world, kC, "travel", "tours");
  tag_operation(world, kA, "tag.delete", {{"tag", "travel"}});
  for (const std::size_t device : {kB, kC, kA, kB, kC}) world.sync(device);
  world.merge_copy(kB, backup);
  for (const std::size_t device : {kB, kA, kC}) world.sync(device);
}

// X carries the tag. B, keeping it to itself, renames the tag, then renames
// it on again. A creates another tag and writes the store; B merges that,
// reading X's tag as renamed from the old name straight to the last, its
// write still to come. A, which has heard of neither rename, gives the tag
// an icon and writes the store. B's write is refused, and its merge carries
// the icon to the last name in one step: the icon A gave the tag, under its
// one name now, and nothing takes it away there.
void icon_carried_past_two_unwritten_renames_at_once(World& world) {
  rename_tag(world, kB, "travel", "trips");
  rename_tag(world, kB, "trips", "tours");
  tag_operation(world, kA, "tag.create", {{"tag", "bills"}});
  world.sync(kA);
  world.exchange(kB);
  tag_operation(world, kA, "tag.updateMetadata", {{"tag", "travel"}, {"icon", "plane"}});
  world.sync(kA);
  world.deliver_pending(kB);
  for (const std::size_t device : {kB, kA}) world.sync(device);
}

}  // namespace

const std::vector<FixedCase>& tag_across_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a tag's first icon taken with its rename, another icon carried to the new name and renamed on", 3,
       start_with_tag, first_icon_taken_with_a_rename_then_renamed_on},
      {"fixed case: a tag's icon kept under its new name against a deletion another user kept under the old one", 3,
       start_with_tag, icon_kept_under_a_new_name_against_a_deletion_kept_before},
      {"fixed case: a tag's icon and deprecation deleted on one device against the other's rename, both gone", 2,
       start_with_icon_and_deprecation, icon_and_deprecation_deleted_against_a_rename},
      {"fixed case: a tag's icon set in the record another device's merge kept for the name, while a third renames "
       "the tag",
       3, two_logins, icon_on_a_name_whose_merge_kept_another_id_than_the_one_renamed},
      {"fixed case: a tag's deprecation taken away in a second copy behind its rename, the old name registered anew", 3,
       start_with_deprecation, deprecation_taken_away_in_a_copy_behind_a_rename},
      {"fixed case: a tag renamed on two devices, deleted on a third that meets both renames at once", 3,
       start_with_tag, tag_renamed_on_two_devices_deleted_on_a_third_that_meets_both},
      {"fixed case: a tag's icon carried by one merge past two renames its device kept to itself", 2,
       start_with_tagged_login, icon_carried_past_two_unwritten_renames_at_once},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
