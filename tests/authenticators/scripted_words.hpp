#pragma once
// A random source that hands out a fixed script of 32-bit words, each as its
// four little-endian bytes (as fill_words reads them back), and records how
// many words each fill took.

#include <cstdint>
#include <span>
#include <vector>

#include "support/random_source.hpp"

namespace tolvane::authenticators::test {

class ScriptedWords final : public RandomSource {
 public:
  explicit ScriptedWords(std::vector<std::uint32_t> words) : words_(std::move(words)) {}
  bool fill(std::span<std::uint8_t> out) noexcept override {
    const std::size_t count = out.size() / 4;
    if (out.size() % 4 != 0 || count > words_.size() - next_) return false;
    for (std::size_t i = 0; i < out.size(); i += 4) {
      const std::uint32_t word = words_[next_++];
      for (std::size_t k = 0; k < 4; ++k) out[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    reads.push_back(count);
    return true;
  }
  bool used_up() const { return next_ == words_.size(); }
  std::vector<std::size_t> reads;

 private:
  std::vector<std::uint32_t> words_;
  std::size_t next_ = 0;
};

}  // namespace tolvane::authenticators::test
