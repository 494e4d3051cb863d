// A tag that reached the store only in another device's merge of a second
// copy, given an icon on the device that made it while a third renames it:
// the icon-setting device's base lists the tag nowhere, so its merge meets
// the rename as two tags new to the base, and the icon stays under the name
// it was set under.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {
namespace {

// A puts the new tag "trips" on X and saves its file, which reaches B as a
// second copy; A, still holding the store's first file as its base, gives
// the tag an icon. B delivers the copy's tag; C takes it and renames it
// "tours". A then meets the rename.
void icon_on_a_tag_its_base_lists_nowhere(World& world) {
  tag_item(world, kA, world.item_named(kA, "X"), "trips", true);
  world.save_locally(kA);
  const SecureString copy = world.device(kA).disk.file.clone();
  world.change(kA, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", "trips").text("icon", "plane"));
  });
  world.merge_copy(kB, copy);
  world.sync(kC);
  world.change(kC, "tag.rename", [&](std::string_view handle) {
    world.library().call("tag.rename", in_session(handle).text("oldTag", "trips").text("newTag", "tours"));
  });
  for (const std::size_t device : {kC, kA, kB, kC, kA}) world.sync(device);
}

}  // namespace

const std::vector<FixedCase>& tag_unbased_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a tag's icon set on a device whose base lists the tag nowhere, while another renames it", 3,
       two_logins, icon_on_a_tag_its_base_lists_nowhere},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
