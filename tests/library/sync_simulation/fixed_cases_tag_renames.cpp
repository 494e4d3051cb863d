// A tag renamed on one device while another, which has not heard of that,
// gives the tag an icon: where the metadata records' ids cannot tell the
// rename, the items that carry the tag do; a tag of the same name that the
// other device registered on its own keeps the icon, and so does an old name
// the renaming device's user kept known; and a rename kept from a second
// copy takes the tag's record with it (to both names, where the user keeps
// the session's name too), but not onto a tag of the old name that the
// session registered anew. A tag merged into another, which is renamed
// after, is no rename: its icon stays. An icon carried to the new name
// leaves the old name, registered anew, the icon that name holds alike.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {
namespace {

// A login named `name` carrying `tag`.
void create_tagged_login(Library& library, std::string_view handle, std::string_view name, std::string_view tag) {
  JsonValue tags{JsonArray()};
  tags.as_array()->emplace_back(tag);
  JsonValue item{JsonObject()};
  item.as_object()->set("type", JsonValue("login"));
  item.as_object()->set("name", JsonValue(name));
  item.as_object()->set("tags", std::move(tags));
  library.call("item.create", in_session(handle).value("item", std::move(item)));
}

}  // namespace

// A login X carrying the tag "travel".
void start_with_tagged_login(Library& library, std::string_view handle) {
  create_tagged_login(library, handle, "X", "travel");
}

