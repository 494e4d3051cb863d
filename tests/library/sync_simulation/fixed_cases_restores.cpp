// A value a restore makes again, equal to one an earlier file held: a
// version restored, an item taken out of the trash.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {
namespace {

// B notes X and saves; A revokes B. C notes X otherwise and delivers. B's
// rescue asks its user, who keeps C's note, and B dies before storing the
// merge. While B is down, C restores X's version before its note. After the
// restart B's own file still holds B's note, which C's restore leaves alone
// in the store's file and the base lack: B's user dropped it for C's line,
// which has moved on since, and C's restore stands.
void note_dropped_then_restored_away(World& world) {
  const std::string id = world.item_named(kC, "X");
  set_item_text(world, kB, "X", "notes", "note by B");
  world.save_locally(kB);
  if (!world.revoke(kA, kB)) throw Fault("A could not revoke B");
  world.sync(kA);
  set_item_text(world, kC, "X", "notes", "note by C");
  world.sync(kC);
  world.arm_crash(kB, CrashPoint::after_resolve, [&world, id] {
    restore_last_version(world, kC, id);
    world.sync(kC);
  });
  world.sync(kB);
  if (world.tally().crashes != 1) throw Fault("B did not die in its rescue");
}

// B renames X and saves; a copy of B's file reaches C, which delivers B's
// rename, trashes X and delivers, and A adopts that. C takes X out of the
// trash and delivers, and A renames Y. B, which never exchanged, holds its
// rename, sealed since its base, against C's X, which reads alike and was
// made over B's: answered "local", B's older revision would go back into the
// store's file, and A, whose trashed X was made over it, would write the
// trash back without a conflict.
void restored_over_a_copied_revision(World& world) {
  const std::string id = world.item_named(kC, "X");
  const auto trash_operation = [&](std::string_view operation) {
    world.change(kC, operation, [&](std::string_view handle) {
      world.library().call(operation, in_session(handle).value("itemIds", one_id(id)));
    });
  };
  rename_item(world, kB, "X", "X by B");
  world.save_locally(kB);
  world.merge_copy(kC, world.device(kB).disk.file.clone());
  trash_operation("item.trash");
  world.sync(kC);
  world.sync(kA);
  trash_operation("item.restore");
  world.sync(kC);
  rename_item(world, kA, "Y", "Y by A");
  world.sync(kB);
  world.sync(kA);
}

// B renames X and delivers. A renames X otherwise; its merge asks its user,
// who keeps A's name, and A delivers. B, which has not heard of that,
// restores X's version before its rename and then its rename again: back at
// its base, its merge takes A's name. B's user renames X once more, and A
// takes X back to its first name over that. B's restore of its own rename
// gave way to A's name, and B's user moved on from it with the later rename:
// A's name back to the start stands, though it is the value where B's
// restores and A's line forked.
void renamed_back_over_a_rename_after_a_change_back(World& world) {
  const std::string id = world.item_named(kB, "X");
  rename_item(world, kB, "X", "X by B");
  world.sync(kB);
  rename_item(world, kA, "X", "X by A");
  world.sync(kA);
  restore_last_version(world, kB, id);
  restore_last_version(world, kB, id);
  world.sync(kB);
  rename_item(world, kB, "X by A", "X by B again");
  world.sync(kB);
  world.sync(kA);
  rename_item(world, kA, "X by B again", "X");
  world.sync(kA);
}

// C stars X and saves, and a copy of C's file reaches A; C then restores
// X's version before its star. A renames Y and delivers. C merges that, its
// write held back: the store's file lacks the star as C's session does. B
// stars X and delivers, and A merges the copy, meets C's star as one with
// B's, and delivers. C's write is refused, and its next merge takes the
// store's star. B meets C's star as one with its own in the file C wrote
// after its restore: C's restore took back C's star only, and B's stands.
void unstarred_by_a_restore_over_a_copied_star(World& world) {
  const std::string id = world.item_named(kC, "X");
  mark_favorite(world, kC, "X");
  world.save_locally(kC);
  const SecureString copy = world.device(kC).disk.file.clone();
  restore_last_version(world, kC, id);
  rename_item(world, kA, "Y", "Y by A");
  world.sync(kA);
  world.exchange(kC);
  mark_favorite(world, kB, "X");
  world.sync(kB);
  world.merge_copy(kA, copy);
  world.deliver_pending(kC);
  world.sync(kC);
  world.sync(kB);
  world.sync(kA);
}

}  // namespace

const std::vector<FixedCase>& restore_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a revoked device's note dropped by its user's answer, then restored away", 3, two_logins,
       note_dropped_then_restored_away},
      {"fixed case: an item restored from the trash over a revision a second copy brought", 3, two_logins,
       restored_over_a_copied_revision},
      {"fixed case: a name taken back to the start over a rename made after restoring a version and back", 2,
       two_logins, renamed_back_over_a_rename_after_a_change_back},
      {"fixed case: a star taken back by a restore after a copy of it met another star", 3, two_logins,
       unstarred_by_a_restore_over_a_copied_star},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
