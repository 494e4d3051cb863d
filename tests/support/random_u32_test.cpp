// 32-bit words from the OS source through fill_words: one fill gives them all,
// each an unbiased 32-bit number.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "support/random_source.hpp"

namespace tolvane {
namespace {

TEST(RandomU32, EveryBitIsUsed) {
  // Over 4096 words every bit position is set in about half of them; a word
  // filled from fewer than four bytes would leave its high bits at zero.
  std::vector<std::uint32_t> words(4096);
  ASSERT_TRUE(fill_words(system_random_source(), words));
  std::array<int, 32> ones{};
  for (const std::uint32_t w : words) {
    for (std::size_t bit = 0; bit < 32; ++bit) ones[bit] += static_cast<int>((w >> bit) & 1u);
  }
  // Binomial(4096, 1/2) has a standard deviation of 32; 7 of them is far below 1e-9.
  for (std::size_t bit = 0; bit < 32; ++bit) {
    EXPECT_NEAR(ones[bit], 2048, 224) << "bit " << bit;
  }
}

TEST(RandomU32, SingleDrawsDiffer) {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
  for (std::uint32_t* word : {&a, &b, &c}) ASSERT_TRUE(fill_words(system_random_source(), {word, 1}));
  EXPECT_FALSE(a == b && b == c);
}

}  // namespace
}  // namespace tolvane
