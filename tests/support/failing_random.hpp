#pragma once
// A random source for the tests that make the k-th draw of an operation fail:
// it draws from the operating system's source, counts every draw, and fails
// from a chosen draw on. Run the operation once to learn how many draws it
// makes, then once for each k up to that count.

#include <cstddef>
#include <cstdint>
#include <span>

#include "support/random_source.hpp"

namespace tolvane::testing {

class FailingRandom final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> out) noexcept override {
    ++draws_;
    if (draws_ >= fail_from_) return false;
    return system_random_source().fill(out);
  }
  // Draw `k` (counting from 1) and every later draw fail; 1 fails them all.
  void fail_from(std::size_t k) noexcept { fail_from_ = k; }
  void never_fail() noexcept { fail_from_ = SIZE_MAX; }
  // The draws so far, failed ones included.
  std::size_t draws() const noexcept { return draws_; }
  void reset_draws() noexcept { draws_ = 0; }

 private:
  std::size_t draws_ = 0;
  std::size_t fail_from_ = SIZE_MAX;
};

}  // namespace tolvane::testing
