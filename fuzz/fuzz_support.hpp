#pragma once
// What the item fuzz targets share: a failed property stops the run, and a
// random source that repeats (1, 2, 3, ... byte by byte), so that a crash
// found once replays from its input alone.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "items/item_request.hpp"

namespace tolvane::fuzz {

inline void check(bool condition) {
  if (!condition) std::abort();
}

class CountingRandom final : public items::RandomSource {
 public:
  bool fill(std::span<std::uint8_t> out) noexcept override {
    for (auto& b : out) b = static_cast<std::uint8_t>(++counter_);
    return true;
  }

 private:
  std::uint32_t counter_ = 0;
};

}  // namespace tolvane::fuzz
