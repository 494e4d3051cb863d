#pragma once
// "No bound": the reopening bound for the tests, benchmarks and fuzz targets
// whose vault files stay far from any bound, or that hand out no file at all.
// It refuses no file. The tests of the bound name their own instead. The
// library never holds it: every request gets the bound its interface derives
// (platform/reopening_bound.hpp), and the library cannot include this file.

#include <limits>

#include "support/reopening_bound.hpp"

namespace tolvane {

inline constexpr ReopeningBound kNoReopeningBound{std::numeric_limits<std::size_t>::max()};

}  // namespace tolvane
