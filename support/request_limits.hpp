#pragma once
// The size limits of one request: the request interface refuses what passes
// them, and derives from them the largest vault file it hands out, so that
// the request carrying it back stays within them (the reopening bound).

#include <cstddef>

namespace tolvane {

// Requests are 1 to 100,663,296 bytes (96 MiB).
inline constexpr std::size_t kMaxRequestBytes = 100'663'296;
// A request identifier is 1 to 128 bytes.
inline constexpr std::size_t kMaxRequestIdBytes = 128;

}  // namespace tolvane
