// Runs in which the user answers a question with the earlier change: the
// answer stands, and no later merge undoes it.
#include "fixed_cases.hpp"
#include "support/json/json_reader.hpp"

namespace tolvane::sync_simulation {
namespace {

constexpr std::size_t kD = 3;

// A renames X twice, exchanging each time; C takes the first rename, B the
// second. B meets the store's first file as a second copy, and its user
// keeps the copy's name of X. Answered with the copy's revision of X, the
// merge would put it back into the store's file, and C's, made over it,
// would take its place unasked when C merges its rename of Y.
void copy_answered_earlier(World& world) {
  world.set_user(UserKind::earlier);
  const SecureString first = world.store_file().clone();
  rename_item(world, kA, "X", "X1");
  world.sync(kA);
  world.sync(kC);
  rename_item(world, kA, "X1", "X2");
  world.sync(kA);
  world.sync(kB);
  world.merge_copy(kB, first);
  rename_item(world, kC, "Y", "Y by C");
  world.sync(kC);
  for (const std::size_t device : {kA, kB, kC}) world.sync(device);
}

// D, B and C rename X, in that order; B delivers. D's user keeps D's name
// against B's, C's user B's against C's; D delivers first, and C meets D's
// answer with its own undelivered. C's answer came later: its merge must not
// take D's name as the store's change.
void answers_crossed(World& world) {
  world.set_user(UserKind::earlier);
  world.keep_no_refused_writes();
  rename_item(world, kD, "X", "X by D");
  rename_item(world, kB, "X", "X by B");
  rename_item(world, kC, "X", "X by C");
  world.sync(kB);
  world.exchange(kD);
  world.exchange(kC);
  world.deliver_pending(kD);
  world.deliver_pending(kC);
  for (const std::size_t device : {kA, kB, kC, kD}) world.sync(device);
}

}  // namespace

const std::vector<FixedCase>& user_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a second copy's older value kept by the user", 3, two_logins, copy_answered_earlier},
      {"fixed case: two answers about one record, the later one delivered last", 4, two_logins, answers_crossed},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
