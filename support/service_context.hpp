#pragma once
// What every service is handed besides the vault document and its typed
// arguments: the request's one clock reading, its random source and its
// reopening bound. A service reads neither the clock nor the operating
// system's random source itself, so one request sees one instant (every time
// it writes comes from that reading) and a test can hand in both.

#include <cstddef>

#include "support/random_source.hpp"
#include "support/time.hpp"

namespace tolvane {

struct ServiceContext {
  UtcDateTime now;
  RandomSource& random;
  // The largest escaped length of a vault file's text the request may hand
  // out, which the request interface sets for every request. A context made
  // without it (for the services that hand out no file) lets no file out.
  std::size_t reopening_bound = 0;
};

}  // namespace tolvane
