// Runs written out, each the smallest set of requests in which a recipe hosts
// were given lost an edit, or in which a host meets what the recipe must
// handle: crashes, a revoked device, a password change, a device that only
// reads, second copies.
#include "fixed_cases.hpp"

#include "support/json/json_reader.hpp"

namespace tolvane::sync_simulation {

Payload in_session(std::string_view handle) { return Payload().text("sessionHandle", handle); }

JsonValue one_id(std::string_view id) {
  JsonArray ids;
  ids.emplace_back(id);
  return JsonValue(std::move(ids));
}

JsonValue login_named(std::string_view name) {
  JsonValue item{JsonObject()};
  item.as_object()->set("type", JsonValue("login"));
  item.as_object()->set("name", JsonValue(name));
  item.as_object()->set("password", JsonValue("first password"));
  return item;
}

void create_login(Library& library, std::string_view handle, std::string_view name) {
  library.call("item.create", in_session(handle).value("item", login_named(name)));
}

void set_item_text(World& world, std::size_t index, std::string_view name, std::string_view member,
                   std::string_view value) {
  const std::string id = world.item_named(index, name);
  auto item = parse_json_value(world.seen(index).at(item_key(id)).view());
  if (!item) throw Fault("an item's text is not JSON");
  for (const std::string_view managed : {"id", "createdAt", "updatedAt", "history"}) item->as_object()->erase(managed);
  if (value.empty()) {
    item->as_object()->erase(member);
  } else {
    item->as_object()->set(member, JsonValue(value));
  }
  world.change(index, "item.update", [&](std::string_view handle) {
    world.library().call("item.update",
                         Payload().text("sessionHandle", handle).text("itemId", id).value("item", std::move(*item)));
  });
}

void rename_item(World& world, std::size_t index, std::string_view from, std::string_view to) {
  set_item_text(world, index, from, "name", to);
}

void mark_favorite(World& world, std::size_t index, std::string_view name, bool favorite) {
  const std::string id = world.item_named(index, name);
  world.change(index, "item.setFavorite", [&](std::string_view handle) {
    world.library().call("item.setFavorite",
                         in_session(handle).value("itemIds", one_id(id)).flag("favorite", favorite));
  });
}

void purge_item(World& world, std::size_t index, const std::string& id) {
  for (const std::string_view operation : {"item.trash", "item.purge"}) {
    world.change(index, operation, [&](std::string_view handle) {
      world.library().call(operation, in_session(handle).value("itemIds", one_id(id)));
    });
  }
}

void purge_named(World& world, std::size_t index, std::string_view name) {
  purge_item(world, index, world.item_named(index, name));
}

std::string hide_passkey(World& world, std::size_t index, std::string_view name) {
  const std::string id = world.item_named(index, name);
  const auto item = parse_json_value(world.seen(index).at(item_key(id)).view());
  const std::string passkey(text_member(array_member(*item, "passkeys").front(), "id"));
  world.change(index, "passkey.lifecycleSetState", [&](std::string_view handle) {
    world.library().call("passkey.lifecycleSetState",
                         in_session(handle).text("itemId", id).text("passkeyId", passkey).text("state", "hidden"));
  });
  return id;
}

void take_new_user_details(World& world, std::size_t index) {
  world.change(index, "passkey.signalCurrentUserDetails", [&](std::string_view handle) {
    world.library().call("passkey.signalCurrentUserDetails", in_session(handle)
                                                                 .text("rpId", "example.com")
                                                                 .text("userHandle", "dXNlci14")
                                                                 .text("username", "y@example.com")
                                                                 .text("userDisplayName", "Y"));
  });
}

SecureString saved_and_lost(World& world, std::size_t index) {
  world.save_locally(index);
  SecureString copy = world.device(index).disk.file.clone();
  world.lose_disk(index);
  return copy;
}

namespace {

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
  world.merge_copy(kA, world.device(kC).disk.file);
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

void two_logins(Library& library, std::string_view handle) {
  create_login(library, handle, "X");
  create_login(library, handle, "Y");
}

namespace {

// A renames X twice, exchanging each time (F1, F2); B holds a saved rename
// of Y and resolves against F2, answering X "remote". The store accepts B's
// merged file, and B dies at `at`: before confirming it, or before the store
// saw it.
void crash_after_resolve(World& world, CrashPoint at) {
  rename_item(world, kA, "X", "X1");
  world.sync(kA);
  rename_item(world, kA, "X1", "X2");
  world.sync(kA);
  rename_item(world, kB, "Y", "Y by B");
  world.save_locally(kB);
  world.arm_crash(kB, at);
  world.sync(kB);
  world.sync(kB);
  world.sync(kA);
}

void crash_before_confirming(World& world) { crash_after_resolve(world, CrashPoint::after_store_accepted); }
void crash_before_writing(World& world) { crash_after_resolve(world, CrashPoint::after_resolve); }

// B saves a rename it has not delivered; A revokes B and delivers that.
// B's old enrolment no longer opens the store's file.
void revoked_with_edit(World& world) {
  const SecureString old_enrollment = world.device(kB).disk.enrollment.clone();
  rename_item(world, kB, "Y", "Y by B");
  world.save_locally(kB);
  if (!world.revoke(kA, kB)) throw Fault("A could not revoke B");
  world.sync(kA);
  world.sync(kB);
  world.sync(kA);
  const Reply reopened = world.library().try_call(
      "deviceUnlock.unlock",
      Payload().text("encryptedVault", world.store_file().view()).text("enrollmentBase64", old_enrollment.view()));
  if (reopened.refusal != "wrong_credentials") throw Fault("the revoked enrolment still opens the store's file");
}

// A changes the password and renames X; B renames Y and delivers first,
// then renames Y again and saves, and meets the file A wrote.
void password_changed_elsewhere(World& world) {
  rename_item(world, kB, "Y", "Y by B");
  world.sync(kB);
  world.change_password(kA);
  rename_item(world, kA, "X", "X by A");
  world.sync(kA);
  rename_item(world, kB, "Y by B", "Y by B again");
  world.save_locally(kB);
  world.sync(kB);
}

// C only reads and joins with the password; A changes X twice, and C
// exchanges after each. Opening each file with the password, C would derive
// a key at every adoption.
void reader_joins(World& world) {
  world.join_by_password(kC);
  world.sync(kC);
  const std::uint64_t before = world.tally().key_derivations;
  for (const std::string_view name : {"X1", "X2"}) {
    rename_item(world, kA, name == "X1" ? "X" : "X1", name);
    world.sync(kA);
    world.sync(kC);
  }
  if (world.tally().key_derivations != before) {
    throw Fault("the device that only reads derived a key from the password at " +
                std::to_string(world.tally().key_derivations - before) + " adoptions");
  }
}

// A renames X twice, exchanging each time; B, holding a rename of Y,
// meets X as a conflict that only A's side changed: no question.
void sealed_twice_by_one_side(World& world) {
  rename_item(world, kA, "X", "X1");
  world.sync(kA);
  rename_item(world, kA, "X1", "X2");
  world.sync(kA);
  rename_item(world, kB, "Y", "Y by B");
  world.sync(kB);
  if (world.tally().questions != 0) throw Fault("B was asked about a record only A changed");
}

// C renames Y and saves; its file reaches A, which changed nothing and so
// reviews it remote-ahead. B has written the store since. Adopted, the copy
// would become A's base and the store's file then adopted over it.
void copy_ahead(World& world) {
  rename_item(world, kC, "Y", "Y by C");
  world.save_locally(kC);
  rename_item(world, kB, "X", "X by B");
  world.sync(kB);
  const SecureString copy = world.device(kC).disk.file.clone();
  world.lose_disk(kC);
  world.merge_copy(kA, copy);
  world.sync(kA);
}

// B opens its file with the password and joins; A then writes the store, so
// B resolves with a base that does not grant its new device. B's user edits
// before B's grant reaches the store, and B meets X, which A sealed twice,
// as a conflict it reads in the store's file and in its base: through the
// file its join sealed, without the password.
void password_session_behind(World& world) {
  world.join_by_password(kB);
  const std::uint64_t joined = world.tally().key_derivations;
  rename_item(world, kA, "X", "X1");
  world.sync(kA);
  rename_item(world, kA, "X1", "X2");
  world.sync(kA);
  rename_item(world, kB, "Y", "Y by B");
  world.sync(kB);
  world.sync(kA);
  if (world.tally().key_derivations != joined) {
    throw Fault("the new device derived " + std::to_string(world.tally().key_derivations - joined) +
                " more keys from the password after it joined");
  }
}

// B writes its edit local-ahead; A writes first, so the store refuses B's
// file. B's base stays the file its content was compared against.
void local_ahead_refused(World& world) {
  rename_item(world, kA, "X", "X by A");
  rename_item(world, kB, "Y", "Y by B");
  world.exchange(kB);
  world.sync(kA);
  world.deliver_pending(kB);
  world.sync(kB);
}

// The user of `index` moves the item named `name` to the trash, or back.
void trash_state(World& world, std::size_t index, std::string_view name, std::string_view operation) {
  JsonArray ids;
  ids.emplace_back(world.item_named(index, name));
  world.change(index, operation, [&](std::string_view handle) {
    world.library().call(operation,
                         Payload().text("sessionHandle", handle).value("itemIds", JsonValue(std::move(ids))));
  });
}

// B trashes X and restores it, exchanging each time; C takes the trashed
// revision in between, and A, still at the start, meets the restored one
// sealed twice over the revision it holds: alike in every member. Answered
// with A's older revision, C's trashed one, made over it, would win without a
// conflict at C's next write.
void restored_over_an_older_revision(World& world) {
  trash_state(world, kB, "X", "item.trash");
  world.sync(kB);
  world.sync(kC);
  trash_state(world, kB, "X", "item.restore");
  world.sync(kB);
  rename_item(world, kA, "Y", "Y by A");
  world.sync(kA);
  world.change(kC, "item.create", [&](std::string_view handle) { create_login(world.library(), handle, "Z"); });
  world.sync(kC);
  world.sync(kB);
}

// A renames X and writes; the store takes the file, and A dies before it
// hears so. Meanwhile B renames X too and is asked: its user keeps B's
// name. After the restart A's record holds the file it wrote with the
// version it wrote over; the store's chain shows the file taken, which is
// then A's base: A's user is not asked about the name again.
void crash_after_the_store_took_the_write(World& world) {
  rename_item(world, kA, "X", "X by A");
  world.arm_crash(kA, CrashPoint::after_store_accepted, [&world] {
    rename_item(world, kB, "X", "X by B");
    world.sync(kB);
  });
  world.sync(kA);
  world.sync(kB);
  world.sync(kA);
  if (world.tally().crashes != 1) throw Fault("A did not die after the store took its write");
  if (world.tally().questions != 1) throw Fault("A's user was asked again about the name B's user answered");
}

// B holds a rename it has not delivered; A revokes B and writes. B rescues
// its edit into the store's file opened with the password, but A writes
// again first, and the store refuses B's rescue, and then B's merge with
// A's new file: B's next exchanges merge A's files without the password.
void rescue_write_refused(World& world) {
  rename_item(world, kB, "Y", "Y by B");
  world.save_locally(kB);
  if (!world.revoke(kA, kB)) throw Fault("A could not revoke B");
  world.sync(kA);
  const std::uint64_t before = world.tally().key_derivations;
  world.exchange(kB);
  for (const std::string_view name : {"X by A", "X by A again"}) {
    rename_item(world, kA, name == "X by A" ? "X" : "X by A", name);
    world.sync(kA);
    world.deliver_pending(kB);
  }
  world.sync(kB);
  world.sync(kA);
  world.sync(kB);
  if (world.tally().key_derivations - before != 1) {
    throw Fault("the revoked device derived " + std::to_string(world.tally().key_derivations - before) +
                " keys from the password to deliver its edit");
  }
}

// A renames X and trashes Y, and writes; B renames both, so its exchange
// asks about X's name and writes B's name of Y over A's trashed Y. B dies
// at `at`; after the restart the next exchange merges again.
void crash_in_a_merge(World& world, CrashPoint at) {
  rename_item(world, kA, "X", "X by A");
  trash_state(world, kA, "Y", "item.trash");
  world.sync(kA);
  rename_item(world, kB, "X", "X by B");
  rename_item(world, kB, "Y", "Y by B");
  world.save_locally(kB);
  world.arm_crash(kB, at);
  world.sync(kB);
  world.sync(kA);
  if (world.tally().crashes != 1) throw Fault("B did not die in its merge");
}

void crash_while_asked(World& world) { crash_in_a_merge(world, CrashPoint::question_open); }
void crash_before_writing_members(World& world) { crash_in_a_merge(world, CrashPoint::before_writing_members); }

// B holds a rename of X it has not delivered; A renames X too, revokes B and
// writes. B's rescue merges its own file into the store's, its user answers
// about X's name, and B dies before it stores the merge. B restarts still
// revoked: the rescue saves the session again before it merges, and the
// answer, stored with the session, stands unasked.
void revoked_dies_after_an_answer(World& world) {
  rename_item(world, kB, "X", "X by B");
  world.save_locally(kB);
  rename_item(world, kA, "X", "X by A");
  if (!world.revoke(kA, kB)) throw Fault("A could not revoke B");
  world.sync(kA);
  world.arm_crash(kB, CrashPoint::before_writing_members);
  world.sync(kB);
  world.sync(kA);
  if (world.tally().crashes != 1) throw Fault("B did not die in its rescue");
  if (world.tally().questions != 1) throw Fault("B's user was asked again about the name it had answered");
}

// A renames X (which it holds named `a_held`) "Same" and dies in its
// exchange before it writes. While it is down, B renames X (named `b_held`
// there) "Same" too and delivers it, and C renames X and is asked about C's
// name against B's "Same". A's restart asks the same question.
void same_value_met_after_a_crash(World& world, std::string_view a_held, std::string_view b_held) {
  rename_item(world, kA, a_held, "Same");
  world.save_locally(kA);
  world.arm_crash(kA, CrashPoint::after_review, [&world, b_held] {
    rename_item(world, kB, b_held, "Same");
    world.sync(kB);
    rename_item(world, kC, "X", "X by C");
    world.sync(kC);
  });
  world.sync(kA);
  world.sync(kB);
  if (world.tally().crashes != 1) throw Fault("A did not die in its exchange");
  if (world.tally().questions != 2) throw Fault("A's user was not asked about its own undelivered name");
}

// A's "Same" is its own change, which the household never saw, so its
// question after the restart is one of its own, not one asked again.
void same_value_undelivered_through_a_crash(World& world) { same_value_met_after_a_crash(world, "X", "X"); }

// A renames X "Same" and delivers it; B renames it again, and A takes that
// and delivers a rename of Y. The last file the store took from A holds B's
// name: A's "Same" after that is a change of its own again, one the
// household never saw, whatever A delivered before.
void same_value_delivered_earlier_through_a_crash(World& world) {
  rename_item(world, kA, "X", "Same");
  world.sync(kA);
  world.sync(kB);
  rename_item(world, kB, "Same", "X by B");
  world.sync(kB);
  world.sync(kA);
  rename_item(world, kA, "Y", "Y by A");
  world.sync(kA);
  same_value_met_after_a_crash(world, "X by B", "X by B");
}

// B delivers X as it started; A renames X, and B takes that, renames it back
// and dies in its exchange. While B is down, A renames X again and merges a
// second copy of B's delivered file: A's user keeps A's name against the
// copy's "X", the two values B's restart then shows. B's "X" is its own
// change back, which the household never saw, whatever B delivered before:
// its question is its own, not one asked again.
void change_back_met_after_a_crash(World& world) {
  rename_item(world, kB, "Y", "Y by B");
  world.sync(kB);
  const SecureString delivered = world.store_file().clone();
  world.sync(kA);
  rename_item(world, kA, "X", "X by A");
  world.sync(kA);
  world.sync(kB);
  rename_item(world, kB, "X by A", "X");
  world.save_locally(kB);
  world.arm_crash(kB, CrashPoint::after_review, [&world, &delivered] {
    rename_item(world, kA, "X by A", "X again by A");
    world.sync(kA);
    world.merge_copy(kA, delivered);
  });
  world.sync(kB);
  if (world.tally().crashes != 1) throw Fault("B did not die in its exchange");
  if (world.tally().questions != 1) throw Fault("B's user was not asked about its own change back");
}

// C revokes B and keeps that to itself until the household settles: B has
// exchanged in the round that delivers C's revocation, and rejoins in the
// next, where its rescue writes its new device's grant for the others to
// adopt.
void revoked_while_settling(World& world) {
  if (!world.revoke(kC, kB)) throw Fault("C could not revoke B");
}

// A changes the password and saves on its disk only; the disk is lost, and A
// starts again from the store's file, with the old password. The file it
// saved turns up as a second copy: asked which password the vault keeps,
// A's user keeps the new one, which the copy holds.
void password_change_in_a_lost_disk(World& world) {
  world.change_password(kA);
  world.save_locally(kA);
  const SecureString saved = world.device(kA).disk.file.clone();
  world.lose_disk(kA);
  world.merge_copy(kA, saved);
  world.sync(kB);
}

// A backup of the store's first file turns up on C. A tags Y and C, having
// taken that, stars it; A revokes C, and C rejoins with the password, its
// star merged in, and dies before it stores the file the store accepted: it
// keeps its joined file, which holds A's tag. The copy does not grant C's
// new device: read through the joined file, its Y would be the joined
// file's (made over the copy's), not its own.
void copy_older_than_the_join(World& world) {
  const SecureString copy = world.store_file().clone();
  tag_item(world, kA, world.item_named(kA, "Y"), "travel", true);
  world.sync(kA);
  world.sync(kC);
  mark_favorite(world, kC, "Y");
  world.save_locally(kC);
  if (!world.revoke(kA, kC)) throw Fault("A could not revoke C");
  world.sync(kA);
  world.arm_crash(kC, CrashPoint::after_confirm);
  world.sync(kC);
  world.merge_copy(kC, copy);
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
}

// A delivers X as it stands; B trashes X, and A takes that, restores X and
// dies in its exchange. While A is down, B restores X too and C purges it:
// B's user is asked about B's restored X against the purge. A's restart
// shows the same two sides, but A's restore is its own change, which the
// household never saw, whatever A delivered before: its question is its
// own, not one asked again.
void restore_met_after_a_crash(World& world) {
  rename_item(world, kA, "Y", "Y by A");
  world.sync(kA);
  trash_state(world, kB, "X", "item.trash");
  world.sync(kB);
  world.sync(kA);
  world.sync(kC);
  trash_state(world, kA, "X", "item.restore");
  world.save_locally(kA);
  world.arm_crash(kA, CrashPoint::after_review, [&world] {
    trash_state(world, kB, "X", "item.restore");
    purge_named(world, kC, "X");
    world.sync(kC);
    world.sync(kB);
  });
  world.sync(kA);
  if (world.tally().crashes != 1) throw Fault("A did not die in its exchange");
  if (world.tally().questions != 2) throw Fault("A's user was not asked about its own restore");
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
      {"fixed case: a crash after the store accepted a resolved file, before confirming", 2, two_logins,
       crash_before_confirming},
      {"fixed case: a crash after a resolve, before the store saw it", 2, two_logins, crash_before_writing},
      {"fixed case: a revoked device with an edit it had not delivered", 2, two_logins, revoked_with_edit},
      {"fixed case: a password change while another device holds an edit", 2, two_logins, password_changed_elsewhere},
      {"fixed case: a device that only reads joins with the password", 3, two_logins, reader_joins},
      {"fixed case: a record only one side changed, sealed twice", 2, two_logins, sealed_twice_by_one_side},
      {"fixed case: a second copy that reviews remote-ahead", 3, two_logins, copy_ahead},
      {"fixed case: a password session whose base does not grant its device", 2, two_logins, password_session_behind},
      {"fixed case: a local-ahead write the store refuses", 2, two_logins, local_ahead_refused},
      {"fixed case: a restore met as a record sealed twice over an older revision", 3, two_logins,
       restored_over_an_older_revision},
      {"fixed case: a crash after the store took the write, another device answering meanwhile", 2, two_logins,
       crash_after_the_store_took_the_write},
      {"fixed case: a revoked device whose rescue write the store refuses", 2, two_logins, rescue_write_refused},
      {"fixed case: a crash while the user is asked", 2, two_logins, crash_while_asked},
      {"fixed case: a crash between a resolve and writing the other side's members", 2, two_logins,
       crash_before_writing_members},
      {"fixed case: a revoked device dies after its user answered in the rescue's merge", 2, two_logins,
       revoked_dies_after_an_answer},
      {"fixed case: a password change saved before the disk is lost, met again in a second copy", 2, two_logins,
       password_change_in_a_lost_disk},
      {"fixed case: an undelivered value met again after a crash in another user's answer", 3, two_logins,
       same_value_undelivered_through_a_crash},
      {"fixed case: a value delivered once, made again and met after a crash in another user's answer", 3, two_logins,
       same_value_delivered_earlier_through_a_crash},
      {"fixed case: a revocation delivered while the household settles, after the revoked device's turn", 3, two_logins,
       revoked_while_settling},
      {"fixed case: a change back, delivered before as it stood, met after a crash in another user's answer", 2,
       two_logins, change_back_met_after_a_crash},
      {"fixed case: a second copy from before a revoked device rejoined, merged while it keeps its joined file", 3,
       two_logins, copy_older_than_the_join},
      {"fixed case: a restore, delivered before as it stood, met after a crash in another user's answer", 3, two_logins,
       restore_met_after_a_crash},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