namespace {

// The same, the tag known without a metadata record, as a tag that came in
// on imported items is.
void start_with_tag_without_record(Library& library, std::string_view handle) {
  start_with_tagged_login(library, handle);
  JsonValue settings = member(library.call("settings.get", in_session(handle)), "settings").clone();
  settings.as_object()->find("tagMetadata")->as_object()->erase("travel");
  library.call("settings.update", in_session(handle).value("settings", std::move(settings)));
}

void call_on(World& world, std::size_t index, std::string_view operation, Payload (*request)(std::string_view)) {
  world.change(index, operation, [&](std::string_view handle) { world.library().call(operation, request(handle)); });
}

Payload rename_travel(std::string_view handle) {
  return in_session(handle).text("oldTag", "travel").text("newTag", "trips");
}

Payload icon_on_travel(std::string_view handle) {
  return in_session(handle).text("tag", "travel").text("icon", "plane");
}

// A gives the tag an icon and writes the store; B, which has not heard of
// that, renames the tag, which had no record: the icon goes to the new name.
void icon_against_rename_without_record(World& world) {
  call_on(world, kA, "tag.updateMetadata", icon_on_travel);
  call_on(world, kB, "tag.rename", rename_travel);
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

// B deletes the tag, puts it on X again (a new record, of another id) and
// renames it, and writes the store; A, which has heard of none of that,
// gives the tag an icon: the icon goes to the new name.
void icon_against_tag_registered_anew_and_renamed(World& world) {
  const std::string x = world.item_named(kB, "X");
  call_on(world, kB, "tag.delete", [](std::string_view handle) { return in_session(handle).text("tag", "travel"); });
  tag_item(world, kB, x, "travel", true);
  call_on(world, kB, "tag.rename", rename_travel);
  call_on(world, kA, "tag.updateMetadata", icon_on_travel);
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// A puts the tag on X and renames it; B, which has heard of neither, puts a
// tag of the same name on Y and gives it an icon. A renamed its own tag:
// B's keeps the icon.
void icon_on_a_name_registered_on_each_device(World& world) {
  tag_item(world, kA, world.item_named(kA, "X"), "travel", true);
  call_on(world, kA, "tag.rename", rename_travel);
  tag_item(world, kB, world.item_named(kB, "Y"), "travel", true);
  call_on(world, kB, "tag.updateMetadata", icon_on_travel);
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

// C renames the tag and saves; its disk is lost, and its file reaches A,
// which has created a tag of its own, as a second copy, whose rename A's
// user keeps. C, back at the store's file, has not heard of the rename and
// gives the tag an icon: the icon goes to the new name, which holds the
// tag's record.
void icon_against_a_rename_kept_from_a_copy(World& world) {
  call_on(world, kC, "tag.rename", rename_travel);
  const SecureString copy = saved_and_lost(world, kC);
  call_on(world, kA, "tag.create", [](std::string_view handle) { return in_session(handle).text("tag", "bills"); });
  world.merge_copy(kA, copy);
  call_on(world, kC, "tag.updateMetadata", icon_on_travel);
  for (const std::size_t device : {kC, kA, kB, kC}) world.sync(device);
}

// B renames the tag twice and deletes it under its last name; A, which has
// heard of none of that, gives it an icon between the renames and the
// deletion. No text names a new name: the icon stays under the name A set
// it under.
void icon_against_two_renames_then_delete(World& world) {
  call_on(world, kB, "tag.rename", rename_travel);
  call_on(world, kB, "tag.rename",
          [](std::string_view handle) { return in_session(handle).text("oldTag", "trips").text("newTag", "tours"); });
  call_on(world, kA, "tag.updateMetadata", icon_on_travel);
  call_on(world, kB, "tag.delete", [](std::string_view handle) { return in_session(handle).text("tag", "tours"); });
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

// The tagged login, the tag given an icon.
void start_with_tag_with_icon(Library& library, std::string_view handle) {
  start_with_tagged_login(library, handle);
  library.call("tag.updateMetadata", icon_on_travel(handle));
}

// A renames the tag and writes the store; B, which has not
// heard of that, renames it otherwise, and its file reaches A as a second
// copy. A's user keeps both names: each holds the tag's record, icon and all.
void both_names_kept_from_a_copy(World& world) {
  call_on(world, kA, "tag.rename", rename_travel);
  world.sync(kA);
  call_on(world, kB, "tag.rename",
          [](std::string_view handle) { return in_session(handle).text("oldTag", "travel").text("newTag", "tours"); });
  const SecureString copy = saved_and_lost(world, kB);
  world.merge_copy(kA, copy);
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

// C's file, saved at the start, is lost. B renames the tag and gives it an
// icon; A syncs and registers a tag of the old name anew. A's user, who
// keeps the earlier side, drops the new name for the copy's: the old name
// is A's own other tag, which the answers did not bring, and keeps its own
// record; the renamed tag's record, icon and all, stays under its name.
void icon_against_a_copy_whose_name_is_registered_anew(World& world) {
  const SecureString copy = saved_and_lost(world, kC);
  call_on(world, kB, "tag.rename", rename_travel);
  call_on(world, kB, "tag.updateMetadata",
          [](std::string_view handle) { return in_session(handle).text("tag", "trips").text("icon", "plane"); });
  world.sync(kB);
  world.sync(kA);
  call_on(world, kA, "tag.create", [](std::string_view handle) { return in_session(handle).text("tag", "travel"); });
  world.set_user(kA, UserKind::earlier);
  world.merge_copy(kA, copy);
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

// Both devices know a tag "work" besides "travel". A merges "travel" into
// "work" and puts a tag new to B on X; B, which has heard of neither, gives
// "travel" an icon. X came to carry two tags instead of "travel": the items
// tell no rename, and the icon stays under the name B set it under.
void icon_against_a_merge_beside_a_new_tag(World& world) {
  call_on(world, kA, "tag.create", [](std::string_view handle) { return in_session(handle).text("tag", "work"); });
  for (const std::size_t device : {kA, kB}) world.sync(device);
  call_on(world, kA, "tag.merge", [](std::string_view handle) {
    JsonArray sources;
    sources.emplace_back(std::string_view("travel"));
    return in_session(handle).value("sourceTags", JsonValue(std::move(sources))).text("targetTag", "work");
  });
  tag_item(world, kA, world.item_named(kA, "X"), "trips", true);
  call_on(world, kB, "tag.updateMetadata", icon_on_travel);
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

// X carrying "travel", Y carrying "work".
void start_with_two_tagged_logins(Library& library, std::string_view handle) {
  start_with_tagged_login(library, handle);
  create_tagged_login(library, handle, "Y", "work");
}

// A merges "travel" into "work" and renames "work"; B, which has heard of
// neither, gives "travel" an icon. Both tags' items carry the new name on A,
// but only "work" was renamed: the merge ended the record of "travel", and
// the icon stays under the name B set it under.
void icon_against_a_merge_into_a_renamed_tag(World& world) {
  call_on(world, kA, "tag.merge", [](std::string_view handle) {
    JsonArray sources;
    sources.emplace_back(std::string_view("travel"));
    return in_session(handle).value("sourceTags", JsonValue(std::move(sources))).text("targetTag", "work");
  });
  call_on(world, kA, "tag.rename",
          [](std::string_view handle) { return in_session(handle).text("oldTag", "work").text("newTag", "jobs"); });
  call_on(world, kB, "tag.updateMetadata", icon_on_travel);
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

// C's file, saved at the start, is lost. A renames the tag and writes the
// store; B, which has not heard of that, gives the tag an icon, and its merge
// carries the icon to A's name (`twice`: C, back at the store's file, takes
// it there and renames the tag again, and B takes that). C's file then
// reaches B, whose user keeps the copy's old name beside the new one: both
// names hold the tag's record, icon and all. `icon_saved`: B's file as it
// stood with the icon, before its merge, saved for later.
void carry_icon_back_from_a_copy(World& world, bool twice = false, SecureString* icon_saved = nullptr) {
  const SecureString copy = saved_and_lost(world, kC);
  call_on(world, kA, "tag.rename", rename_travel);
  world.sync(kA);
  restore_last_version(world, kA, world.item_named(kA, "X"));
  call_on(world, kB, "tag.updateMetadata", icon_on_travel);
  if (icon_saved != nullptr) {
    world.save_locally(kB);
    *icon_saved = world.device(kB).disk.file.clone();
  }
  world.sync(kB);
  if (twice) {
    world.sync(kC);
    call_on(world, kC, "tag.rename",
            [](std::string_view handle) { return in_session(handle).text("oldTag", "trips").text("newTag", "tours"); });
    for (const std::size_t device : {kC, kB}) world.sync(device);
  }
  world.merge_copy(kB, copy);
}

void icon_carried_back_to_a_name_kept_from_a_copy(World& world) {
  carry_icon_back_from_a_copy(world);
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// A merges "travel" into "trips", a tag B has not heard of; B gives "travel"
// an icon. X carries "trips" instead of "travel", as a rename leaves an item:
// no text tells the merge from one, B's merge carries the icon to "trips",
// and A takes it there.
void icon_against_a_merge_into_a_new_tag(World& world) {
  call_on(world, kA, "tag.merge", [](std::string_view handle) {
    JsonArray sources;
    sources.emplace_back(std::string_view("travel"));
    return in_session(handle).value("sourceTags", JsonValue(std::move(sources))).text("targetTag", "trips");
  });
  call_on(world, kB, "tag.updateMetadata", icon_on_travel);
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

// A login X carrying "travel", and a login Y carrying no tag.
void start_with_tagged_and_plain_login(Library& library, std::string_view handle) {
  start_with_tagged_login(library, handle);
  JsonValue item{JsonObject()};
  item.as_object()->set("type", JsonValue("login"));
  item.as_object()->set("name", JsonValue("Y"));
  library.call("item.create", in_session(handle).value("item", std::move(item)));
}

// B renames "travel"; A puts it on Y, writes the store, and renames it. B
// takes Y as tagged, and its next tagging registers "travel" again for Y; A's
// user, asked about that entry, keeps it: A knows the old name again. B,
// which has not heard of A's rename, gives "travel" an icon: no text tells a
// rename, and the icon stays under the name B set it under.
void icon_on_a_name_the_renaming_user_kept(World& world) {
  call_on(world, kB, "tag.rename", [](std::string_view handle) {
    return in_session(handle).text("oldTag", "travel").text("newTag", "journeys");
  });
  tag_item(world, kA, world.item_named(kA, "Y"), "travel", true);
  world.sync(kA);
  call_on(world, kA, "tag.rename", rename_travel);
  world.sync(kB);
  tag_item(world, kB, world.item_named(kB, "X"), "work", true);
  world.sync(kB);
  world.sync(kA);
  call_on(world, kB, "tag.updateMetadata", icon_on_travel);
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// A renames the tag, which has an icon, twice; B, which has heard of none of
// that, changes the icon; A then merges the tag into "work", a tag B has not
// heard of either. To B, X carries "work" instead of "travel", as a rename
// leaves an item: its user is asked about "work"'s icon, B's against the none
// the merge left, and the answer, either way, stands under "work", nothing
// under "travel".
template <UserKind kUser>
void icon_changed_against_a_renamed_tag_merged_into_a_new_one(World& world) {
  world.set_user(kUser);
  call_on(world, kA, "tag.rename", rename_travel);
  call_on(world, kA, "tag.rename",
          [](std::string_view handle) { return in_session(handle).text("oldTag", "trips").text("newTag", "tours"); });
  call_on(world, kB, "tag.updateMetadata",
          [](std::string_view handle) { return in_session(handle).text("tag", "travel").text("icon", "train"); });
  call_on(world, kA, "tag.merge", [](std::string_view handle) {
    JsonArray sources;
    sources.emplace_back(std::string_view("tours"));
    return in_session(handle).value("sourceTags", JsonValue(std::move(sources))).text("targetTag", "work");
  });
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

// The icon carried back to a name kept from a second copy, as in
// carry_icon_back_from_a_copy; B writes the store with the icon under both
// names, then merges "trips" into "travel". A, which renamed the tag and has
// not seen the icon, reads the store: the icon it takes under "trips" is the
// one B's merge carried there, which B's tag.merge has since taken away.
void icon_carried_back_then_merged_away(World& world) {
  carry_icon_back_from_a_copy(world);
  world.sync(kB);
  call_on(world, kB, "tag.merge", [](std::string_view handle) {
    JsonArray sources;
    sources.emplace_back(std::string_view("trips"));
    return in_session(handle).value("sourceTags", JsonValue(std::move(sources))).text("targetTag", "travel");
  });
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

void icon_carried_back_across_two_renames(World& world) {
  carry_icon_back_from_a_copy(world, true);
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// B deletes the tag and writes the store; A, which has not heard of that,
// gives the tag an icon (`kIconFirst`: before B's next steps, else after
// them), and its merge meets the deletion. B then puts the tag on X again (a
// new record, of another id) and renames it: B's base lists the old name
// nowhere, so no id and no item tells B's merge a rename, and the icon stays
// under the name A set it under.
template <bool kIconFirst>
void icon_against_a_tag_registered_anew_after_its_deletion_and_renamed(World& world) {
  call_on(world, kB, "tag.delete", [](std::string_view handle) { return in_session(handle).text("tag", "travel"); });
  world.sync(kB);
  if (kIconFirst) call_on(world, kA, "tag.updateMetadata", icon_on_travel);
  tag_item(world, kB, world.item_named(kB, "X"), "travel", true);
  call_on(world, kB, "tag.rename", rename_travel);
  if (!kIconFirst) call_on(world, kA, "tag.updateMetadata", icon_on_travel);
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

// B gives the tag an icon; A, which has not heard of that, renames the tag
// twice before it syncs again. A's base lists only the first old name, but
// the record's id goes along both renames: the icon goes to the last name.
void icon_against_two_renames_before_a_sync(World& world) {
  call_on(world, kB, "tag.updateMetadata", icon_on_travel);
  call_on(world, kA, "tag.rename", rename_travel);
  call_on(world, kA, "tag.rename",
          [](std::string_view handle) { return in_session(handle).text("oldTag", "trips").text("newTag", "tours"); });
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// A gives the tag an icon and writes the store; B, which has not heard of
// that, takes the tag off X as `Replace` does and writes after it. X carries
// "trips" instead of "travel", as a rename leaves an item: B's own side reads
// as the rename, and its merge carries A's icon to "trips".
template <void (*Replace)(World&, std::size_t)>
void icon_against_a_tag_replaced_on_its_item(World& world) {
  call_on(world, kA, "tag.updateMetadata", icon_on_travel);
  world.sync(kA);
  Replace(world, kB);
  for (const std::size_t device : {kB, kA}) world.sync(device);
}

// The same the other way round: A replaces the tag on X and writes first;
// B's merge reads the store's side as the rename, and carries its own icon.
template <void (*Replace)(World&, std::size_t)>
void tag_replaced_on_its_item_against_an_icon(World& world) {
  call_on(world, kB, "tag.updateMetadata", icon_on_travel);
  Replace(world, kA);
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

// The device deletes "travel" and puts a new tag, "trips", on X.
void delete_and_tag_anew(World& world, std::size_t device) {
  const std::string x = world.item_named(device, "X");
  call_on(world, device, "tag.delete",
          [](std::string_view handle) { return in_session(handle).text("tag", "travel"); });
  tag_item(world, device, x, "trips", true);
}

// As in carry_icon_back_from_a_copy, both names hold the icon, and A reads
// them from the store. B's file saved with the icon under "travel" alone then
// reaches A as a second copy: "travel"'s icon is alike on both sides, and
// A's user, keeping the copy's side, drops "trips"'s. The icon stays under
// "travel", a member the answer did not weigh.
void icon_dropped_under_one_of_two_names_from_a_copy(World& world) {
  SecureString icon_saved;
  carry_icon_back_from_a_copy(world, false, &icon_saved);
  world.sync(kB);
  world.sync(kA);
  world.set_user(kA, UserKind::earlier);
  world.merge_copy(kA, icon_saved);
  for (const std::size_t device : {kA, kB, kC, kA}) world.sync(device);
}

// The device merges "travel" into "trips", which it registers so.
void merge_into_a_new_tag(World& world, std::size_t device) {
  call_on(world, device, "tag.merge", [](std::string_view handle) {
    JsonArray sources;
    sources.emplace_back(std::string_view("travel"));
    return in_session(handle).value("sourceTags", JsonValue(std::move(sources))).text("targetTag", "trips");
  });
}

// C renames the tag, clears X's history and saves; its disk is lost, and
// its file reaches A, which has created a tag of its own, as a second copy.
// No history tells that C's X was made over the store's: the old name is
// no tag X carries for certain, and A's user is asked about it.
void rename_from_a_copy_whose_item_history_is_cleared(World& world) {
  const std::string x = world.item_named(kC, "X");
  call_on(world, kC, "tag.rename", rename_travel);
  world.change(kC, "item.clearHistory", [&](std::string_view handle) {
    world.library().call("item.clearHistory", in_session(handle).text("itemId", x));
  });
  const SecureString copy = saved_and_lost(world, kC);
  call_on(world, kA, "tag.create", [](std::string_view handle) { return in_session(handle).text("tag", "bills"); });
  world.merge_copy(kA, copy);
  for (const std::size_t device : {kA, kB, kC, kA}) world.sync(device);
}

// A imports the KeePass file, whose item Plain carries tags a and b that no
// change registered, and delivers; B takes that. A gives a an icon, which
// registers a with a record of A's; B, which has not heard of that, puts a
// new tag on X, which registers a beside it without a record, renames a and
// delivers first. The base lists a nowhere: only its items tell the rename,
// and the icon goes to the new name.
void icon_against_a_rename_of_a_tag_only_items_carried(World& world) {
  world.change(kA, "import.apply", [&](std::string_view handle) { import_keepass(world.library(), handle); });
  world.sync(kA);
  world.sync(kB);
  tag_item(world, kB, world.item_named(kB, "X"), "d", true);
  call_on(world, kA, "tag.updateMetadata",
          [](std::string_view handle) { return in_session(handle).text("tag", "a").text("icon", "plane"); });
  call_on(world, kB, "tag.rename",
          [](std::string_view handle) { return in_session(handle).text("oldTag", "a").text("newTag", "c"); });
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// A renames the tag, registers the old name anew, gives it an icon and
// writes the store; B, which has heard of none of that, gives the tag the
// same icon. B's merge carries its icon to the new name, where it stays.
// The icon B keeps under the old name, alike to the store's, stands for A's
// change alone: B's own was carried away from there, not met there.
void same_icon_on_an_old_name_registered_anew_against_a_rename(World& world) {
  call_on(world, kA, "tag.rename", rename_travel);
  call_on(world, kA, "tag.create", [](std::string_view handle) { return in_session(handle).text("tag", "travel"); });
  call_on(world, kA, "tag.updateMetadata", icon_on_travel);
  world.sync(kA);
  call_on(world, kB, "tag.updateMetadata", icon_on_travel);
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// A gives the tag an icon and writes the store. B, which has not heard of
// that, puts "trips", a tag new to A, on X (a record of its own id) and
// merges the tag into it; its exchange reads that as a rename and carries
// the icon to "trips", but A renames the tag to "tours" and writes first. B's
// next merge meets the rename: no record holds the tag's id on B's side, yet
// X carries "trips" instead of "travel" there, with the icon: both devices
// renamed the tag, and "tours" keeps the icon A's rename took there.
void icon_against_a_merge_into_a_new_tag_and_a_rename(World& world) {
  world.keep_no_refused_writes();
  call_on(world, kA, "tag.updateMetadata", icon_on_travel);
  world.sync(kA);
  tag_item(world, kB, world.item_named(kB, "X"), "trips", true);
  merge_into_a_new_tag(world, kB);
  world.exchange(kB);
  call_on(world, kA, "tag.rename",
          [](std::string_view handle) { return in_session(handle).text("oldTag", "travel").text("newTag", "tours"); });
  world.sync(kA);
  world.deliver_pending(kB);
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// A imports the KeePass file, whose item Plain carries tags a and b that no
// change registered, puts a tag d on X and delivers; B takes that. A gives a
// an icon; B, which has not heard of that, puts d on Plain, renames a and
// delivers first; A then changes the icon. The base lists a nowhere, and
// Plain came to carry d, a tag the base knows, beside the new name: its items
// read as a merged into d and a new tag put on beside it, which no text tells
// from the rename, and the icon, set before the rename or after it, stays
// under the name A set it under.
void icon_against_a_rename_beside_a_known_tag_on_its_item(World& world) {
  world.change(kA, "import.apply", [&](std::string_view handle) { import_keepass(world.library(), handle); });
  tag_item(world, kA, world.item_named(kA, "X"), "d", true);
  world.sync(kA);
  world.sync(kB);
  tag_item(world, kB, world.item_named(kB, "Plain"), "d", true);
  call_on(world, kA, "tag.updateMetadata",
          [](std::string_view handle) { return in_session(handle).text("tag", "a").text("icon", "plane"); });
  call_on(world, kB, "tag.rename",
          [](std::string_view handle) { return in_session(handle).text("oldTag", "a").text("newTag", "c"); });
  call_on(world, kA, "tag.updateMetadata",
          [](std::string_view handle) { return in_session(handle).text("tag", "a").text("icon", "train"); });
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

// B gives the tag an icon, renames it and saves; its disk is lost, and B,
// back at the store's file, puts the old name on Y and excludes a host (so
// that the settings differ on both sides). Its file then reaches B as a
// second copy, whose rename B's user keeps for X: the tag keeps both names.
// Read under the old name, the copy's icon is one B's rename took away there,
// and B's user keeps the session's none; under the new name it is the
// rename's own, and B's user, asked again about that name, keeps it.
void icon_under_a_new_name_kept_beside_the_old_from_a_copy(World& world) {
  call_on(world, kB, "tag.updateMetadata", icon_on_travel);
  call_on(world, kB, "tag.rename", rename_travel);
  const SecureString copy = saved_and_lost(world, kB);
  tag_item(world, kB, world.item_named(kB, "Y"), "travel", true);
  exclude_hosts(world, kB, {"example.com"});
  world.merge_copy(kB, copy);
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

Payload deprecate_travel(std::string_view handle) {
  return in_session(handle).text("tag", "travel").flag("deprecated", true);
}

// A deprecates the tag and writes the store; B, which has not heard of that,
// renames it and merges: the deprecation goes to the new name, and the old
// name is left without one. B writes and puts the old name on X again. A
// undeprecates the old name, merges B's rename and deprecates the old name
// anew: that last change stands, made after A met the carrying that took the
// first deprecation away from the old name.
void deprecated_anew_after_a_rename_took_the_deprecation_away(World& world) {
  call_on(world, kA, "tag.updateMetadata", deprecate_travel);
  world.sync(kA);
  call_on(world, kB, "tag.rename", rename_travel);
  world.sync(kB);
  tag_item(world, kB, world.item_named(kB, "X"), "travel", true);
  world.sync(kB);
  call_on(world, kA, "tag.updateMetadata",
          [](std::string_view handle) { return in_session(handle).text("tag", "travel").flag("deprecated", false); });
  world.sync(kA);
  call_on(world, kA, "tag.updateMetadata", deprecate_travel);
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
}

}  // namespace

const std::vector<FixedCase>& tag_rename_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a tag without a metadata record renamed on one device while the other gives it an icon", 2,
       start_with_tag_without_record, icon_against_rename_without_record},
      {"fixed case: a tag deleted, put on an item again and renamed on one device while the other gives it an icon", 2,
       start_with_tagged_login, icon_against_tag_registered_anew_and_renamed},
      {"fixed case: a tag registered on each of two devices, renamed on one, given an icon on the other", 2, two_logins,
       icon_on_a_name_registered_on_each_device},
      {"fixed case: a tag renamed on a device whose file reaches another as a second copy, given an icon on the first",
       3, start_with_tagged_login, icon_against_a_rename_kept_from_a_copy},
      {"fixed case: a tag renamed twice and deleted on one device while the other gives it an icon", 2,
       start_with_tagged_login, icon_against_two_renames_then_delete},
      {"fixed case: a tag with an icon renamed on two devices, one's file a second copy whose name the other keeps "
       "beside its own",
       2, start_with_tag_with_icon, both_names_kept_from_a_copy},
      {"fixed case: a renamed tag's old name registered anew, merged with a second copy that holds the old name", 3,
       start_with_tagged_login, icon_against_a_copy_whose_name_is_registered_anew},
      {"fixed case: a tag merged into a known tag beside a new one on its item while the other device gives it an "
       "icon",
       2, start_with_tagged_login, icon_against_a_merge_beside_a_new_tag},
      {"fixed case: a tag merged into another that is then renamed on one device while the other gives the first an "
       "icon",
       2, start_with_two_tagged_logins, icon_against_a_merge_into_a_renamed_tag},
      {"fixed case: a tag's icon carried to its new name, then to its old name too, kept beside it from a second copy",
       3, start_with_tagged_login, icon_carried_back_to_a_name_kept_from_a_copy},
      {"fixed case: a tag merged into a tag new to the other device while that one gives the first an icon", 2,
       start_with_tagged_login, icon_against_a_merge_into_a_new_tag},
      {"fixed case: a renamed tag's old name kept known by the renaming device's user while the other gives it an "
       "icon",
       2, start_with_tagged_and_plain_login, icon_on_a_name_the_renaming_user_kept},
      {"fixed case: a tag with an icon renamed twice and merged into a tag new to the other device, which changes "
       "the icon, its user keeping its own",
       2, start_with_tag_with_icon, icon_changed_against_a_renamed_tag_merged_into_a_new_one<UserKind::later>},
      {"fixed case: a tag with an icon renamed twice and merged into a tag new to the other device, which changes "
       "the icon, its user keeping the merge's",
       2, start_with_tag_with_icon, icon_changed_against_a_renamed_tag_merged_into_a_new_one<UserKind::earlier>},
      {"fixed case: a tag's icon carried back to its old name from a second copy, read by the renaming device, then "
       "merged away",
       3, start_with_tagged_login, icon_carried_back_then_merged_away},
      {"fixed case: a tag's icon carried across two renames, then to its old name too, kept beside the last from a "
       "second copy",
       3, start_with_tagged_login, icon_carried_back_across_two_renames},
      {"fixed case: a tag deleted on one device, put on an item again and renamed after the deletion reached the "
       "store, while the other gives it an icon",
       2, start_with_tagged_login, icon_against_a_tag_registered_anew_after_its_deletion_and_renamed<true>},
      {"fixed case: a tag deleted on one device, put on an item again and renamed after the deletion reached the "
       "store, then given an icon on the other",
       2, start_with_tagged_login, icon_against_a_tag_registered_anew_after_its_deletion_and_renamed<false>},
      {"fixed case: a tag renamed twice on one device before it syncs while the other gives it an icon", 2,
       start_with_tagged_login, icon_against_two_renames_before_a_sync},
      {"fixed case: a tag deleted and a new one put on its item on one device, after the other's icon for it reached "
       "the store",
       2, start_with_tagged_login, icon_against_a_tag_replaced_on_its_item<delete_and_tag_anew>},
      {"fixed case: a tag merged into a new one on one device, after the other's icon for it reached the store", 2,
       start_with_tagged_login, icon_against_a_tag_replaced_on_its_item<merge_into_a_new_tag>},
      {"fixed case: a tag deleted and a new one put on its item on one device while the other gives it an icon", 2,
       start_with_tagged_login, tag_replaced_on_its_item_against_an_icon<delete_and_tag_anew>},
      {"fixed case: a tag's icon held under two names, dropped under one by an answer against a second copy that "
       "holds it under the other",
       3, start_with_tagged_login, icon_dropped_under_one_of_two_names_from_a_copy},
      {"fixed case: a tag with an icon renamed on a device that clears its item's history, its file a second copy "
       "merged on another",
       3, start_with_tag_with_icon, rename_from_a_copy_whose_item_history_is_cleared},
      {"fixed case: a tag that only imported items carried, renamed on one device while the other gives it an icon", 2,
       two_logins, icon_against_a_rename_of_a_tag_only_items_carried},
      {"fixed case: a tag renamed on one device, its old name registered anew and given an icon, while the other "
       "gives the tag the same icon",
       2, start_with_tagged_login, same_icon_on_an_old_name_registered_anew_against_a_rename},
      {"fixed case: a tag's icon carried to a tag new to the other device that it was merged into on one, while the "
       "other renames the tag",
       2, start_with_tagged_login, icon_against_a_merge_into_a_new_tag_and_a_rename},
      {"fixed case: a tag that only imported items carried, renamed on one device after a tag the base knows was put "
       "on its item, while the other gives it an icon",
       2, two_logins, icon_against_a_rename_beside_a_known_tag_on_its_item},
      {"fixed case: a tag given an icon and renamed on a device whose file comes back as a second copy after it put "
       "the old name on another item",
       2, start_with_tagged_and_plain_login, icon_under_a_new_name_kept_beside_the_old_from_a_copy},
      {"fixed case: a tag deprecated on one device while the other renames it and registers the old name again, "
       "then undeprecated and deprecated anew on the first",
       2, start_with_tagged_login, deprecated_anew_after_a_rename_took_the_deprecation_away},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
