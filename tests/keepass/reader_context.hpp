#pragma once
// What the KeePass reader's tests, benchmarks and fuzz targets open files
// with: a fixed clock reading, so the times a version-1 file's groups and
// entries are given are known, and the system's random source.

#include "support/random_source.hpp"
#include "support/service_context.hpp"
#include "support/time.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace tolvane::keepass::test {

// 2026-01-01T00:00:00.250Z: not a whole second, so the floor to whole seconds
// shows.
inline constexpr UtcDateTime kReaderNow{1'767'225'600'250};

inline ServiceContext reader_context() { return ServiceContext{kReaderNow, system_random_source(), kNoReopeningBound}; }

}  // namespace tolvane::keepass::test
