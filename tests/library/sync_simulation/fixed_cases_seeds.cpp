// Runs written out from seeded runs that lost an edit: each the smallest set
// of requests that shows what the recipe got wrong there.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {

void create_filed_login(Library& library, std::string_view handle, const JsonValue& created_folder) {
  JsonValue item = login_named("X");
  item.as_object()->set("folderId", member(member(created_folder, "folder"), "id").clone());
  library.call("item.create", in_session(handle).value("item", std::move(item)));
}

namespace {

// Folders Old and New, and X filed in Old.
void start_filed_in_old(Library& library, std::string_view handle) {
  const JsonValue old_folder = library.call("folder.create", in_session(handle).text("name", "Old"));
  library.call("folder.create", in_session(handle).text("name", "New"));
  create_filed_login(library, handle, old_folder);
}

// B moves X to New and deletes Old; A renames X. A's review conflicts on X,
// and A answers its own side, whose folder the merge finds gone and takes X
// out of: B's move, the other side's member, is written on top all the same.
void moved_out_of_a_deleted_folder(World& world) {
  const std::string id = world.item_named(kB, "X");
  const std::string old_folder = world.folder_named(kB, "Old");
  const std::string new_folder = world.folder_named(kB, "New");
  world.change(kB, "folder.moveItems", [&](std::string_view handle) {
    world.library().call("folder.moveItems",
                         in_session(handle).value("itemIds", one_id(id)).text("folderId", new_folder));
  });
  world.change(kB, "folder.delete", [&](std::string_view handle) {
    world.library().call("folder.delete", in_session(handle).text("folderId", old_folder));
  });
  world.sync(kB);
  rename_item(world, kA, "X", "X by A");
  world.sync(kA);
  world.sync(kB);
}

// X in the trash.
void start_trashed(Library& library, std::string_view handle) {
  const JsonValue created = library.call("item.create", in_session(handle).value("item", login_named("X")));
  library.call("item.trash", in_session(handle).value("itemIds", one_id(text_member(member(created, "item"), "id"))));
}

// A purges X. B restores it, and its user keeps it against A's purge. C,
// which never saw the restore, purges X too and merges A's purge, the same
// as its own; B's write reaches the store, C's does not. C then meets B's
// restore with a base that lacks X as C's session does: only C's journal
// still tells that C's user purged X.
void purged_again_after_a_restore(World& world) {
  const std::string id = world.item_named(kA, "X");
  const auto trash_operation = [&](std::size_t device, std::string_view operation) {
    world.change(device, operation, [&](std::string_view handle) {
      world.library().call(operation, in_session(handle).value("itemIds", one_id(id)));
    });
  };
  trash_operation(kA, "item.purge");
  world.sync(kA);
  trash_operation(kB, "item.restore");
  world.exchange(kB);
  trash_operation(kC, "item.purge");
  world.exchange(kC);
  world.sync(kB);
  // C's write never reached the store; C exchanges again.
  world.exchange(kC);
  world.sync(kC);
}

// A purges X. B renames it and C takes its note off, and each user keeps
// their own X against the purge: B first, whose write the store refuses,
// as C's reaches it first. B then meets C's X with a base that lacks it:
// both sides brought it back, and no text tells whose note came later.
void kept_against_a_purge_on_two_devices(World& world) {
  world.keep_no_refused_writes();
  const std::string id = world.item_named(kA, "X");
  purge_item(world, kA, id);
  world.sync(kA);
  rename_item(world, kB, "X", "X by B");
  world.exchange(kB);
  set_item_text(world, kC, "X", "notes", "");
  world.sync(kC);
  world.sync(kB);
}

}  // namespace

const std::vector<FixedCase>& seed_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: an item moved out of a folder deleted on one device, renamed on the other", 2, start_filed_in_old,
       moved_out_of_a_deleted_folder},
      {"fixed case: an item purged on two devices, restored on a third in between", 3, start_trashed,
       purged_again_after_a_restore},
      {"fixed case: an item two devices each kept against a purge, one's write refused", 3, start_with_note,
       kept_against_a_purge_on_two_devices},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
