// The smallest runs in which an item a folder kept against its deletion put
// back into it is changed again, on the device that put it back or on one
// that took it from there: the later change is made over the put-back.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {
namespace {

// X is in F. C deletes F, which takes X out, and delivers. A renames F, and
// its user keeps F against the deletion: X goes back into F, and A delivers.
// B takes that, purges X and delivers. C, which never saw X back in F,
// renames X, and its user keeps X, as C holds it, against the purge: X
// comes back out of every folder, and the put-back goes with the purge.
void put_back_then_purged_then_kept(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kB, "X");
  delete_folder(world, kC, folder);
  world.sync(kC);
  rename_folder(world, kA, folder);
  world.sync(kA);
  world.sync(kB);
  purge_item(world, kB, item);
  world.sync(kB);
  rename_item(world, kC, "X", "X by C");
  for (const std::size_t device : {kC, kA, kB, kC}) world.sync(device);
}

// X is in F. A deletes F, which takes X out, and delivers; then A restores
// the version of X in F, a folder it no longer has. B renames F, and its
// merge asks its user, who keeps F against the deletion; B's host dies
// before writing. Meanwhile C delivers an edit of its own, and A's merge
// with that, which lacks F, takes X out of it again: the answer B's user
// gave puts X back all the same. B starts again, and its merge puts X back
// into F and delivers. C takes that, deletes F, which takes X out, and
// delivers: X is in no folder, where C's user put it.
void put_back_then_deleted_again(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kA, "X");
  delete_folder(world, kA, folder);
  world.sync(kA);
  restore_last_version(world, kA, item);
  rename_folder(world, kB, folder);
  world.save_locally(kB);
  world.arm_crash(kB, CrashPoint::after_resolve, [&world] {
    exclude_hosts(world, kC, {"c.example"});
    world.sync(kC);
    world.sync(kA);
  });
  world.sync(kB);
  world.sync(kC);
  delete_folder(world, kC, folder);
  world.sync(kC);
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
}

}  // namespace

const std::vector<FixedCase>& folder_put_back_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: an item put back into its folder kept against its deletion, then purged and kept against that", 3,
       start_filed_in_f, put_back_then_purged_then_kept},
      {"fixed case: an item put back by an answer that a merge lacking the folder had yet to meet, then its "
       "folder deleted",
       3, start_filed_in_f, put_back_then_deleted_again},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
