#pragma once
// What every service is handed besides the vault document and its typed
// arguments: the request's one clock reading, its random source and its
// reopening bound. A service reads neither the clock nor the operating
// system's random source itself, so one request sees one instant (every time
// it writes comes from that reading) and a test can hand in both.

#include "support/random_source.hpp"
#include "support/reopening_bound.hpp"
#include "support/time.hpp"

namespace tolvane {

struct ServiceContext {
  UtcDateTime now;
  RandomSource& random;
  // The largest escaped length of a vault file's text the request may hand
  // out. It has no default: the request interface sets the library's bound
  // for every request, and a test or benchmark names the one it holds.
  ReopeningBound reopening_bound;
};

}  // namespace tolvane
