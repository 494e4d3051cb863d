#pragma once
// What every service is handed besides the vault document and its typed
// arguments: the request's one clock reading and its random source. A service
// reads neither the clock nor the operating system's random source itself, so
// one request sees one instant (every time it writes comes from that reading)
// and a test can hand in both.

#include "support/random_source.hpp"
#include "support/time.hpp"

namespace tolvane {

struct ServiceContext {
  UtcDateTime now;
  RandomSource& random;
};

}  // namespace tolvane
