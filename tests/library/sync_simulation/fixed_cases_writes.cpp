// The smallest runs in which what a host writes after the resolve decides
// whether an edit survives: the items of a folder kept against its deletion,
// the members written into an item the answered side holds in the trash.
#include "fixed_cases.hpp"
#include "support/json/json_reader.hpp"

namespace tolvane::sync_simulation {
namespace {

// The item `name` as item.update takes it, from what device `index` last read.
JsonValue editable(World& world, std::size_t index, std::string_view id) {
  auto item = parse_json_value(world.seen(index).at(item_key(id)).view());
  if (!item) throw Fault("an item's text is not JSON");
  for (const std::string_view name : {"id", "createdAt", "updatedAt", "history", "deletedAt", "purgeAfter"})
    item->as_object()->erase(name);
  return std::move(*item);
}

}  // namespace

std::string filed_then_deleted(World& world, std::string_view name) {
  const std::string folder = world.folder_named(kA, name);
  const std::string item = world.item_named(kA, "X");
  world.change(kA, "folder.moveItems", [&](std::string_view handle) {
    world.library().call("folder.moveItems",
                         in_session(handle).value("itemIds", one_id(item)).text("folderId", folder));
  });
  world.sync(kA);
  world.change(kB, "folder.delete", [&](std::string_view handle) {
    world.library().call("folder.delete", in_session(handle).text("folderId", folder));
  });
  return folder;
}

namespace {

// A files X in F and delivers it. B, which never held X in F, deletes F:
// its resolve takes X out of the folder the merge lacks. A then renames F,
// and its user keeps F against the deletion: X goes back into F.
void folder_kept_over_deletion(World& world) {
  const std::string folder = filed_then_deleted(world, "F");
  world.sync(kB);
  world.change(kA, "folder.update", [&](std::string_view handle) {
    world.library().call("folder.update", in_session(handle).text("folderId", folder).text("name", "F renamed"));
  });
  world.sync(kA);
  world.sync(kB);
}

// A trashes X; B renames it. Merged on B, the side answered is the store's,
// which holds X in the trash, and B's name is written into it: item.update
// refuses a trashed item, so the host restores X, writes it, and trashes it
// again.
void renamed_against_trashed(World& world) {
  const std::string item = world.item_named(kA, "X");
  world.change(kA, "item.trash", [&](std::string_view handle) {
    world.library().call("item.trash", in_session(handle).value("itemIds", one_id(item)));
  });
  world.sync(kA);
  JsonValue renamed = editable(world, kB, item);
  renamed.as_object()->set("name", JsonValue("X by B"));
  world.change(kB, "item.update", [&](std::string_view handle) {
    world.library().call("item.update", in_session(handle).text("itemId", item).value("item", std::move(renamed)));
  });
  world.sync(kB);
  world.sync(kA);
}

// A gives the tag an icon while B renames the tag, each change made and
// stored before the other device hears of the other; `first` delivers
// first. The icon goes with the tag to its new name.
void icon_and_rename(World& world, std::size_t first) {
  const auto set_icon = [&] {
    world.change(kA, "tag.updateMetadata", [&](std::string_view handle) {
      world.library().call("tag.updateMetadata", in_session(handle).text("tag", "travel").text("icon", "plane"));
    });
  };
  const auto rename = [&] {
    world.change(kB, "tag.rename", [&](std::string_view handle) {
      world.library().call("tag.rename", in_session(handle).text("oldTag", "travel").text("newTag", "trips"));
    });
  };
  // The one delivered second changes first: the truth meets the two changes in both orders.
  if (first == kB) {
    set_icon();
    rename();
  } else {
    rename();
    set_icon();
  }
  const std::size_t second = first == kA ? kB : kA;
  world.save_locally(second);
  for (const std::size_t device : {first, second, first}) world.sync(device);
}

// As above, but the folder is kept by C, which never held X in F, and which
// renamed X: both sides hold X in no folder, and the side answered, C's, has
// no history of the deletion. X still goes back into F.
void folder_kept_by_a_device_that_never_filed(World& world) {
  const std::string folder = filed_then_deleted(world, "F");
  world.sync(kB);
  world.change(kC, "folder.update", [&](std::string_view handle) {
    world.library().call("folder.update", in_session(handle).text("folderId", folder).text("name", "F renamed"));
  });
  rename_item(world, kC, "X", "X by C");
  world.sync(kC);
  for (const std::size_t device : {kA, kB}) world.sync(device);
}

// B renames the tag; A, which has not heard of that, gives it an icon and
// then renames it too. The icon goes with A's rename: A's file reads as if
// A had set it after its rename, and B's name of the tag gets none.
void icon_then_both_rename(World& world) {
  world.change(kB, "tag.rename", [&](std::string_view handle) {
    world.library().call("tag.rename", in_session(handle).text("oldTag", "travel").text("newTag", "trips"));
  });
  world.change(kA, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", "travel").text("icon", "plane"));
  });
  world.change(kA, "tag.rename", [&](std::string_view handle) {
    world.library().call("tag.rename", in_session(handle).text("oldTag", "travel").text("newTag", "journeys"));
  });
  for (const std::size_t device : {kB, kA, kB}) world.sync(device);
}

void icon_against_rename(World& world) { icon_and_rename(world, kB); }
void rename_against_icon(World& world) { icon_and_rename(world, kA); }

}  // namespace

const std::vector<FixedCase>& write_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a folder kept against its deletion, whose item a merge took out of it", 2, start_with_folder,
       folder_kept_over_deletion},
      {"fixed case: an item renamed on one device, trashed on the other", 2, start_with_folder,
       renamed_against_trashed},
      {"fixed case: a tag's icon set on one device while the other renames the tag", 2, start_with_tag,
       icon_against_rename},
      {"fixed case: a tag renamed on one device while the other sets its icon", 2, start_with_tag, rename_against_icon},
      {"fixed case: a folder kept against its deletion by a device that never held its item in it", 3,
       start_with_folder, folder_kept_by_a_device_that_never_filed},
      {"fixed case: a tag given an icon and renamed on one device, renamed otherwise on the other", 2, start_with_tag,
       icon_then_both_rename},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
