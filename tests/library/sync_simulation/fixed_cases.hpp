#pragma once
// Two runs written out, each a way the earlier advice lost an edit.

#include <string>
#include <vector>

#include "world.hpp"

namespace tolvane::sync_simulation {

struct FixedCase {
  std::string name;
  int devices = 0;
  World::Start start;
  void (*play)(World& world);
};

const std::vector<FixedCase>& fixed_cases();
// Two devices changing one record, or the folder tree (fixed_cases_members.cpp).
const std::vector<FixedCase>& member_fixed_cases();
// Users who answer otherwise than by the later change (fixed_cases_users.cpp).
const std::vector<FixedCase>& user_fixed_cases();

// Shared by the fixed cases: a start with the logins X and Y, and a rename
// of an item by the user of a device.
void two_logins(Library& library, std::string_view handle);
void rename_item(World& world, std::size_t index, std::string_view from, std::string_view to);

}  // namespace tolvane::sync_simulation
