// The smallest runs in which two devices change one record, or the folder
// tree, in ways a merge of whole records loses or leaves unsound, and in
// which a device's user changes a member back while the value it replaced
// reaches the store by another way: each ends with every edit kept, no
// question asked but about second copies and where a value cannot tell which
// side changed it, and a sound tree on every device.
#include "fixed_cases.hpp"
#include "support/json/json_reader.hpp"

namespace tolvane::sync_simulation {
namespace {

void start_with_login(Library& library, std::string_view handle) { create_login(library, handle, "X"); }

void start_with_attachment(Library& library, std::string_view handle) {
  start_with_login(library, handle);
  const JsonValue listed = library.call("item.list", in_session(handle));
  const std::string id(text_member(array_member(listed, "items").front(), "id"));
  library.call("attachment.add", in_session(handle)
                                     .text("itemId", id)
                                     .text("name", "first.txt")
                                     .text("mimeType", "text/plain")
                                     .text("bytesBase64", "Zmlyc3Q="));
}

void start_with_folders(Library& library, std::string_view handle) {
  for (const std::string_view name : {"Work", "Home", "P", "F"}) {
    library.call("folder.create", in_session(handle).text("name", name));
  }
  start_with_login(library, handle);
}

// Both devices change, then exchange until both hold the merge. A question
// here would be about a member only one device changed, which fails the run.
void both_sync(World& world) {
  for (const std::size_t device : {kA, kB, kA, kB}) world.sync(device);
}

void set_excluded_hosts(Library& library, std::string_view handle, std::initializer_list<std::string_view> hosts) {
  JsonValue settings = member(library.call("settings.get", in_session(handle)), "settings").clone();
  JsonArray excluded;
  for (const std::string_view host : hosts) excluded.emplace_back(host);
  JsonValue autofill{JsonObject()};
  autofill.as_object()->set("excludedHosts", JsonValue(std::move(excluded)));
  settings.as_object()->set("autofill", std::move(autofill));
  library.call("settings.update", in_session(handle).value("settings", std::move(settings)));
}

void start_with_excluded_shop(Library& library, std::string_view handle) {
  set_excluded_hosts(library, handle, {"shop.example.com"});
}

}  // namespace

void exclude_hosts(World& world, std::size_t device, std::initializer_list<std::string_view> hosts) {
  world.change(device, "settings.update",
               [&](std::string_view handle) { set_excluded_hosts(world.library(), handle, hosts); });
}

namespace {

// B's edit, stored twice, the first file reaching A as a backup; B's user
// then takes the edit back.
void edit_taken_back_after_copy(World& world) {
  exclude_hosts(world, kB, {"shop.example.com", "bank.example.com"});
  world.save_locally(kB);
  const SecureString backup = world.device(kB).disk.file.clone();
  exclude_hosts(world, kB, {"shop.example.com", "bank.example.com", "mail.example.com"});
  world.save_locally(kB);
  world.merge_copy(kA, backup);
  exclude_hosts(world, kB, {"shop.example.com"});
}

// B's own edit, stored on its disk, reaches A through a backup of that file
// and the store through A, while B's user takes it back (stored twice since,
// so that the store's settings are no parent of B's): B keeps its user's
// later word.
void own_edit_back_through_copy(World& world) {
  edit_taken_back_after_copy(world);
  both_sync(world);
}

// B takes A's edit from a copy of A's file and its user removes it again;
// A, which edited the settings once more, delivers both edits afterwards.
void copied_value_removed(World& world) {
  exclude_hosts(world, kA, {"shop.example.com", "bank.example.com"});
  world.save_locally(kA);
  world.merge_copy(kB, world.device(kA).disk.file.clone());
  exclude_hosts(world, kA, {"shop.example.com", "bank.example.com", "mail.example.com"});
  exclude_hosts(world, kB, {"shop.example.com"});
  both_sync(world);
}

// As above, but A revokes B before B delivers its taking back: B merges its
// own file into the store's, read against the base stored with it.
void revoked_after_taking_back(World& world) {
  edit_taken_back_after_copy(world);
  world.save_locally(kB);
  if (!world.revoke(kA, kB)) throw Fault("A's file does not grant B");
  both_sync(world);
}

void tag_each(World& world) {
  for (const auto& [device, tag] : {std::pair{kA, "travel"}, std::pair{kB, "bills"}}) {
    world.change(device, "tag.create", [&, tag = tag](std::string_view handle) {
      world.library().call("tag.create", in_session(handle).text("tag", tag));
    });
  }
  both_sync(world);
}

void exclusion_against_retention(World& world) {
  world.change(kA, "settings.update", [&](std::string_view handle) {
    JsonValue settings = member(world.library().call("settings.get", in_session(handle)), "settings").clone();
    JsonArray hosts;
    hosts.emplace_back("bank.example.com");
    JsonValue autofill{JsonObject()};
    autofill.as_object()->set("excludedHosts", JsonValue(std::move(hosts)));
    settings.as_object()->set("autofill", std::move(autofill));
    world.library().call("settings.update", in_session(handle).value("settings", std::move(settings)));
  });
  world.change(kB, "recovery.updatePolicy", [&](std::string_view handle) {
    JsonValue policy{JsonObject()};
    for (const auto& [name, value] :
         {std::pair{"trashRetentionDays", 7}, std::pair{"automaticSnapshotIntervalHours", 24},
          std::pair{"automaticSnapshotRetentionDays", 90}, std::pair{"maxAutomaticSnapshots", 30},
          std::pair{"restoreVerificationIntervalDays", 30}}) {
      policy.as_object()->set(name, JsonValue(std::uint64_t(value)));
    }
    world.library().call("recovery.updatePolicy", in_session(handle).value("policy", std::move(policy)));
  });
  both_sync(world);
}

void used_against_renamed(World& world) {
  const std::string id = world.item_named(kA, "X");
  world.change(kA, "item.markUsed", [&](std::string_view handle) {
    world.library().call("item.markUsed", in_session(handle).text("itemId", id));
  });
  auto item = parse_json_value(world.seen(kB).at(item_key(id)).view());
  if (!item) throw Fault("an item's text is not JSON");
  for (const std::string_view name : {"id", "createdAt", "updatedAt", "history"}) item->as_object()->erase(name);
  item->as_object()->set("name", JsonValue("X renamed"));
  world.change(kB, "item.update", [&](std::string_view handle) {
    world.library().call("item.update", in_session(handle).text("itemId", id).value("item", std::move(*item)));
  });
  both_sync(world);
}

// A removes the item's attachment, B later adds another: both are kept, the
// one A removed gone and the one B added carried across.
void attachment_removed_against_added(World& world) {
  const std::string id = world.item_named(kA, "X");
  auto item = parse_json_value(world.seen(kA).at(item_key(id)).view());
  if (!item) throw Fault("an item's text is not JSON");
  const std::string removed(text_member(array_member(*item, "attachments").front(), "id"));
  world.change(kA, "attachment.remove", [&](std::string_view handle) {
    world.library().call("attachment.remove", in_session(handle).text("itemId", id).text("attachmentId", removed));
  });
  world.change(kB, "attachment.add", [&](std::string_view handle) {
    world.library().call("attachment.add", in_session(handle)
                                               .text("itemId", id)
                                               .text("name", "second.txt")
                                               .text("mimeType", "text/plain")
                                               .text("bytesBase64", "c2Vjb25k"));
  });
  both_sync(world);
}

void move_folder(World& world, std::size_t device, std::string_view folder, std::string_view under) {
  const std::string id = world.folder_named(device, folder);
  const std::string parent = world.folder_named(device, under);
  world.change(device, "folder.update", [&](std::string_view handle) {
    world.library().call("folder.update",
                         in_session(handle).text("folderId", id).text("name", folder).text("parentId", parent));
  });
}

void each_under_the_other(World& world) {
  move_folder(world, kA, "Work", "Home");
  move_folder(world, kB, "Home", "Work");
  both_sync(world);
}

void filed_in_deleted(World& world) {
  const std::string deleted = world.folder_named(kA, "P");
  world.change(kA, "folder.delete", [&](std::string_view handle) {
    world.library().call("folder.delete", in_session(handle).text("folderId", deleted));
  });
  move_folder(world, kB, "F", "P");
  const std::string item = world.item_named(kB, "X");
  world.change(kB, "folder.moveItems", [&](std::string_view handle) {
    JsonArray ids;
    ids.emplace_back(std::string_view(item));
    world.library().call("folder.moveItems",
                         in_session(handle).value("itemIds", JsonValue(std::move(ids))).text("folderId", deleted));
  });
  both_sync(world);
}

// Folder `id` as device `index` holds it.
JsonValue folder_held(World& world, std::size_t index, std::string_view id) {
  auto folder = parse_json_value(world.seen(index).at(folder_key(id)).view());
  if (!folder) throw Fault("a folder's text is not JSON");
  return std::move(*folder);
}

// A moves Work under Home and P under F; B moves Home under Work and F
// under P. Each loop loses the one move that closed it, the later (of two
// at one time, the greater id's), and keeps the other, on both devices.
void two_loops_crossed(World& world) {
  const std::pair<std::string_view, std::string_view> loops[] = {{"Work", "Home"}, {"P", "F"}};
  for (const auto& [first, second] : loops) {
    move_folder(world, kA, first, second);
    move_folder(world, kB, second, first);
  }
  struct Expected {
    std::string lifted;
    std::string kept;
  };
  std::vector<Expected> expected;
  for (const auto& [first, second] : loops) {
    const std::string a = world.folder_named(kA, first);
    const std::string b = world.folder_named(kB, second);
    const std::string a_at(text_member(folder_held(world, kA, a), "updatedAt"));
    const std::string b_at(text_member(folder_held(world, kB, b), "updatedAt"));
    const bool a_closed = a_at != b_at ? a_at > b_at : a > b;
    expected.push_back(a_closed ? Expected{a, b} : Expected{b, a});
  }
  both_sync(world);
  for (const std::size_t device : {kA, kB}) {
    for (const Expected& loop : expected) {
      const JsonValue lifted = folder_held(world, device, loop.lifted);
      const JsonValue kept = folder_held(world, device, loop.kept);
      const JsonValue* lifted_parent = lifted.find("parentId");
      const JsonValue* kept_parent = kept.find("parentId");
      if ((lifted_parent != nullptr && !lifted_parent->is_null()) || kept_parent == nullptr ||
          !kept_parent->is_string() || kept_parent->as_string()->view() != loop.lifted) {
        throw Fault("device " + world.device(device).name + ": of the loop of " + loop.lifted + " and " + loop.kept +
                    ", the later move is not the one undone");
      }
    }
  }
}

// B restores the version of X from before its attachment, which takes the
// file away, saves, and that file turns up on A as a second copy, which A
// merges and has not delivered yet. B then restores the version it replaced,
// which brings the file back. C renames X and delivers, and B merges that: B
// changed no member in the end, but its revision of X is made over the one A
// took. A then meets B's file, where X holds the file: B's restore back is
// the last change of the attachment, and it stays on every device.
void restored_back_after_a_copy_took_the_first_restore(World& world) {
  const std::string id = world.item_named(kB, "X");
  restore_last_version(world, kB, id);
  world.save_locally(kB);
  world.merge_copy(kA, world.device(kB).disk.file.clone(), false);
  restore_last_version(world, kB, id);
  rename_item(world, kC, "X", "X by C");
  world.sync(kC);
  world.sync(kB);
  for (const std::size_t device : {kA, kB, kC, kA, kB, kC}) world.sync(device);
}

// C sets the trash retention to 0 days and delivers. B, not knowing, sets 5;
// its user, asked, keeps 5 and delivers. A, not knowing either, sets 40; its
// user, asked, keeps 40 against B's 5 and delivers. C sets 1 and saves, then
// 0 again: back at its base's, while the store's 40 is no value C's journal
// holds. C changed nothing in the end: its 0 is the value B's user dropped,
// and A's user kept 40 over B's answer. A's 40 stays on every device.
void retention_set_back_after_two_answers_on_two_devices(World& world) {
  const auto set_retention = [&](std::size_t device, std::uint64_t days) {
    world.change(device, "recovery.updatePolicy", [&](std::string_view handle) {
      JsonValue policy = member(world.library().call("recovery.getPolicy", in_session(handle)), "policy").clone();
      policy.as_object()->set("trashRetentionDays", JsonValue(days));
      world.library().call("recovery.updatePolicy", in_session(handle).value("policy", std::move(policy)));
    });
  };
  set_retention(kC, 0);
  world.sync(kC);
  set_retention(kB, 5);
  world.sync(kB);
  set_retention(kA, 40);
  world.sync(kA);
  set_retention(kC, 1);
  world.save_locally(kC);
  set_retention(kC, 0);
  for (const std::size_t device : {kC, kA, kB, kC, kA, kB}) world.sync(device);
  for (const std::size_t device : {kA, kB, kC}) {
    const Members members = split_members(kSettingsKey, record_text(world.seen(device), kSettingsKey));
    if (member_value(members, "recovery.trashRetentionDays") != "40")
      throw Fault("device " + world.device(device).name + " lacks A's trash retention of 40 days");
  }
}

// Device `index`'s user trashes, or purges, the item `id`.
void on_item(World& world, std::size_t index, const std::string& id, std::string_view operation) {
  world.change(index, operation, [&](std::string_view handle) {
    world.library().call(operation, in_session(handle).value("itemIds", one_id(id)));
  });
}

// A trashes X and delivers; B, which has not merged that, trashes X too and
// delivers, its merge meeting the two trashes as one. A, which has not
// merged B's, purges X and delivers: its purge goes over X as B left it.
// C, which never saw X trashed, renames it, and its user keeps X against the
// purge: X comes back as C holds it, out of the trash, on every device. B's
// trash went with the purge, as A's did.
void trash_met_then_purged_and_kept(World& world) {
  const std::string id = world.item_named(kA, "X");
  on_item(world, kA, id, "item.trash");
  world.sync(kA);
  on_item(world, kB, id, "item.trash");
  world.sync(kB);
  on_item(world, kA, id, "item.purge");
  world.sync(kA);
  rename_item(world, kC, "X", "X by C");
  for (const std::size_t device : {kC, kA, kB, kC}) world.sync(device);
}

}  // namespace

const std::vector<FixedCase>& member_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a tag created on each device", 2, [](Library&, std::string_view) {}, tag_each},
      {"fixed case: an autofill exclusion against a trash retention", 2, [](Library&, std::string_view) {},
       exclusion_against_retention},
      {"fixed case: an item marked used against its rename", 2, start_with_login, used_against_renamed},
      {"fixed case: an attachment removed on one device, another added on the other", 2, start_with_attachment,
       attachment_removed_against_added},
      {"fixed case: two folders moved each under the other", 2, start_with_folders, each_under_the_other},
      {"fixed case: a folder deleted while another device files in it", 2, start_with_folders, filed_in_deleted},
      {"fixed case: an own edit back through a copy after its user took it back", 2, start_with_excluded_shop,
       own_edit_back_through_copy},
      {"fixed case: a value taken from a copy and removed again", 2, start_with_excluded_shop, copied_value_removed},
      {"fixed case: a revoked device whose undelivered edit takes back its own", 2, start_with_excluded_shop,
       revoked_after_taking_back},
      {"fixed case: two devices each move two folders under the other's", 2, start_with_folders, two_loops_crossed},
      {"fixed case: a version restored and restored back, the first restore taken elsewhere through a copy", 3,
       start_with_attachment, restored_back_after_a_copy_took_the_first_restore},
      {"fixed case: a trash retention set back to its base after two answers on two devices dropped it", 3,
       [](Library&, std::string_view) {}, retention_set_back_after_two_answers_on_two_devices},
      {"fixed case: an item trashed on two devices, met as one, purged on one and kept against that on a third", 3,
       start_with_login, trash_met_then_purged_and_kept},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
