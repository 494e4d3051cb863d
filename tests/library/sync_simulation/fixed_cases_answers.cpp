// The smallest runs in which a value cannot tell which side changed it: one
// device changes a member and back, saving in between, while another makes
// the value in between again. And two devices each adding a file to one
// item. Each checks what every device holds at the end, whatever the truth.
#include <set>

#include "fixed_cases.hpp"
#include "support/json/json_reader.hpp"

namespace tolvane::sync_simulation {
namespace {

void start_with_x(Library& library, std::string_view handle) {
  JsonValue item{JsonObject()};
  item.as_object()->set("type", JsonValue("login"));
  item.as_object()->set("name", JsonValue("X"));
  library.call("item.create", in_session(handle).value("item", std::move(item)));
}

void set_favorite(World& world, std::size_t device, bool favorite) {
  const std::string id = world.item_named(device, "X");
  world.change(device, "item.setFavorite", [&](std::string_view handle) {
    world.library().call("item.setFavorite",
                         in_session(handle).value("itemIds", one_id(id)).value("favorite", JsonValue(favorite)));
  });
}

void set_trash_state(World& world, std::size_t device, std::string_view operation) {
  const std::string id = world.item_named(device, "X");
  world.change(device, operation, [&](std::string_view handle) {
    world.library().call(operation, in_session(handle).value("itemIds", one_id(id)));
  });
}

void set_retention(World& world, std::size_t device, std::uint64_t days) {
  world.change(device, "recovery.updatePolicy", [&](std::string_view handle) {
    JsonValue policy = member(world.library().call("recovery.getPolicy", in_session(handle)), "policy").clone();
    policy.as_object()->set("trashRetentionDays", JsonValue(days));
    world.library().call("recovery.updatePolicy", in_session(handle).value("policy", std::move(policy)));
  });
}

// Every device exchanges until all hold the same file.
void all_sync(World& world) {
  for (const std::size_t device : {kA, kB, kA, kB}) world.sync(device);
}

// The member `path` of record `key` on every device, or a fault.
void expect_everywhere(World& world, std::string_view key, std::string_view path, std::string_view value) {
  for (const std::size_t device : {kA, kB}) {
    const Members members = split_members(key, record_text(world.seen(device), key));
    const std::string_view held = member_value(members, path);
    if (held != value) {
      throw Fault("device " + world.device(device).name + " holds " + std::string(path) + " " + std::string(held) +
                  ", not " + std::string(value));
    }
  }
}

// A stars X and saves, unstars it and saves; B, later, stars X and delivers.
// A's journal holds the star: B's is the last change, and stays.
void star_made_again(World& world) {
  set_favorite(world, kA, true);
  world.save_locally(kA);
  set_favorite(world, kA, false);
  world.save_locally(kA);
  set_favorite(world, kB, true);
  world.sync(kB);
  all_sync(world);
  expect_everywhere(world, item_key(world.item_named(kA, "X")), "favorite", "true");
}

// A sets the trash retention from 30 to 14 days and saves, then to 60 and
// saves; B, later, sets 14 and delivers.
void retention_made_again(World& world) {
  set_retention(world, kA, 14);
  world.save_locally(kA);
  set_retention(world, kA, 60);
  world.save_locally(kA);
  set_retention(world, kB, 14);
  world.sync(kB);
  all_sync(world);
  expect_everywhere(world, kSettingsKey, "recovery.trashRetentionDays", "14");
}

// A trashes X and saves, restores it and saves; B, later, trashes X and delivers.
void trash_made_again(World& world) {
  set_trash_state(world, kA, "item.trash");
  world.save_locally(kA);
  set_trash_state(world, kA, "item.restore");
  world.save_locally(kA);
  set_trash_state(world, kB, "item.trash");
  world.sync(kB);
  all_sync(world);
  expect_everywhere(world, item_key(world.item_named(kA, "X")), "deletedAt", "true");
}

// A trashes X and delivers; B, not knowing, trashes X too; A restores X and
// saves. B's exchange holds the two trashes as one, and A's restore, the
// last change, is made over it as every text after shows: no change back
// to leave out, and X is restored on every device.
void restored_over_trash_made_twice(World& world) {
  set_trash_state(world, kA, "item.trash");
  world.sync(kA);
  set_trash_state(world, kB, "item.trash");
  set_trash_state(world, kA, "item.restore");
  world.save_locally(kA);
  world.sync(kB);
  all_sync(world);
  expect_everywhere(world, item_key(world.item_named(kA, "X")), "deletedAt", std::string(kNoValue));
}

void add_file(World& world, std::size_t device, std::string_view name) {
  const std::string id = world.item_named(device, "X");
  world.change(device, "attachment.add", [&](std::string_view handle) {
    world.library().call("attachment.add", in_session(handle)
                                               .text("itemId", id)
                                               .text("name", name)
                                               .text("mimeType", "text/plain")
                                               .text("bytesBase64", "Ynl0ZXM="));
  });
}

// A adds c.txt to X and B adds d.txt: both files on every device.
void file_added_on_each(World& world) {
  add_file(world, kA, "c.txt");
  add_file(world, kB, "d.txt");
  all_sync(world);
  for (const std::size_t device : {kA, kB}) {
    const auto item = parse_json_value(world.seen(device).at(item_key(world.item_named(device, "X"))).view());
    std::set<std::string> names;
    for (const JsonValue& file : array_member(*item, "attachments")) names.emplace(text_member(file, "name"));
    if (names != std::set<std::string>{"c.txt", "d.txt"}) {
      throw Fault("device " + world.device(device).name + " holds " + std::to_string(names.size()) +
                  " files, not c.txt and d.txt");
    }
  }
}

}  // namespace

void start_with_passkey(Library& library, std::string_view handle) {
  JsonArray algorithms;
  algorithms.push_back(JsonValue::integer(-7));
  library.call("passkey.providerCreate", in_session(handle)
                                             .text("rpId", "example.com")
                                             .text("username", "x@example.com")
                                             .text("userDisplayName", "X")
                                             .text("userHandle", "dXNlci14")
                                             .value("supportedAlgorithms", JsonValue(std::move(algorithms)))
                                             .text("clientDataHash", "1dFvW2SW2PTc6-fNdKkTYevWE_MtD4M3C-_5RAZeo1w")
                                             .text("authorization", "systemCredentialProviderForeground"));
}

namespace {

// A hides X's passkey, B adds a file to X: the state is written with
// passkey.lifecycleSetState and the file with attachment.add, and nobody is
// asked.
void passkey_hidden_against_file(World& world) {
  const std::string id = hide_passkey(world, kA, "X");
  add_file(world, kB, "d.txt");
  all_sync(world);
  if (world.tally().unwritable_questions != 0) throw Fault("a user was asked about members an operation writes");
  for (const std::size_t device : {kA, kB}) {
    const auto held = parse_json_value(world.seen(device).at(item_key(id)).view());
    if (text_member(array_member(*held, "passkeys").front(), "state") != "hidden" ||
        array_member(*held, "attachments").size() != 1) {
      throw Fault("device " + world.device(device).name + " lacks the hidden passkey or the file");
    }
  }
}

// B sets the trash retention to 14 days, leaves a host out of autofill and
// saves; A sets 60 and delivers. B's user, asked, keeps A's 60, and the store
// refuses B's write: A has set 14 and delivered. B's journal holds its 14,
// which its answer replaced: the store's 14 is B's own come back or A's made
// again, and B's user is asked.
void retention_answered_away_made_again(World& world) {
  world.keep_no_refused_writes();
  set_retention(world, kB, 14);
  exclude_hosts(world, kB, {"b.example.com"});
  world.save_locally(kB);
  set_retention(world, kA, 60);
  world.sync(kA);
  world.exchange(kB);
  set_retention(world, kA, 14);
  world.sync(kA);
  all_sync(world);
  expect_everywhere(world, kSettingsKey, "recovery.trashRetentionDays", "14");
  if (world.tally().cannot_tell != 1) throw Fault("B's user was not asked where the value cannot tell");
}

// B sets the trash retention to 52 days and delivers; A, not knowing, sets 0
// and keeps it when asked, delivers, then sets 45 and delivers. B sets 36 and
// saves, then 52 again: back at its base's, while A's 45, made after its
// user weighed B's 52, is no value B's journal holds. B changed nothing in
// the end, and A's 45 stays on every device.
void retention_set_back_against_a_value_after_an_answer(World& world) {
  set_retention(world, kB, 52);
  world.sync(kB);
  set_retention(world, kA, 0);
  world.sync(kA);
  set_retention(world, kA, 45);
  world.sync(kA);
  set_retention(world, kB, 36);
  world.save_locally(kB);
  set_retention(world, kB, 52);
  world.sync(kB);
  all_sync(world);
  expect_everywhere(world, kSettingsKey, "recovery.trashRetentionDays", "45");
}

// A hides X's passkey; B, offline meanwhile, takes the relying party's new
// user details for it and hides it too. Both hid it alike, and only B changed
// the rest: the passkey is B's, and nobody is asked.
void passkey_hidden_on_both_one_with_new_details(World& world) {
  const std::string id = hide_passkey(world, kA, "X");
  take_new_user_details(world, kB);
  hide_passkey(world, kB, "X");
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
  for (const std::size_t device : {kA, kB}) {
    const auto held = parse_json_value(world.seen(device).at(item_key(id)).view());
    const JsonValue& passkey = array_member(*held, "passkeys").front();
    if (text_member(passkey, "state") != "hidden" || text_member(passkey, "username") != "y@example.com")
      throw Fault("device " + world.device(device).name + " lacks B's hidden passkey with the new user details");
  }
}

// A sets the trash retention to 10 days, B to 20 and delivers: A's user,
// asked, weighs the two. A then sets 5, and B takes it. B sets 10 and
// delivers, A sets 20, saves and dies while its user is asked about it.
// After the restart A asks about 20 against 10: the two values of the
// earlier question, but A's 20 and B's 10 are changes made since that
// answer, and the question is a new one, not one asked again.
void retention_asked_after_a_crash_about_values_answered_before(World& world) {
  set_retention(world, kA, 10);
  set_retention(world, kB, 20);
  world.sync(kB);
  world.sync(kA);
  set_retention(world, kA, 5);
  world.sync(kA);
  world.sync(kB);
  set_retention(world, kB, 10);
  world.sync(kB);
  set_retention(world, kA, 20);
  world.save_locally(kA);
  world.arm_crash(kA, CrashPoint::question_open);
  world.sync(kA);
  all_sync(world);
  if (world.tally().crashes != 1) throw Fault("A did not die while its user was asked");
  if (world.tally().questions != 2) throw Fault("A's user was not asked about its own new value");
}

}  // namespace

const std::vector<FixedCase>& answer_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: an item starred and unstarred on one device, starred again on another", 2, start_with_x,
       star_made_again},
      {"fixed case: a trash retention set twice on one device, its first value set again on another", 2,
       [](Library&, std::string_view) {}, retention_made_again},
      {"fixed case: an item trashed and restored on one device, trashed again on another", 2, start_with_x,
       trash_made_again},
      {"fixed case: a file added to one item on each device", 2, start_with_x, file_added_on_each},
      {"fixed case: a restore over a trash two devices made", 2, start_with_x, restored_over_trash_made_twice},
      {"fixed case: a passkey hidden on one device, a file added on the other", 2, start_with_passkey,
       passkey_hidden_against_file},
      {"fixed case: a trash retention an answer replaced, set again on another device", 2,
       [](Library&, std::string_view) {}, retention_answered_away_made_again},
      {"fixed case: a trash retention set and back on one device, against another's set after its user's answer", 2,
       [](Library&, std::string_view) {}, retention_set_back_against_a_value_after_an_answer},
      {"fixed case: a passkey hidden on two devices, one of which took new user details", 2, start_with_passkey,
       passkey_hidden_on_both_one_with_new_details},
      {"fixed case: a trash retention asked about after a crash, with the two values of an earlier answer", 2,
       [](Library&, std::string_view) {}, retention_asked_after_a_crash_about_values_answered_before},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
