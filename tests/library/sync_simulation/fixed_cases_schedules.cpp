// Runs in which one record changes on a device while another device is down,
// offline or merging a second copy.
#include "fixed_cases.hpp"
#include "support/json/json_reader.hpp"

namespace tolvane::sync_simulation {
namespace {

void star(World& world, std::size_t device, bool favorite) {
  const std::string id = world.item_named(device, "X");
  world.change(device, "item.setFavorite", [&](std::string_view handle) {
    world.library().call("item.setFavorite",
                         in_session(handle).value("itemIds", one_id(id)).value("favorite", JsonValue(favorite)));
  });
}

// C stars X, saves and loses its disk; the saved file turns up as a second
// copy. B stars X as well, delivers, and merges C's copy: the two stars are
// one value from there on. A unstars X: no device holds the star after.
void copy_alike_then_changed(World& world) {
  star(world, kC, true);
  world.save_locally(kC);
  const SecureString copy = world.device(kC).disk.file.clone();
  world.lose_disk(kC);
  star(world, kB, true);
  world.sync(kB);
  world.merge_copy(kB, copy);
  world.sync(kA);
  star(world, kA, false);
  for (const std::size_t device : {kA, kB, kC, kA}) world.sync(device);
}

// A hides X's passkey; B, offline meanwhile, takes the relying party's new
// user details for it. The passkey is B's with A's state on top, written by
// passkey.lifecycleSetState, and nobody is asked.
void passkey_state_against_details(World& world) {
  hide_passkey(world, kA, "X");
  world.change(kB, "passkey.signalCurrentUserDetails", [&](std::string_view handle) {
    world.library().call("passkey.signalCurrentUserDetails", in_session(handle)
                                                                 .text("rpId", "example.com")
                                                                 .text("userHandle", "dXNlci14")
                                                                 .text("username", "y@example.com")
                                                                 .text("userDisplayName", "Y"));
  });
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
  if (world.tally().questions != 0 || world.tally().unwritable_questions != 0)
    throw Fault("a user was asked about a passkey's state against its user details");
}

}  // namespace

const std::vector<FixedCase>& schedule_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a value met alike in a second copy's merge, then changed", 3, two_logins, copy_alike_then_changed},
      {"fixed case: a passkey's state on one device, its user details on the other", 2, start_with_passkey,
       passkey_state_against_details},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
