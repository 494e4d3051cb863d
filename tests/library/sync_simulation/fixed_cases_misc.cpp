// Single members around crashes and trash states: runs taken from seeded
// runs that lost an edit or judged one wrongly.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {
namespace {

// A leaves host1 out of autofill and dies once the store took its file, before
// storing it. While A is down, B adopts that file, lets host1 back in and
// delivers. A's restart opens its own file and merges nothing; its exchange
// finds its write taken and adopts B's file: host1 is let back in everywhere.
void exclusion_taken_back_while_down(World& world) {
  exclude_hosts(world, kA, {"host1.example.com"});
  world.arm_crash(kA, CrashPoint::after_store_accepted, [&world] {
    world.sync(kB);
    exclude_hosts(world, kB, {});
    world.sync(kB);
  });
  world.sync(kA);
  world.sync(kB);
  world.sync(kA);
}

// Device `index`'s user applies the item operations `operations` to the item
// named `name`, in turn.
void apply_to_named(World& world, std::size_t index, std::string_view name,
                    std::initializer_list<std::string_view> operations) {
  const std::string id = world.item_named(index, name);
  for (const std::string_view operation : operations) {
    world.change(index, operation, [&](std::string_view handle) {
      world.library().call(operation, in_session(handle).value("itemIds", one_id(id)));
    });
  }
}

// A trashes X and purges it; B, which never saw that, renames X and trashes
// it. A's user keeps B's X against the purge: the record B holds, in the
// trash by B's change. B then restores X: nobody's trash is left, and X is
// out of the trash on every device.
void restored_after_a_purge_let_go(World& world) {
  purge_named(world, kA, "X");
  rename_item(world, kB, "X", "X by B");
  apply_to_named(world, kB, "X by B", {"item.trash"});
  world.sync(kB);
  world.sync(kA);
  apply_to_named(world, kB, "X by B", {"item.restore"});
  world.sync(kB);
  world.sync(kA);
}

// B purges X, which A renames; A revokes B and writes. B's rescue asks its
// user about A's X against B's purge, and B dies after the resolve. While B
// is down, A renames X and back: X reads as before, in a text of its own
// (a later time, a longer history). B's restart meets the same question,
// which its stored answer takes.
void rescue_answer_met_in_a_new_text(World& world) {
  purge_named(world, kB, "X");
  world.save_locally(kB);
  rename_item(world, kA, "X", "X by A");
  if (!world.revoke(kA, kB)) throw Fault("A could not revoke B");
  world.sync(kA);
  world.arm_crash(kB, CrashPoint::after_resolve, [&world] {
    rename_item(world, kA, "X by A", "X for now");
    rename_item(world, kA, "X for now", "X by A");
    world.sync(kA);
  });
  world.sync(kB);
  world.sync(kA);
  if (world.tally().crashes != 1) throw Fault("B did not die in its rescue");
}

// C stars X and delivers; B takes that. A, which never saw it, stars X too;
// C unstars X and delivers, and A delivers its own star. B then unstars X:
// against B's base, the store's X reads as untouched, starred as it was, yet
// a file in between held it unstarred, and the star is A's, made again. No
// text tells it from C's star back: B's user is asked.
void star_made_again_between(World& world) {
  mark_favorite(world, kC, "X");
  world.sync(kC);
  world.sync(kB);
  mark_favorite(world, kA, "X");
  mark_favorite(world, kC, "X", false);
  world.sync(kC);
  world.sync(kA);
  mark_favorite(world, kB, "X", false);
  world.sync(kB);
  world.sync(kA);
  world.sync(kC);
  if (world.tally().cannot_tell != 1) throw Fault("B's user was not asked about A's star");
}

// B's file from the start reaches A as a second copy. Before that, A trashes
// X and delivers, C takes the trash and renames Y, and A purges X. A's user
// keeps the copy's X against the purge (a user who keeps the earlier
// change): taken from the copy, X's revision is older than C's, made over
// it. C's merge, which delivers its rename, then meets X in conflict, and
// X is out of the trash on every device.
void copy_kept_against_a_purge(World& world) {
  world.save_locally(kB);
  const SecureString copy = world.device(kB).disk.file.clone();
  apply_to_named(world, kA, "X", {"item.trash"});
  world.sync(kA);
  world.sync(kC);
  rename_item(world, kC, "Y", "Y by C");
  apply_to_named(world, kA, "X", {"item.purge"});
  world.sync(kA);
  world.set_user(UserKind::earlier);
  world.merge_copy(kA, copy);
  world.set_user(UserKind::later);
  world.sync(kC);
  world.sync(kA);
  world.sync(kB);
}

// B deletes F; A deletes F too and delivers. C renames F, and its user
// keeps the rename against A's deletion; C's write waits. B saves and
// loses its disk, starting again from the store's file, where F is gone by
// A's deletion; it merges its lost file, whose F is gone alike, and
// delivers: B's deletion reaches the store as one with A's, in a text that
// reads as the one C's user answered. C delivers over it without a
// question, and F stays, renamed, on every device.
void deletion_met_alike_after_an_answer(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  delete_folder(world, kB, folder);
  delete_folder(world, kA, folder);
  world.sync(kA);
  rename_folder(world, kC, folder);
  world.exchange(kC);
  const SecureString copy = saved_and_lost(world, kB);
  world.merge_copy(kB, copy);
  world.deliver_pending(kC);
}

}  // namespace

const std::vector<FixedCase>& misc_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: an exclusion taken back while its device is down after the store took it", 2, two_logins,
       exclusion_taken_back_while_down},
      {"fixed case: a rescue's answer met again after a crash, the record's text moved on", 2, two_logins,
       rescue_answer_met_in_a_new_text},
      {"fixed case: an item restored after a user kept it, trashed, against a purge", 2, two_logins,
       restored_after_a_purge_let_go},
      {"fixed case: a star taken back and made again by another device, between the base and the store's file", 3,
       two_logins, star_made_again_between},
      {"fixed case: an item kept from a second copy against a purge, in the trash elsewhere", 3, two_logins,
       copy_kept_against_a_purge},
      {"fixed case: a folder's deletion met alike with another after a user kept the folder against that one", 3,
       start_with_folder, deletion_met_alike_after_an_answer},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
