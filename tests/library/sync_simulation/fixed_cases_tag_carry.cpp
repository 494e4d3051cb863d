// A tag's metadata carried across a rename: where a merge carries a value,
// and a second copy read under the names the session gives its tags.
#include "fixed_cases.hpp"

namespace tolvane::sync_simulation {
namespace {

void start_with_tag(Library& library, std::string_view handle) {
  library.call("tag.create", in_session(handle).text("tag", "travel"));
}

void rename_tag(World& world, std::size_t index, std::string_view from, std::string_view to) {
  world.change(index, "tag.rename", [&](std::string_view handle) {
    world.library().call("tag.rename", in_session(handle).text("oldTag", from).text("newTag", to));
  });
}

// Device `index`'s user sets the tag's icon, or takes it away (`icon` empty).
void set_icon(World& world, std::size_t index, std::string_view tag, std::string_view icon) {
  world.change(index, "tag.updateMetadata", [&](std::string_view handle) {
    world.library().call("tag.updateMetadata", in_session(handle).text("tag", tag).text("icon", icon));
  });
}

// A gives the tag an icon and writes the store; C takes it, creates a tag of
// its own and saves its file, a second copy to come. B takes the icon away
// and renames the tag; A takes the rename and gives the tag another icon, or
// creates a tag of its own. C's file reaches A: its icon reads under the new
// name, a value A's user made under the old one, and, when A's user keeps
// it, the answer's under the new name.
void copy_icon_read_under_a_later_name(World& world, bool icon_on_both) {
  set_icon(world, kA, "travel", "plane");
  for (const std::size_t device : {kA, kC, kB}) world.sync(device);
  world.change(kC, "tag.create", [&](std::string_view handle) {
    world.library().call("tag.create", in_session(handle).text("tag", "bills"));
  });
  world.save_locally(kC);
  const SecureString copy = world.device(kC).disk.file.clone();
  set_icon(world, kB, "travel", "");
  rename_tag(world, kB, "travel", "trips");
  world.sync(kB);
  world.sync(kA);
  if (icon_on_both) {
    set_icon(world, kA, "trips", "boat");
  } else {
    world.change(kA, "tag.create", [&](std::string_view handle) {
      world.library().call("tag.create", in_session(handle).text("tag", "food"));
    });
  }
  world.merge_copy(kA, copy);
  for (const std::size_t device : {kB, kA, kC, kB}) world.sync(device);
}

void copy_icon_against_another(World& world) { copy_icon_read_under_a_later_name(world, true); }
void copy_icon_kept(World& world) { copy_icon_read_under_a_later_name(world, false); }

}  // namespace

const std::vector<FixedCase>& tag_carry_fixed_cases() {
  static const std::vector<FixedCase> cases{
      {"fixed case: a second copy's icon, taken away since, read under the tag's later name against another", 3,
       start_with_tag, copy_icon_against_another},
      {"fixed case: a second copy's icon, taken away since, kept under the tag's later name", 3, start_with_tag,
       copy_icon_kept},
  };
  return cases;
}

}  // namespace tolvane::sync_simulation
