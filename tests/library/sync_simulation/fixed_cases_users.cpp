// Runs in which the user answers a question with the earlier change: the
// answer stands, and no later merge undoes it.
#include "fixed_cases.hpp"
#include "support/json/json_reader.hpp"

namespace tolvane::sync_simulation {
namespace {

constexpr std::size_t kD = 3;

// A renames X twice, exchanging each time; C takes the first rename, B the
// second. B meets the store's first file as a second copy, and its user
// keeps the copy's name of X. Answered with the copy's revision of X, the
// merge would put it back into the store's file, and C's, made over it,
// would take its place unasked when C merges its rename of Y.
void copy_answered_earlier(World& world) {
  world.set_user(UserKind::earlier);
  const SecureString first = world.store_file().clone();
  rename_item(world, kA, "X", "X1");
  world.sync(kA);
  world.sync(kC);
  rename_item(world, kA, "X1", "X2");
  world.sync(kA);
  world.sync(kB);
  world.merge_copy(kB, first);
  rename_item(world, kC, "Y", "Y by C");
  world.sync(kC);
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
}

// D, B and C rename X, in that order; B delivers. D's user keeps D's name
// against B's, C's user B's against C's; D delivers first, and C meets D's
// answer with its own undelivered. C's answer came later: its merge must not
// take D's name as the store's change.
void answers_crossed(World& world) {
  world.set_user(UserKind::earlier);
  world.keep_no_refused_writes();
  rename_item(world, kD, "X", "X by D");
  rename_item(world, kB, "X", "X by B");
  rename_item(world, kC, "X", "X by C");
  world.sync(kB);
  world.exchange(kD);
  world.exchange(kC);
  world.deliver_pending(kD);
  world.deliver_pending(kC);
  for (const std::size_t device : {kA, kB, kC, kD}) world.sync(device);
}

// A renames X and saves: a copy that holds Y. B trashes and purges Y,
// delivers, stars X and saves: a copy without Y. C's user keeps Y from the
// first copy; A's user, merging the second, keeps the purge against C's
// answer: Y is gone on every device.
void purge_kept_then_answered_back(World& world) {
  world.set_user(UserKind::earlier);
  rename_item(world, kA, "X", "X by A");
  world.save_locally(kA);
  const SecureString with_y = world.device(kA).disk.file.clone();
  const std::string y = world.item_named(kB, "Y");
  purge_item(world, kB, y);
  world.sync(kB);
  const std::string x = world.item_named(kB, "X");
  world.change(kB, "item.setFavorite", [&](std::string_view handle) {
    world.library().call("item.setFavorite",
                         in_session(handle).value("itemIds", one_id(x)).value("favorite", JsonValue(true)));
  });
  world.save_locally(kB);
  const SecureString without_y = world.device(kB).disk.file.clone();
  world.sync(kC);
  world.merge_copy(kC, with_y);
  world.sync(kA);
  world.merge_copy(kA, without_y);
  for (const std::size_t device : {kA, kB, kC, kA}) world.sync(device);
}

// B renames Y and saves: a copy that holds Y. A purges Y unsynced; C purges
// it and delivers; A takes C's file, the two purges one absence. A's user
// keeps B's Y from the copy: the answer drops both purges, C's too, which
// A's absence stood for.
void purges_met_then_answered_back(World& world) {
  world.set_user(UserKind::earlier);
  rename_item(world, kB, "Y", "Y by B");
  world.save_locally(kB);
  const SecureString with_y = world.device(kB).disk.file.clone();
  const std::string y = world.item_named(kA, "Y");
  for (const std::size_t device : {kA, kC}) purge_item(world, device, y);
  world.sync(kC);
  world.sync(kA);
  world.merge_copy(kA, with_y);
  for (const std::size_t device : {kA, kB, kC, kA}) world.sync(device);
}

// Device `index`'s user sets the recovery policy, the same on every device.
void set_policy(World& world, std::size_t index) {
  world.change(index, "recovery.updatePolicy", [&](std::string_view handle) {
    JsonValue policy{JsonObject()};
    JsonObject& object = *policy.as_object();
    for (const std::string_view name :
         {"trashRetentionDays", "automaticSnapshotIntervalHours", "automaticSnapshotRetentionDays",
          "maxAutomaticSnapshots", "restoreVerificationIntervalDays"}) {
      object.set(name, JsonValue(std::uint64_t{30}));
    }
    world.library().call("recovery.updatePolicy", in_session(handle).value("policy", std::move(policy)));
  });
}

// D excludes a host and saves: a copy of the settings without a policy. A
// and B then set the same policy; A delivers, and B's merge holds the two
// as one value, its write still to come. C takes A's file, and its user
// keeps the copy's settings, without a policy as at the start: B's policy,
// one with A's on B, goes with A's.
void alike_then_answered_against(World& world) {
  world.set_user(UserKind::earlier);
  world.keep_no_refused_writes();
  exclude_hosts(world, kD, {"shop.example"});
  world.save_locally(kD);
  const SecureString first = world.device(kD).disk.file.clone();
  set_policy(world, kB);
  set_policy(world, kA);
  world.sync(kA);
  world.exchange(kB);
  world.sync(kC);
  world.merge_copy(kC, first);
  world.deliver_pending(kB);
  for (const std::size_t device : {kA, kB, kC, kD, kB}) world.sync(device);
}

// B renames X twice, sealing in between, and delivers: the starting file,
// which turns up as a second copy, conflicts on X. A's user keeps the copy's
// name, and A dies before it stores the merge. The answer stands: A took the
// copy, so C, whose user would keep B's name, finds none to merge, and A
// merges it again after its restart, with the answer it stored, unasked.
void copy_answered_then_died(World& world) {
  world.set_user(UserKind::earlier);
  const SecureString first = world.store_file().clone();
  rename_item(world, kB, "X", "X1");
  world.save_locally(kB);
  rename_item(world, kB, "X1", "X2");
  world.sync(kB);
  world.sync(kA);
  world.arm_crash(kA, CrashPoint::after_resolve);
  world.merge_copy(kA, first);
  world.sync(kC);
  world.merge_copies_found(kC);
  for (const std::size_t device : {kA, kB, kC, kA}) world.sync(device);
}

// B changes a record and delivers; A takes that, C too, and C deletes the
// record and delivers. The starting file turns up at C as a second copy, and
// C's user keeps the copy's record against the deletion. A, which has not met
// the deletion, holds B's revision of the record, made over the copy's:
// unless C's merge seals the record anew, A's next merge takes B's back over
// the copy's without a question.
void copy_kept_against_a_deletion(World& world, void (*change)(World&), void (*remove)(World&)) {
  world.set_user(UserKind::earlier);
  const SecureString first = world.store_file().clone();
  change(world);
  world.sync(kB);
  world.sync(kA);
  world.sync(kC);
  remove(world);
  world.sync(kC);
  world.merge_copy(kC, first);
  rename_item(world, kA, "Y", "Y by A");
  for (const std::size_t device : {kA, kB, kC, kA}) world.sync(device);
}

// Device C's user purges the item named `name`.
// Device `index`'s user renames the folder named `from`, or deletes it (`to` empty).
void change_folder(World& world, std::size_t index, std::string_view from, std::string_view to) {
  const std::string id = world.folder_named(index, from);
  world.change(index, to.empty() ? "folder.delete" : "folder.update", [&](std::string_view handle) {
    if (to.empty()) {
      world.library().call("folder.delete", in_session(handle).text("folderId", id));
    } else {
      world.library().call("folder.update", in_session(handle).text("folderId", id).text("name", to));
    }
  });
}

// A starting vault of a folder, Work, and two logins.
void start_with_work(Library& library, std::string_view handle) {
  library.call("folder.create", in_session(handle).text("name", "Work"));
  two_logins(library, handle);
}

}  // namespace

const std::vector<FixedCase>& user_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a second copy's older value kept by the user", 3, two_logins, copy_answered_earlier},
      {"fixed case: two answers about one record, the later one delivered last", 4, two_logins, answers_crossed},
      {"fixed case: a purge answered against, then kept by another answer", 3, two_logins,
       purge_kept_then_answered_back},
      {"fixed case: two purges met on a device, then answered against there", 3, two_logins,
       purges_met_then_answered_back},
      {"fixed case: a value made alike on two devices, answered against where one of them delivered", 4, two_logins,
       alike_then_answered_against},
      {"fixed case: a second copy's answer given, the host dead before it stored the merge", 3, two_logins,
       copy_answered_then_died},
      {"fixed case: an item kept from a second copy against its purge, where a device holds a later revision", 3,
       two_logins,
       [](World& world) {
         copy_kept_against_a_deletion(
             world, [](World& w) { rename_item(w, kB, "X", "X by B"); },
             [](World& w) { purge_named(w, kC, "X by B"); });
       }},
      {"fixed case: a folder kept from a second copy against its deletion, where a device holds a later revision", 3,
       start_with_work,
       [](World& world) {
         copy_kept_against_a_deletion(
             world, [](World& w) { change_folder(w, kB, "Work", "Work by B"); },
             [](World& w) { change_folder(w, kC, "Work by B", ""); });
       }},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
