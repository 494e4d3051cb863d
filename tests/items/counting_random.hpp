#pragma once
// A random source that repeats, for the item tests, fuzz targets and
// benchmarks: a run replays from its input alone.

#include <cstddef>
#include <cstdint>
#include <span>

#include "support/random_source.hpp"

namespace tolvane::items::testing {

// Every byte of draw n is n (so draws differ and identifiers are predictable);
// it can be told to fail from a given draw on.
class CountingRandom final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> out) noexcept override {
    if (draws_ >= fail_from_) return false;
    ++draws_;
    for (auto& b : out) b = static_cast<std::uint8_t>(draws_);
    return true;
  }
  void fail_from(std::size_t draw) noexcept { fail_from_ = draw; }
  std::size_t draws() const noexcept { return draws_; }

 private:
  std::size_t draws_ = 0;
  std::size_t fail_from_ = SIZE_MAX;
};

}  // namespace tolvane::items::testing
