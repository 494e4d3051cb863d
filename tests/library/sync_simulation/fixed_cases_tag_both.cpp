// A tag renamed on a device whose disk is lost, given a value on another
// that never hears of the rename: the rename comes back only in a second
// copy, whose merge keeps the tag under both names, each with the tag's
// record. No merge then reads a rename: the value stays under the name it
// was set under.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {
namespace {

// X carries "travel", which has an icon; Y carries no tag.
void start_with_tag_with_icon_and_plain_login(Library& library, std::string_view handle) {
  JsonValue tags{JsonArray()};
  tags.as_array()->emplace_back(std::string_view("travel"));
  JsonValue item{JsonObject()};
  item.as_object()->set("type", JsonValue("login"));
  item.as_object()->set("name", JsonValue("X"));
  item.as_object()->set("tags", std::move(tags));
  library.call("item.create", in_session(handle).value("item", std::move(item)));
  create_login(library, handle, "Y");
  library.call("tag.updateMetadata", in_session(handle).text("tag", "travel").text("icon", "plane"));
}

// B puts "travel" on Y and writes the store. C, which has not heard of
// that, renames the tag (on X), saves and loses its disk; back at the
// store's file, it merges that file as a second copy: its user keeps the
// copy's "trips" on X and its own "travel" on Y, so the tag is known under
// both names. A, which heard of none of it, deprecates "travel" before C's
// merge reaches the store, and meets it after.
void deprecation_against_a_rename_back_from_a_copy_under_both_names(World& world) {
  tag_item(world, kB, world.item_named(kB, "Y"), "travel", true);
  world.change(kB, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", "travel").text("icon", "boat"));
  });
  world.sync(kB);
  rename_tag(world, kC, "travel", "trips");
  const SecureString copy = saved_and_lost(world, kC);
  world.change(kA, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", "travel").flag("deprecated", true));
  });
  world.merge_copy(kC, copy);
  for (const std::size_t device : {kA, kB, kC, kA}) world.sync(device);
}

// B puts "travel" on Y, saves and loses its disk: its file turns up on C as
// a second copy. C renames the tag (on X) and writes the store, then an
// excluded host, so that the copy's settings are two writes behind. A,
// which heard of none of it, gives "travel" an icon. C's merge of the copy
// keeps the tag under both names (Y carries "travel"); before C writes it,
// A meets the store's file, which lists only "trips": A's merge reads the
// rename and carries the icon there, and it stays there.
void icon_carried_before_a_copy_keeps_both_names_reaches_the_store(World& world) {
  tag_item(world, kB, world.item_named(kB, "Y"), "travel", true);
  const SecureString copy = saved_and_lost(world, kB);
  rename_tag(world, kC, "travel", "trips");
  world.sync(kC);
  exclude_hosts(world, kC, {"host.example.com"});
  world.sync(kC);
  world.change(kA, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", "travel").text("icon", "boat"));
  });
  world.merge_copy(kC, copy, false);
  world.sync(kA);
  world.sync(kC);
}

// X carries "travel"; Y carries no tag.
void start_with_tagged_login_and_plain_login(Library& library, std::string_view handle) {
  start_with_tagged_login(library, handle);
  create_login(library, handle, "Y");
}

// B puts "travel" on Y, leaves three hosts out of autofill and writes the
// store. A, which has not heard of that, deletes "travel" and puts "trips"
// on X: its merge reads that as a rename of the tag, as no text tells the
// two apart, and answers B's settings (the more members), whose record of
// "travel" it moves to "trips", the tag's id with it; Y still carries
// "travel", as B tagged it.
// C, which has heard of none of it, gives "travel" an icon; its merge reads
// the rename by the id, though Y's tag tells none, and carries the icon to
// "trips".
void icon_carried_across_a_deletion_and_tagging_a_merge_read_as_a_rename(World& world) {
  tag_item(world, kB, world.item_named(kB, "Y"), "travel", true);
  exclude_hosts(world, kB, {"one.example", "two.example", "three.example"});
  world.sync(kB);
  world.change(kA, "tag.delete", [&](std::string_view handle) {
    world.library().call("tag.delete", in_session(handle).text("tag", "travel"));
  });
  tag_item(world, kA, world.item_named(kA, "X"), "trips", true);
  world.change(kC, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", "travel").text("icon", "plane"));
  });
  for (const std::size_t device : {kA, kC, kB, kA}) world.sync(device);
}

// A gives "travel" an icon and writes the store; B takes it. A renames the
// tag to "trips". B, which has not heard of the rename, merges the vault's
// starting file as a second copy, and its user keeps the copy's tag without
// an icon: the user took the icon away, as an edit would. The rename moved
// only the tag's name: "trips" ends without the icon.
void icon_answered_away_from_a_copy_while_the_other_renames(World& world) {
  const SecureString start = world.store_file().clone();
  world.change(kA, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", "travel").text("icon", "plane"));
  });
  world.sync(kA);
  exclude_hosts(world, kA, {"host.example.com"});
  world.sync(kA);
  world.sync(kB);
  rename_tag(world, kA, "travel", "trips");
  world.merge_copy(kB, start, false);
  for (const std::size_t device : {kA, kB, kA, kB}) world.sync(device);
}

}  // namespace

const std::vector<FixedCase>& tag_both_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a tag's deprecation set on one device while the other's rename comes back only in a second copy "
       "that keeps both names",
       3, start_with_tag_with_icon_and_plain_login, deprecation_against_a_rename_back_from_a_copy_under_both_names},
      {"fixed case: a tag's icon carried to its new name by a merge before a second copy that keeps both names "
       "reaches the store",
       3, start_with_tag_with_icon_and_plain_login, icon_carried_before_a_copy_keeps_both_names_reaches_the_store},
      {"fixed case: a tag's icon carried by ids across a tag deletion and tagging that an earlier merge read as a "
       "rename",
       3, start_with_tagged_login_and_plain_login, icon_carried_across_a_deletion_and_tagging_a_merge_read_as_a_rename},
      {"fixed case: a tag's icon taken away by a user's answer about a second copy while the other device renames the "
       "tag",
       2, start_with_tag, icon_answered_away_from_a_copy_while_the_other_renames},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
