#pragma once
// The one interface every service draws random bytes through. A service takes
// its source from the request (ServiceContext) instead of reading the
// operating system's itself, so a test can hand in one that repeats or fails.

#include <cstdint>
#include <optional>
#include <span>

#include "support/secure_memory.hpp"

namespace tolvane {

class RandomSource {
 public:
  // Fills `out`; false when the source fails (and `out` then holds nothing to use).
  [[nodiscard]] virtual bool fill(std::span<std::uint8_t> out) noexcept = 0;

 protected:
  RandomSource() = default;
  RandomSource(const RandomSource&) = default;
  RandomSource& operator=(const RandomSource&) = default;
  ~RandomSource() = default;
};

// The operating system's random source (random_fill).
RandomSource& system_random_source() noexcept;

// Unsigned 32-bit numbers from `source`: all of `out` in one fill, four bytes
// each read little-endian; false when the source fails.
[[nodiscard]] bool fill_words(RandomSource& source, std::span<std::uint32_t> out) noexcept;

// A new random version-4 identifier drawn from `source`: 36 lower-case
// hexadecimal digits and hyphens; nothing when the source fails.
std::optional<SecureString> draw_uuid_v4_text(RandomSource& source);

}  // namespace tolvane
