#pragma once
// The random source the library draws from: every request's (its
// ServiceContext) and the handles' and tokens'. It is the operating system's;
// in the test build it fails, as that source would, while the test seam says
// the source is broken on the calling thread.

#include "support/random_source.hpp"

namespace tolvane::platform {

RandomSource& library_random_source() noexcept;

}  // namespace tolvane::platform
