// A tag's metadata carried across a rename: where a merge carries a value,
// and a second copy read under the names the session gives its tags.
#include <functional>

#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {
namespace {

// Device `index`'s user sets the tag's icon, or takes it away (`icon` empty).
void set_icon(World& world, std::size_t index, std::string_view tag, std::string_view icon) {
  world.change(index, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", tag).text("icon", icon));
  });
}

// A gives the tag an icon and writes the store; C takes it, creates a tag of
// its own and saves its file, a second copy to come. B takes the icon away
// and renames the tag; A takes the rename and gives the tag another icon, or
// creates a tag of its own. C's file reaches A: its icon reads under the new
// name, a value A's user made under the old one, and, when A's user keeps
// it, the answer's under the new name.
void copy_icon_read_under_a_later_name(World& world, bool icon_on_both) {
  set_icon(world, kA, "travel", "plane");
  for (const std::size_t device : {kA, kC, kB}) world.sync(device);
  world.change(kC, "tag.create", [&](std::string_view handle) {
    world.library().call("tag.create", in_session(handle).text("tag", "bills"));
  });
  world.save_locally(kC);
  const SecureString copy = world.device(kC).disk.file.clone();
  set_icon(world, kB, "travel", "");
  rename_tag(world, kB, "travel", "trips");
  world.sync(kB);
  world.sync(kA);
  if (icon_on_both) {
    set_icon(world, kA, "trips", "boat");
  } else {
    world.change(kA, "tag.create", [&](std::string_view handle) {
      world.library().call("tag.create", in_session(handle).text("tag", "food"));
    });
  }
  world.merge_copy(kA, copy);
  for (const std::size_t device : {kB, kA, kC, kB}) world.sync(device);
}

void copy_icon_against_another(World& world) { copy_icon_read_under_a_later_name(world, true); }
void copy_icon_kept(World& world) { copy_icon_read_under_a_later_name(world, false); }

