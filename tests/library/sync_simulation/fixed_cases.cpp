#include "fixed_cases.hpp"

#include "support/json/json_reader.hpp"

namespace tolvane::sync_simulation {
namespace {

constexpr std::size_t kA = 0;
constexpr std::size_t kB = 1;
constexpr std::size_t kC = 2;

void create_login(Library& library, std::string_view handle, std::string_view name) {
  JsonValue item{JsonObject()};
  item.as_object()->set("type", JsonValue("login"));
  item.as_object()->set("name", JsonValue(name));
  item.as_object()->set("password", JsonValue("first password"));
  library.call("item.create", Payload().text("sessionHandle", handle).value("item", std::move(item)));
}

void rename_item(World& world, std::size_t index, std::string_view from, std::string_view to) {
  const std::string id = world.item_named(index, from);
  auto item = parse_json_value(world.seen(index).at(item_key(id)).view());
  if (!item) throw Fault("an item's text is not JSON");
  for (const std::string_view name : {"id", "createdAt", "updatedAt", "history"}) item->as_object()->erase(name);
  item->as_object()->set("name", JsonValue(to));
  world.change(index, "item.update", [&](std::string_view handle) {
    world.library().call("item.update",
                         Payload().text("sessionHandle", handle).text("itemId", id).value("item", std::move(*item)));
  });
}

// B renames X twice, saving each time; A, which changed nothing, syncs. C,
// last synced at the start, renames the folder and saves on its own disk;
// A comes across C's file outside the store.
void record_saved_twice(World& world) {
  rename_item(world, kB, "X", "X1");
  world.sync(kB);
  rename_item(world, kB, "X1", "X2");
  world.sync(kB);
  world.sync(kA);
  const std::string folder = world.folder_named(kC, "Work");
  world.change(kC, "folder.update", [&](std::string_view handle) {
    world.library().call("folder.update",
                         Payload().text("sessionHandle", handle).text("folderId", folder).text("name", "Projects"));
  });
  world.save_locally(kC);
  world.merge_copy(kA, world.device(kC).local_file);
  world.sync(kA);
}

// A and B each edit an item and sync; B edits its item again and saves on
// its disk, then meets the file A merged.
void merged_file_met(World& world) {
  rename_item(world, kA, "One", "One by A");
  rename_item(world, kB, "Two", "Two by B");
  world.sync(kB);
  world.sync(kA);
  rename_item(world, kB, "Two by B", "B2");
  world.save_locally(kB);
  world.sync(kB);
}

}  // namespace

const std::vector<FixedCase>& fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case 1 (a record saved twice, a copy outside the store)", 3,
       [](Library& library, std::string_view handle) {
         create_login(library, handle, "X");
         library.call("folder.create", Payload().text("sessionHandle", handle).text("name", "Work"));
       },
       record_saved_twice},
      {"fixed case 2 (a merged file met with an edit undelivered)", 2,
       [](Library& library, std::string_view handle) {
         create_login(library, handle, "One");
         create_login(library, handle, "Two");
       },
       merged_file_met},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
