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
  for (const std::string_view operation : {"item.trash", "item.purge"}) {
    world.change(kB, operation, [&](std::string_view handle) {
      world.library().call(operation, in_session(handle).value("itemIds", one_id(item)));
    });
  }
  world.sync(kB);
  rename_item(world, kC, "X", "X by C");
  for (const std::size_t device : {kC, kA, kB, kC}) world.sync(device);
}

}  // namespace

const std::vector<FixedCase>& folder_put_back_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: an item put back into its folder kept against its deletion, then purged and kept against that", 3,
       start_filed_in_f, put_back_then_purged_then_kept},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
