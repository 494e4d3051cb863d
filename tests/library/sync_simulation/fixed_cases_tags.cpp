// Runs around an item's tags and the tags the vault knows: a device that
// restarts behind another's change back of its delivered edit, and a second
// copy's older value a user keeps while another device adds and takes off
// the same tag between two saves.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {

void tag_item(World& world, std::size_t index, const std::string& item, std::string_view tag, bool on) {
  const std::string_view operation = on ? "tag.addToItems" : "tag.removeFromItems";
  world.change(index, operation, [&](std::string_view handle) {
    Payload request = in_session(handle).value("itemIds", one_id(item));
    if (on) {
      JsonArray tags;
      tags.emplace_back(tag);
      request.value("tags", JsonValue(std::move(tags)));
    } else {
      request.text("tag", tag);
    }
    world.library().call(operation, std::move(request));
  });
}

void start_with_tag(Library& library, std::string_view handle) {
  library.call("tag.create", in_session(handle).text("tag", "travel"));
}

void rename_tag(World& world, std::size_t index, std::string_view from, std::string_view to) {
  world.change(index, "tag.rename", [&](std::string_view handle) {
    world.library().call("tag.rename", in_session(handle).text("oldTag", from).text("newTag", to));
  });
}

namespace {

// Device `index`'s user puts tag t on item `x`, or takes it off.
void tag_x(World& world, std::size_t index, const std::string& x, bool on) { tag_item(world, index, x, "t", on); }

// A tags X and writes; the store takes the write and A dies before storing
// it. Meanwhile B takes the tag off. A restarts from its own file, which
// still holds the tag, behind B's file: it has merged nothing, so it keeps
// nothing against B, and B's change stays on every device.
void restarted_behind_a_change_back(World& world) {
  const std::string x = world.item_named(kA, "X");
  tag_x(world, kA, x, true);
  world.arm_crash(kA, CrashPoint::after_store_accepted, [&world, &x] {
    world.sync(kB);
    tag_x(world, kB, x, false);
    world.sync(kB);
  });
  world.sync(kA);
  world.sync(kB);
  world.sync(kA);
  if (world.tally().crashes != 1) throw Fault("A did not die after the store took its write");
}

// A tags X and writes; a backup of that file is kept. B takes the tag off
// and writes, and renames X and writes. C puts t on X and, before saving, takes it off again: nothing
// of that leaves C. A's user merges the backup and keeps its tag against
// B's removal. C then meets the tag in the store as a value new to it: its
// own add never left the session, and it changed nothing in the end. The
// answer stands, and t stays on X.
void copy_kept_against_an_unsaved_add_and_removal(World& world) {
  const std::string x = world.item_named(kA, "X");
  tag_x(world, kA, x, true);
  world.sync(kA);
  const SecureString backup = world.store_file().clone();
  world.sync(kB);
  tag_x(world, kB, x, false);
  world.sync(kB);
  // X sealed twice since the backup: the backup's X is no revision the
  // store's X tells it was made over, and its merge meets X as a conflict.
  rename_item(world, kB, "X", "X by B");
  world.sync(kB);
  world.sync(kC);
  tag_x(world, kC, x, true);
  world.sync(kA);
  world.merge_copy(kA, backup);
  tag_x(world, kC, x, false);
  for (const std::size_t device : {kC, kA, kB, kC}) world.sync(device);
}

// B renames Y and saves. C tags X with t and writes, then renames t and
// keeps that to itself. B merges C's file and dies storing the merge: it
// restarts from its own file, which never knew t, merges again and writes.
// B's t is C's, from the store, not one it registered over C's rename, which
// B never saw: C's rename then takes t off every device.
void restarted_behind_its_merge(World& world) {
  const std::string x = world.item_named(kC, "X");
  rename_item(world, kB, "Y", "Y by B");
  world.save_locally(kB);
  tag_x(world, kC, x, true);
  world.sync(kC);
  world.change(kC, "tag.rename", [&](std::string_view handle) {
    world.library().call("tag.rename", in_session(handle).text("oldTag", "t").text("newTag", "u"));
  });
  world.arm_crash(kB, CrashPoint::local_save_before_rename);
  world.sync(kB);
  for (const std::size_t device : {kC, kB, kC}) world.sync(device);
  if (world.tally().crashes != 1) throw Fault("B did not die storing its merge");
}

// A backup is kept before X carries t. A tags X and writes, and renames X
// and writes. B takes t off X and, before saving, puts it back: nothing of
// that leaves B. C's user merges the backup and keeps its X without t
// against A's tag. B then meets X without t in the store as a value new to
// it: its own removal never left the session, and it changed nothing in the
// end. The answer stands, and t stays off X.
void copy_untagged_kept_against_an_unsaved_removal_and_add(World& world) {
  const SecureString backup = world.store_file().clone();
  const std::string x = world.item_named(kA, "X");
  tag_x(world, kA, x, true);
  world.sync(kA);
  // X sealed twice since the backup, as above.
  rename_item(world, kA, "X", "X by A");
  world.sync(kA);
  world.sync(kB);
  tag_x(world, kB, x, false);
  world.sync(kC);
  world.merge_copy(kC, backup);
  tag_x(world, kB, x, true);
  for (const std::size_t device : {kC, kB, kA, kC}) world.sync(device);
}

// A tags X with t, and every device takes it. C renames t to u and
// delivers, and A and B take that. B tags X with t again, and its exchange
// merges A's rename of Y: the merge knows t again, by B's tag. The store
// refuses B's write: A has tagged X with t as well and delivered, and C has
// taken A's file. B merges it, holding its t and A's as one, and delivers.
// C renames t to v: the t it renames is A's, which met B's on B, and B's
// file shows the rename made over both. t is known on no device.
void registered_in_a_merge_then_met_and_renamed(World& world) {
  world.keep_no_refused_writes();
  const std::string x = world.item_named(kA, "X");
  tag_x(world, kA, x, true);
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
  rename_tag(world, kC, "t", "u");
  for (const std::size_t device : {kC, kA, kB}) world.sync(device);
  tag_x(world, kB, x, true);
  rename_item(world, kA, "Y", "Y by A");
  world.sync(kA);
  world.exchange(kB);
  tag_x(world, kA, x, true);
  world.sync(kA);
  world.sync(kC);
  world.sync(kB);
  rename_tag(world, kC, "t", "v");
  for (const std::size_t device : {kC, kA, kB}) world.sync(device);
}

// A tags X with t, and every device takes it. A renames t to p, renames Y
// and delivers. C renames t to u, tags Y with t and merges A's file: the Y
// it writes knows t again, by C's tag. B takes A's file, then merges C's
// along with a rename of its own, and knows t again. A creates t, which it
// holds as one with B's when it merges B's file. C renames t to v: the t it
// renames is the one it knew again, which B knew again and A met as one
// with its new t. t is known on no device.
void registered_again_then_met_and_renamed(World& world) {
  const std::string x = world.item_named(kA, "X");
  const std::string y = world.item_named(kA, "Y");
  tag_x(world, kA, x, true);
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
  rename_tag(world, kA, "t", "p");
  rename_item(world, kA, "Y", "Y by A");
  world.sync(kA);
  world.sync(kB);
  rename_tag(world, kC, "t", "u");
  tag_item(world, kC, y, "t", true);
  world.sync(kC);
  rename_item(world, kB, "X", "X by B");
  world.sync(kB);
  world.change(kA, "tag.create", [&](std::string_view handle) {
    world.library().call("tag.create", in_session(handle).text("tag", "t"));
  });
  world.sync(kA);
  rename_tag(world, kC, "t", "v");
  for (const std::size_t device : {kC, kA, kB}) world.sync(device);
}

// A tags X with t, and every device takes it; a backup of that file is
// kept. C renames t to u and delivers, and B takes that; A has heard of
// neither and renames X. B creates a tag w, merges the backup, and its
// user keeps the backup's tags: t, and not w. X stays as B holds it,
// carrying u (the backup's X is the revision the rename was made over), so
// u stays known without a question: an answer dropping it would not stand,
// since A's merge writes X with u, which lists u again.
void copy_without_a_tag_the_items_carry(World& world) {
  const std::string x = world.item_named(kA, "X");
  tag_x(world, kA, x, true);
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
  const SecureString backup = world.store_file().clone();
  rename_tag(world, kC, "t", "u");
  world.sync(kC);
  world.sync(kB);
  rename_item(world, kA, "X", "X by A");
  // The settings sealed twice since the backup: its merge meets them as a conflict.
  world.change(kB, "tag.create", [&](std::string_view handle) {
    world.library().call("tag.create", in_session(handle).text("tag", "w"));
  });
  world.set_user(kB, UserKind::earlier);
  const std::uint64_t asked_before = world.tally().copy_questions;
  world.merge_copy(kB, backup);
  // Asked about t and w; u, which X carries, is no question.
  if (world.tally().copy_questions - asked_before != 2) throw Fault("B's user was asked about a tag X carries");
  for (const std::size_t device : {kA, kB, kC, kA}) world.sync(device);
}

// A tags X with t, and every device takes it. C purges Y and saves; its
// disk is lost, and its file reaches B as a second copy. Meanwhile A
// renames Y and renames t to u, and B takes that and creates a tag w. B's
// user keeps the earlier change, C's purge: Y, decided whole, has no
// answered text, and the tags the merged items carry are read from the
// side answered.
void copy_without_an_item_and_a_tag_the_items_carry(World& world) {
  const std::string x = world.item_named(kA, "X");
  tag_x(world, kA, x, true);
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
  purge_item(world, kC, world.item_named(kC, "Y"));
  const SecureString copy = saved_and_lost(world, kC);
  rename_item(world, kA, "Y", "Y by A");
  rename_tag(world, kA, "t", "u");
  world.sync(kA);
  world.sync(kB);
  world.change(kB, "tag.create", [&](std::string_view handle) {
    world.library().call("tag.create", in_session(handle).text("tag", "w"));
  });
  world.set_user(kB, UserKind::earlier);
  world.merge_copy(kB, copy);
  for (const std::size_t device : {kA, kB, kC, kA}) world.sync(device);
}

}  // namespace