// B gives the tag an icon and writes the store; `meanwhile` plays what the
// devices do before A, B and A again exchange.
void icon_in_store_then(World& world, const std::function<void()>& meanwhile) {
  set_icon(world, kB, "travel", "plane");
  world.sync(kB);
  meanwhile();
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

// B gives the tag an icon and writes the store. A, which has not heard of
// the icon, renames the tag; so does B, otherwise, and keeps its rename to
// itself. A's merge finds the icon under the old name in the store and
// carries it to A's name: both names keep it.
void icon_carried_by_a_merge_before_the_other_rename_arrives(World& world) {
  icon_in_store_then(world, [&] {
    rename_tag(world, kA, "travel", "trips");
    rename_tag(world, kB, "travel", "tours");
  });
}

// A renames the tag and keeps its rename to itself. C, which has not heard
// of it, gives the tag an icon and writes the store; B, which has heard of
// neither, renames the tag otherwise, and its merge carries the icon to
// B's name. A's merge then finds the tag renamed on both sides.
void icon_carried_by_a_merge_the_truth_had_carried_elsewhere(World& world) {
  rename_tag(world, kA, "travel", "trips");
  set_icon(world, kC, "travel", "plane");
  world.sync(kC);
  rename_tag(world, kB, "travel", "tours");
  for (const std::size_t device : {kB, kA, kC, kB}) world.sync(device);
}

// C gives the tag an icon and writes the store. B, which has not heard of
// that, renames the tag, gives it an icon of its own and deletes it: its
// deletion takes away its own icon, and C's stays under the name C set it
// under, the only one B's merge can tell.
void own_icon_deleted_after_a_rename(World& world) {
  set_icon(world, kC, "travel", "plane");
  world.sync(kC);
  rename_tag(world, kB, "travel", "trips");
  set_icon(world, kB, "trips", "boat");
  world.change(kB, "tag.delete", [&](std::string_view handle) {
    world.library().call("tag.delete", in_session(handle).text("tag", "trips"));
  });
  for (const std::size_t device : {kB, kC, kB}) world.sync(device);
}

// C renames the tag; A takes that and deletes the renamed tag. B, which
// has heard of neither, creates a tag of its own, and its merge keeps the
// tag's metadata record, which holds nothing to merge, under the old name,
// though no tag has that name any more. C gives its renamed tag an icon: a
// record left so is no rename of C's tag, and the icon stays where C set it.
void icon_against_a_record_left_under_the_old_name(World& world) {
  rename_tag(world, kC, "travel", "trips");
  world.sync(kC);
  world.sync(kA);
  world.change(kA, "tag.delete", [&](std::string_view handle) {
    world.library().call("tag.delete", in_session(handle).text("tag", "trips"));
  });
  world.sync(kA);
  world.change(kB, "tag.create", [&](std::string_view handle) {
    world.library().call("tag.create", in_session(handle).text("tag", "bills"));
  });
  world.sync(kB);
  set_icon(world, kC, "trips", "plane");
  for (const std::size_t device : {kC, kA, kB, kC}) world.sync(device);
}

// B gives the tag an icon and writes the store, then changes the icon and
// keeps that to itself. A, which has heard of neither, renames the tag; its
// merge finds the first icon under the old name in the store and carries it
// to A's name. B's merge then carries its later icon over it there.
void older_icon_carried_after_a_later_one(World& world) {
  icon_in_store_then(world, [&] {
    set_icon(world, kB, "travel", "boat");
    rename_tag(world, kA, "travel", "trips");
  });
}

// B renames the tag and writes the store, then deletes the renamed tag and
// keeps that to itself. A, which has heard of neither, gives the tag an icon
// while the store still holds the new name; B's deletion reaches the store
// before A's merge, which then finds neither name there: the icon stays
// under the name A set it under.
void icon_set_while_the_deleted_new_name_is_in_the_store(World& world) {
  rename_tag(world, kB, "travel", "trips");
  world.sync(kB);
  world.change(kB, "tag.delete", [&](std::string_view handle) {
    world.library().call("tag.delete", in_session(handle).text("tag", "trips"));
  });
  set_icon(world, kA, "travel", "plane");
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// A's user takes "travel" to "trips" by `leave_travel` and A writes the
// store. B, which has not heard of that, gives "travel" an icon; its merge
// carries the icon to "trips". Before B's write arrives, A gives "trips" the
// same icon, writes the store and takes the icon away again. The store
// refuses B's write: B merges again and meets A's icon alike with the one
// its own merge carried, as one value. A's user took that value away:
// nothing stays under "trips".
template <typename Step>
void icon_met_alike_under_the_new_name_then_taken_away(World& world, const Step& leave_travel) {
  world.keep_no_refused_writes();
  leave_travel();
  world.sync(kA);
  set_icon(world, kB, "travel", "plane");
  world.exchange(kB);
  set_icon(world, kA, "trips", "plane");
  world.sync(kA);
  set_icon(world, kA, "trips", "");
  world.deliver_pending(kB);
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// The same where A merges "travel" into "trips", a tag B has not heard of:
// B's merge reads the tag.merge as a rename (X carries "trips" instead of
// "travel").
void icon_carried_by_a_merge_met_alike_there_then_taken_away(World& world) {
  icon_met_alike_under_the_new_name_then_taken_away(world, [&] {
    world.change(kA, "tag.merge", [&](std::string_view handle) {
      JsonArray sources;
      sources.emplace_back(std::string_view("travel"));
      world.library().call(
          "tag.merge",
          in_session(handle).value("sourceTags", JsonValue(std::move(sources))).text("targetTag", "trips"));
    });
  });
}

// The same where A renames the tag: the icon B set under the old name is
// carried by the truth when B sets it, the carrying B's merge will make.
void icon_set_under_the_old_name_met_alike_there_then_taken_away(World& world) {
  icon_met_alike_under_the_new_name_then_taken_away(world, [&] { rename_tag(world, kA, "travel", "trips"); });
}

// X carries the tag, which the vault knows without a metadata record, as a
// tag that came in on imported items; Y carries no tag.
void start_with_unrecorded_tag_and_plain_login(Library& library, std::string_view handle) {
  start_with_tagged_login(library, handle);
  create_login(library, handle, "Y");
  JsonValue settings = member(library.call("settings.get", in_session(handle)), "settings").clone();
  settings.as_object()->find("tagMetadata")->as_object()->erase("travel");
  library.call("settings.update", in_session(handle).value("settings", std::move(settings)));
}

// B renames the tag, whose new name gets a record of B's. A, which has not
// heard of that, puts the tag on Y, which gives the old name a record of A's,
// writes the store and gives the tag an icon. B's merge reads the rename from
// X, but Y keeps the old name known, with a record of yet another id. A's
// merge then finds the old name still known on B's side, and its own record's
// id under no name: no text tells a rename, and the icon stays under the name
// A set it under.
void icon_on_an_old_name_the_renaming_merge_kept_known(World& world) {
  rename_tag(world, kB, "travel", "trips");
  tag_item(world, kA, world.item_named(kA, "Y"), "travel", true);
  world.sync(kA);
  set_icon(world, kA, "travel", "plane");
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// A gives the tag an icon and writes the store; B takes it, deletes the tag,
// its icon with it, and creates a tag of the same name again: another tag,
// with a record of another id. A, which has heard of neither, renames the
// tag. B's side holds the renamed record's id under no name: it deleted the
// tag, and the renamed tag has no icon.
void icon_deleted_and_name_registered_anew_against_a_rename(World& world) {
  set_icon(world, kA, "travel", "plane");
  world.sync(kA);
  world.sync(kB);
  for (const std::string_view operation : {"tag.delete", "tag.create"}) {
    world.change(kB, operation, [&](std::string_view handle) {
      world.library().call(operation, in_session(handle).text("tag", "travel"));
    });
  }
  rename_tag(world, kA, "travel", "trips");
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// A renames the tag and keeps its rename to itself. C, which has not heard
// of it, gives the tag an icon and writes the store. B, which has heard of
// neither, gives the tag an icon of its own and renames it otherwise: its
// merge carries C's icon to B's name, against B's own, and B's user keeps
// B's. A's merge then finds the tag renamed on both sides and moves
// nothing: C's icon, which B's user dropped, shows under neither name.
void icon_carried_by_a_merge_answered_against_the_truth_had_carried_elsewhere(World& world) {
  rename_tag(world, kA, "travel", "trips");
  set_icon(world, kC, "travel", "plane");
  world.sync(kC);
  set_icon(world, kB, "travel", "boat");
  rename_tag(world, kB, "travel", "tours");
  for (const std::size_t device : {kB, kA, kC, kB}) world.sync(device);
}

// A renames the tag twice and deletes it under its last name; B, which has
// heard of none of that, then gives the tag an icon. B's merge finds the tag
// deleted, and the icon stays under the name B set it under, the only one
// it showed.
void icon_after_two_renames_then_delete(World& world) {
  rename_tag(world, kA, "travel", "trips");
  rename_tag(world, kA, "trips", "tours");
  world.change(kA, "tag.delete", [&](std::string_view handle) {
    world.library().call("tag.delete", in_session(handle).text("tag", "tours"));
  });
  set_icon(world, kB, "travel", "plane");
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

// A renames the tag twice and writes the store, which holds only the last
// name, then deletes the tag and has yet to write that. B, which has heard
// of none of that, gives the tag an icon: its merge meets the last name in
// the store's file, and the icon goes there.
void icon_against_two_renames_deleted_undelivered(World& world) {
  rename_tag(world, kA, "travel", "trips");
  rename_tag(world, kA, "trips", "tours");
  world.sync(kA);
  world.change(kA, "tag.delete", [&](std::string_view handle) {
    world.library().call("tag.delete", in_session(handle).text("tag", "tours"));
  });
  set_icon(world, kB, "travel", "plane");
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// B renames the tag and keeps that to itself in a file it saves before its
// disk is lost, a second copy to come. A, which has not heard of it, renames
// the tag otherwise and gives it an icon under its own name. A's merge of
// the copy keeps both names, one id under two, and the tag's merged record,
// icon and all, goes under both.
void icon_under_one_rename_kept_beside_a_copys_other_rename(World& world) {
  rename_tag(world, kB, "travel", "tours");
  const SecureString copy = saved_and_lost(world, kB);
  rename_tag(world, kA, "travel", "trips");
  set_icon(world, kA, "trips", "plane");
  world.sync(kA);
  world.merge_copy(kA, copy);
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// A imports the KeePass file, whose item Plain carries tags a and b that no
// change registered, and delivers; B takes that, gives b an icon and writes
// the store. A, which has not heard of the icon, puts a new tag d on Plain,
// then renames b, and its merge meets the icon: Plain came to carry two tags
// the base knows nowhere, d and the new name, and no text tells which of
// them is b's. The merge reads no rename, and the icon stays under b.
void icon_against_a_rename_beside_a_new_tag_on_its_item(World& world) {
  world.change(kA, "import.apply", [&](std::string_view handle) { import_keepass(world.library(), handle); });
  world.sync(kA);
  world.sync(kB);
  set_icon(world, kB, "b", "plane");
  world.sync(kB);
  tag_item(world, kA, world.item_named(kA, "Plain"), "d", true);
  rename_tag(world, kA, "b", "c");
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

// A gives the tag an icon and writes the store; B takes it, renames the tag
// and saves its file, a second copy to come. A, which has not heard of the
// rename, takes the icon away, merges the copy and writes the store: its
// file holds the tag under B's new name now, without the icon. B's merge
// finds the new name on both sides, no rename of either, and reads the
// base's record there too: A took the icon away, and it goes under the new
// name as well.
void icon_taken_away_against_a_rename_both_sides_hold(World& world) {
  set_icon(world, kA, "travel", "plane");
  world.sync(kA);
  world.sync(kB);
  rename_tag(world, kB, "travel", "trips");
  world.save_locally(kB);
  const SecureString copy = world.device(kB).disk.file.clone();
  set_icon(world, kA, "travel", "");
  world.merge_copy(kA, copy);
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

}  // namespace

const std::vector<FixedCase>& tag_carry_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a second copy's icon, taken away since, read under the tag's later name against another", 3,
       start_with_tag, copy_icon_against_another},
      {"fixed case: a second copy's icon, taken away since, kept under the tag's later name", 3, start_with_tag,
       copy_icon_kept},
      {"fixed case: a tag's icon carried by a merge to one device's name before another's rename arrives", 2,
       start_with_tag, icon_carried_by_a_merge_before_the_other_rename_arrives},
      {"fixed case: a tag's icon carried by a merge to a name the icon's device never heard of", 3, start_with_tag,
       icon_carried_by_a_merge_the_truth_had_carried_elsewhere},
      {"fixed case: a tag renamed, given an icon of its own and deleted while another device gives it an icon", 3,
       start_with_tag, own_icon_deleted_after_a_rename},
      {"fixed case: a renamed tag given an icon against a record left under its old name", 3, start_with_tag,
       icon_against_a_record_left_under_the_old_name},
      {"fixed case: a tag's icon changed twice on one device while the other renames the tag, the older icon met "
       "later",
       2, start_with_tag, older_icon_carried_after_a_later_one},
      {"fixed case: a tag's icon set while a new name deleted since is still in the store, met after the deletion", 2,
       start_with_tag, icon_set_while_the_deleted_new_name_is_in_the_store},
      {"fixed case: a tag's icon carried by a merge into the tag it was merged into, met there alike, taken away on "
       "the other device",
       2, start_with_tagged_login, icon_carried_by_a_merge_met_alike_there_then_taken_away},
      {"fixed case: a tag's icon set under its old name after the other device's rename, met alike under the new "
       "name, taken away on the other device",
       2, start_with_tag, icon_set_under_the_old_name_met_alike_there_then_taken_away},
      {"fixed case: a tag's icon set under its old name on a device that put it on another item, the renaming "
       "device's merge keeping the old name known",
       2, start_with_unrecorded_tag_and_plain_login, icon_on_an_old_name_the_renaming_merge_kept_known},
      {"fixed case: a tag given an icon on one device, deleted and created again on the other while the first "
       "renames it",
       2, start_with_tag, icon_deleted_and_name_registered_anew_against_a_rename},
      {"fixed case: a tag's icon carried by a merge to one device's name, answered against there, the tag renamed "
       "otherwise on a third",
       3, start_with_tag, icon_carried_by_a_merge_answered_against_the_truth_had_carried_elsewhere},
      {"fixed case: a tag renamed twice and deleted on one device before the other gives it an icon", 2, start_with_tag,
       icon_after_two_renames_then_delete},
      {"fixed case: a tag renamed twice and written, deleted there undelivered, given an icon on the other", 2,
       start_with_tag, icon_against_two_renames_deleted_undelivered},
      {"fixed case: a tag given an icon under one device's new name, kept beside another's from a second copy", 2,
       start_with_tag, icon_under_one_rename_kept_beside_a_copys_other_rename},
      {"fixed case: a tag that only imported items carried, renamed on one device after a new tag was put on its "
       "item, while the other gives it an icon",
       2, two_logins, icon_against_a_rename_beside_a_new_tag_on_its_item},
      {"fixed case: a tag's icon taken away on one device that heard of the other's rename from a second copy", 2,
       start_with_tag, icon_taken_away_against_a_rename_both_sides_hold},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
