#pragma once
// What the item fuzz targets share: a failed property stops the run, and a
// random source that repeats, so that a crash found once replays from its
// input alone.

#include <cstdlib>

#include "tests/items/counting_random.hpp"

namespace tolvane::fuzz {

inline void check(bool condition) {
  if (!condition) std::abort();
}

using items::testing::CountingRandom;

}  // namespace tolvane::fuzz