const std::vector<FixedCase>& tag_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a device restarted behind another's change back of its delivered tag", 2, two_logins,
       restarted_behind_a_change_back},
      {"fixed case: a backup's tag kept by an answer, added and taken off unsaved on another device", 3, two_logins,
       copy_kept_against_an_unsaved_add_and_removal},
      {"fixed case: a tag met again by a device restarted behind its merge, renamed on another", 3, two_logins,
       restarted_behind_its_merge},
      {"fixed case: a backup's untagged item kept by an answer, its tag taken off and put back unsaved on another "
       "device",
       3, two_logins, copy_untagged_kept_against_an_unsaved_removal_and_add},
      {"fixed case: a tag known again in a merge, met as one with another device's and renamed", 3, two_logins,
       registered_in_a_merge_then_met_and_renamed},
      {"fixed case: a tag known again in two merges, met as one with a tag created elsewhere and renamed", 3,
       two_logins, registered_again_then_met_and_renamed},
      {"fixed case: a backup without a tag the items carry, its tags kept by an answer", 3, two_logins,
       copy_without_a_tag_the_items_carry},
      {"fixed case: a lost disk's copy without an item and a tag the items carry, its side kept by an answer", 3,
       two_logins, copy_without_an_item_and_a_tag_the_items_carry},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
