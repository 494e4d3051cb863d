// Runs in which one record changes on a device while another device is down,
// offline or merging a second copy.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {
namespace {

// C stars X, saves and loses its disk; the saved file turns up as a second
// copy. B stars X as well, delivers, and merges C's copy: the two stars are
// one value from there on. A unstars X: no device holds the star after.
void copy_alike_then_changed(World& world) {
  mark_favorite(world, kC, "X");
  world.save_locally(kC);
  const SecureString copy = world.device(kC).disk.file.clone();
  world.lose_disk(kC);
  mark_favorite(world, kB, "X");
  world.sync(kB);
  world.merge_copy(kB, copy);
  world.sync(kA);
  mark_favorite(world, kA, "X", false);
  for (const std::size_t device : {kA, kB, kC, kA}) world.sync(device);
}

// A hides X's passkey; B, offline meanwhile, takes the relying party's new
// user details for it. The passkey is B's with A's state on top, written by
// passkey.lifecycleSetState, and nobody is asked.
void passkey_state_against_details(World& world) {
  hide_passkey(world, kA, "X");
  take_new_user_details(world, kB);
  for (const std::size_t device : {kA, kB, kA}) world.sync(device);
  if (world.tally().questions != 0 || world.tally().unwritable_questions != 0)
    throw Fault("a user was asked about a passkey's state against its user details");
}

void work_and_two_logins(Library& library, std::string_view handle) {
  library.call("folder.create", in_session(handle).text("name", "Work"));
  two_logins(library, handle);
}

// C renames X and saves on its own disk; its file turns up at A as a second
// copy. B deletes Work and delivers. A renames Work and X, and merges the
// copy: the exchange first asks about Work against its deletion, the copy's
// merge then about X. A's user keeps Work, an answer about the store's
// file, whatever the copy's merge asks after it in the same step.
void kept_against_a_deletion_then_a_copy(World& world) {
  rename_item(world, kC, "X", "X by C");
  world.save_locally(kC);
  const SecureString copy = world.device(kC).disk.file.clone();
  const std::string work = world.folder_named(kB, "Work");
  world.change(kB, "folder.delete", [&](std::string_view handle) {
    world.library().call("folder.delete", in_session(handle).text("folderId", work));
  });
  world.sync(kB);
  world.change(kA, "folder.update", [&](std::string_view handle) {
    world.library().call("folder.update", in_session(handle).text("folderId", work).text("name", "Projects"));
  });
  rename_item(world, kA, "X", "X by A");
  world.merge_copy(kA, copy);
  for (const std::size_t device : {kB, kC, kA}) world.sync(device);
}

}  // namespace

const std::vector<FixedCase>& schedule_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a value met alike in a second copy's merge, then changed", 3, two_logins, copy_alike_then_changed},
      {"fixed case: a passkey's state on one device, its user details on the other", 2, start_with_passkey,
       passkey_state_against_details},
      {"fixed case: a folder kept against its deletion in the exchange before a second copy's merge", 3,
       work_and_two_logins, kept_against_a_deletion_then_a_copy},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
