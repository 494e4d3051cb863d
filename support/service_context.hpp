#pragma once
// What every service is handed besides the vault document and its typed
// arguments: the request's one clock reading and the random source. A service
// reads neither the clock nor the operating system's random source itself, so
// one request sees one instant and a test can hand in its own.

#include <cstdint>
#include <span>

#include "support/random.hpp"
#include "support/time.hpp"

namespace tolvane {

class RandomSource {
 public:
  using Fill = bool (*)(std::span<std::uint8_t> out) noexcept;
  constexpr RandomSource() noexcept = default;
  explicit constexpr RandomSource(Fill source) noexcept : fill_(source) {}

  // Fills `out`; false when the source fails (nothing partial is kept).
  [[nodiscard]] bool fill(std::span<std::uint8_t> out) const noexcept { return fill_(out); }

 private:
  Fill fill_ = random_fill;
};

struct ServiceContext {
  UtcDateTime now;
  RandomSource random;
};

}  // namespace tolvane
