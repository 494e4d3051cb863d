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

}  // namespace

const std::vector<FixedCase>& alike_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a rename made alike on a device that met its taking back first", 3, two_logins,
       made_alike_after_taken_back},
      {"fixed case: a rename made alike on two devices, taken back on a third", 3, two_logins,
       made_alike_twice_and_taken_back},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
