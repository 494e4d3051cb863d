// Runs in which several devices make one value of a member on their own, and
// one of them takes its own back: the value made elsewhere stands, whichever
// device meets whose value, and when.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {
namespace {

// B renames X and takes the rename back, delivering each; A adopts the
// rename in between. C, which saw neither, renames X alike and keeps its
// rename against B's taking back. A, holding B's rename, then merges C's,
// and C takes A's file: C meets as one value the rename B took back, after
// it met the taking back.
void made_alike_after_taken_back(World& world) {
  rename_item(world, kB, "X", "X2");
  world.sync(kB);
  world.sync(kA);
  rename_item(world, kB, "X2", "X");
  world.sync(kB);
  rename_item(world, kC, "X", "X2");
  world.sync(kC);
  rename_item(world, kA, "Y", "Y by A");
  world.sync(kA);
  world.sync(kC);
}

// B and C rename X alike, and meet as one value; later A, which saw
// neither, renames X alike too and takes it back before it syncs.
void made_alike_twice_and_taken_back(World& world) {
  rename_item(world, kB, "X", "X2");
  world.sync(kB);
  rename_item(world, kC, "X", "X2");
  world.sync(kC);
  world.sync(kB);
  rename_item(world, kA, "X", "X2");
  rename_item(world, kA, "X2", "X");
}

// A saves a note on X, and that file turns up on B as a second copy. C
// renames X and takes the rename back; A, which merged the rename over its
// note, has not delivered that yet when B merges the copy. B keeps the
// copy's note: answered, the copy's revision of X, from which A's merge
// descends, would reach the store, and A's merge would then replace it
// without a conflict, C's taking back with it.
void copy_older_than_a_merge(World& world) {
  rename_item(world, kC, "X", "X by C");
  world.sync(kC);
  set_item_text(world, kA, "X", "notes", "note by A");
  world.save_locally(kA);
  const SecureString copy = world.device(kA).disk.file.clone();
  world.exchange(kA);
  rename_item(world, kC, "X by C", "X");
  world.sync(kC);
  world.sync(kB);
  world.merge_copy(kB, copy);
  world.deliver_pending(kA);
  world.sync(kA);
}

// A and B rename X; A's user keeps A's name against B's. C, which took B's
// name before, renames X and takes it back to B's name before it syncs: C
// changed nothing since, and A's name, which the answer kept over B's,
// stands.
void taken_back_to_a_name_answered_against(World& world) {
  rename_item(world, kB, "X", "X by B");
  world.sync(kB);
  world.sync(kC);
  rename_item(world, kA, "X", "X by A");
  world.sync(kA);
  rename_item(world, kC, "X by B", "X by C");
  rename_item(world, kC, "X by C", "X by B");
  world.sync(kC);
}

// A stars X and saves, and loses its disk: that file turns up on B as a
// second copy. C stars X too, and A, starting again from the store's file,
// takes C's star and its user unstars X. B, holding C's star, merges the
// copy, whose star reads alike. A's user unstarred X after starring it: no
// star stands.
void own_star_taken_away_after_a_lost_disk(World& world) {
  mark_favorite(world, kA, "X");
  const SecureString copy = saved_and_lost(world, kA);
  mark_favorite(world, kC, "X");
  world.sync(kC);
  world.sync(kA);
  world.sync(kB);
  mark_favorite(world, kA, "X", false);
  world.merge_copy(kB, copy);
  world.sync(kA);
  world.sync(kB);
}

}  // namespace

void start_with_note(Library& library, std::string_view handle) {
  JsonValue item = login_named("X");
  item.as_object()->set("notes", JsonValue("first note"));
  library.call("item.create", in_session(handle).value("item", std::move(item)));
}

