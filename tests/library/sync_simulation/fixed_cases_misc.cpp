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

}  // namespace

const std::vector<FixedCase>& misc_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: an exclusion taken back while its device is down after the store took it", 2, two_logins,
       exclusion_taken_back_while_down},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
