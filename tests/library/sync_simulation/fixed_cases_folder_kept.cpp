// The smallest runs in which a folder kept against its deletion, or brought
// back, meets an item that a user's own change or answer had already placed:
// the item stays where that change put it, and the items the deletion took
// out go back.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {
namespace {

void move_out_of_every_folder(World& world, std::size_t index, const std::string& item) {
  world.change(index, "folder.moveItems", [&](std::string_view handle) {
    world.library().call("folder.moveItems", in_session(handle).value("itemIds", one_id(item)));
  });
}

// X is in F. C deletes F, which takes X out, and delivers; B takes that and
// renames X. A renames F and moves X out of every folder; its user keeps F
// against the deletion, and X stays where A's user put it. B then meets F
// brought back: its own X still tells of the deletion, as B's base does, and
// stays out of F.
void brought_back_over_a_move(World& world) {
  const std::string folder = world.folder_named(kA, "F");
  const std::string item = world.item_named(kA, "X");
  delete_folder(world, kC, folder);
  world.sync(kC);
  world.sync(kB);
  rename_item(world, kB, "X", "X by B");
  rename_folder(world, kA, folder);
  move_out_of_every_folder(world, kA, item);
  for (const std::size_t device : {kA, kB, kC, kA}) world.sync(device);
}

}  // namespace

const std::vector<FixedCase>& folder_kept_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a folder brought back to a device whose base told of its deletion, the item moved out since", 3,
       start_filed_in_f, brought_back_over_a_move},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