namespace {

// A clears X's note; B purges X later, and A's user keeps the purge against
// A's edit. C, which saw neither, renames X later still, and its user keeps
// X against the purge: X comes back as C holds it, its note with it, since
// A's edit went with the record A's user let go.
void edit_let_go_with_a_purge(World& world) {
  set_item_text(world, kA, "X", "notes", "");
  const std::string id = world.item_named(kB, "X");
  purge_item(world, kB, id);
  world.sync(kB);
  world.sync(kA);
  rename_item(world, kC, "X", "X by C");
  world.sync(kC);
}

// C renames X, takes the rename back and makes it again; A renames X too.
// Both changed X's name: C's user is asked, and C's name is its user's
// edit, not a value of its own come back.
void rename_made_again(World& world) {
  rename_item(world, kC, "X", "X by C");
  rename_item(world, kC, "X by C", "X");
  rename_item(world, kC, "X", "X by C");
  rename_item(world, kA, "X", "X by A");
  world.sync(kA);
  world.sync(kC);
}

// A stars X and delivers. B, which has not heard of that, stars X too,
// saves and loses its disk; its file turns up on C as a second copy. A's
// user unstars X. C, holding A's star, merges the copy, whose star reads
// alike, and delivers: B's star joins A's in a store's file that held the
// star already, and B holds it no more. A's user unstarred the star the
// household held: no star stands.
void star_joined_a_delivered_star_then_taken_away(World& world) {
  mark_favorite(world, kA, "X");
  world.sync(kA);
  mark_favorite(world, kB, "X");
  const SecureString copy = saved_and_lost(world, kB);
  mark_favorite(world, kA, "X", false);
  world.sync(kC);
  world.merge_copy(kC, copy);
  for (const std::size_t device : {kA, kB, kC, kA}) world.sync(device);
}

// C renames X and restores its version before, saving neither; A renames X
// and delivers, and C's merge takes A's name (C changed nothing in the end).
// C notes X and delivers; B purges X later, and B's user keeps the purge
// against C's edit, A's name with it. C, which has not heard of the purge,
// notes X again, and its user keeps X against the purge, as C holds it:
// A's name comes back with the record, and C's restore still gives way.
void restored_name_then_kept_against_a_purge(World& world) {
  const std::string id = world.item_named(kC, "X");
  rename_item(world, kC, "X", "X by C");
  restore_last_version(world, kC, id);
  rename_item(world, kA, "X", "X by A");
  world.sync(kA);
  world.sync(kB);
  world.sync(kC);
  set_item_text(world, kC, "X by A", "notes", "note by C");
  world.sync(kC);
  purge_item(world, kB, id);
  world.sync(kB);
  set_item_text(world, kC, "X by A", "notes", "second note by C");
  world.sync(kC);
  world.sync(kA);
  world.sync(kB);
}

// A and C star X alike, and A's merge meets the two stars as one value. C
// restores the version before its star, over the star it delivered, and
// delivers that over A's. B, which saw none of it, stars X; its journal
// cannot tell, and its user keeps B's star against C's restore, and later
// unstars X. A's star went with C's restore: B's user took away the only
// star left.
void star_met_alike_restored_away_then_answered_back(World& world) {
  mark_favorite(world, kC, "X");
  world.sync(kC);
  mark_favorite(world, kA, "X");
  world.sync(kA);
  restore_last_version(world, kC, world.item_named(kC, "X"));
  world.sync(kC);
  mark_favorite(world, kB, "X");
  world.sync(kB);
  mark_favorite(world, kB, "X", false);
  for (const std::size_t device : {kB, kA, kC}) world.sync(device);
}

// C stars X and delivers, and A and B take it; C unstars X and delivers.
// A, which has not heard of that, unstars X too, saves and loses its disk.
// B takes C's unstarring and its user stars X again. A, starting again from
// the store's file, holds C's unstarring as one with its own; it merges its
// lost file, whose missing star reads alike, and delivers. B's user starred X
// after every unstarring it could know of, and no text after tells A's from
// C's: B's star stands.
void own_lost_unstar_met_alike_after_another_starred_again(World& world) {
  mark_favorite(world, kC, "X");
  world.sync(kC);
  world.sync(kA);
  world.sync(kB);
  mark_favorite(world, kC, "X", false);
  world.sync(kC);
  mark_favorite(world, kA, "X", false);
  const SecureString copy = saved_and_lost(world, kA);
  world.sync(kB);
  mark_favorite(world, kB, "X");
  world.merge_copy(kA, copy);
  world.sync(kA);
  world.sync(kB);
}

}  // namespace

const std::vector<FixedCase>& alike_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a rename made alike on a device that met its taking back first", 3, two_logins,
       made_alike_after_taken_back},
      {"fixed case: a rename made alike on two devices, taken back on a third", 3, two_logins,
       made_alike_twice_and_taken_back},
      {"fixed case: a second copy older than a merge not yet delivered", 3, two_logins, copy_older_than_a_merge},
      {"fixed case: a rename taken back to a name a user's answer dropped", 3, two_logins,
       taken_back_to_a_name_answered_against},
      {"fixed case: a star taken away by the user who starred on a disk since lost", 3, two_logins,
       own_star_taken_away_after_a_lost_disk},
      {"fixed case: an edit let go with a purge, the item brought back from a third device", 3, start_with_note,
       edit_let_go_with_a_purge},
      {"fixed case: a rename taken back and made again, against another device's", 3, two_logins, rename_made_again},
      {"fixed case: a star from a lost disk's copy met alike with a delivered star, which its user takes away", 3,
       two_logins, star_joined_a_delivered_star_then_taken_away},
      {"fixed case: a name restored away on a device that keeps its item against a purge", 3, two_logins,
       restored_name_then_kept_against_a_purge},
      {"fixed case: a star met alike, restored away on one device, then kept by another's answer and taken away", 3,
       two_logins, star_met_alike_restored_away_then_answered_back},
      {"fixed case: an unstar on a lost disk, met alike by its own device after another starred again", 3, two_logins,
       own_lost_unstar_met_alike_after_another_starred_again},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
