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
// Values that cannot tell which side changed them, and files added on both
// sides (fixed_cases_answers.cpp).
const std::vector<FixedCase>& answer_fixed_cases();

}  // namespace tolvane::sync_simulation
