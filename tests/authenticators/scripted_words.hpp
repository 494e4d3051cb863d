#pragma once
// A random-word source that hands out a fixed script and records the size of
// each read.

#include <cstdint>
#include <span>
#include <vector>

#include "authenticators/uniform_choice.hpp"

namespace tolvane::authenticators::test {

class ScriptedWords final : public RandomWords {
 public:
  explicit ScriptedWords(std::vector<std::uint32_t> words) : words_(std::move(words)) {}
  bool draw(std::span<std::uint32_t> out) override {
    if (out.size() > words_.size() - next_) return false;
    for (std::uint32_t& word : out) word = words_[next_++];
    reads.push_back(out.size());
    return true;
  }
  bool used_up() const { return next_ == words_.size(); }
  std::vector<std::size_t> reads;

 private:
  std::vector<std::uint32_t> words_;
  std::size_t next_ = 0;
};

}  // namespace tolvane::authenticators::test
