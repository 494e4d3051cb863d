#pragma once
// A random source for the tests that make the k-th draw of an operation fail:
// it draws from the operating system's source, counts every draw, and fails
// from a chosen draw on. Run the operation once to learn how many draws it
// makes, then once for each k up to that count.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Fails from draw k on like FailingRandom, and keeps a copy of every 32-byte
// draw it hands out (keys, scalars, salts, tokens) in storage of its own, so
// that a test can look for them in released memory.
class RecordingRandom final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> out) noexcept override {
    ++draws_;
    if (draws_ >= fail_from_ || !system_random_source().fill(out)) return false;
    if (out.size() == 32 && kept_ < keys_.size()) std::memcpy(keys_[kept_++].data(), out.data(), 32);
    return true;
  }
  void fail_from(std::size_t k) noexcept { fail_from_ = k; }
  std::size_t draws() const noexcept { return draws_; }
  std::span<const std::array<std::uint8_t, 32>> keys() const noexcept { return {keys_.data(), kept_}; }

 private:
  std::size_t draws_ = 0;
  std::size_t fail_from_ = SIZE_MAX;
  std::array<std::array<std::uint8_t, 32>, 64> keys_{};
  std::size_t kept_ = 0;
};

}  // namespace tolvane::testing
