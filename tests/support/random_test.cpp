/*
 * Draws from the random helpers and checks that separate draws differ, that bounded numbers stay
 * in range and spread evenly, and that UUIDs have the required form.
 */
#include "support/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <set>

namespace tolvane {
namespace {

TEST(Random, BytesDifferBetweenDraws) {
  auto a = random_bytes(32);
  auto b = random_bytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST(Random, BelowStaysInRangeAndCoversIt) {
  // A bound of zero leaves no possible value, so the call gives none.
  EXPECT_FALSE(random_below(0));
  std::array<int, 7> seen{};
  for (int i = 0; i < 7000; ++i) {
    auto v = random_below(7);
    ASSERT_TRUE(v);
    ASSERT_LT(*v, 7u);
    ++seen[*v];
  }
  // Each bucket expects 1000; a bias or a missing value would show far outside this.
  for (int count : seen) EXPECT_GT(count, 800);
  EXPECT_EQ(*random_below(1), 0u);
  EXPECT_TRUE(random_below(UINT64_MAX));
}

TEST(Random, UuidIsVersion4Variant1) {
  // The fixed 4 is the version digit; 8, 9, a or b carries the variant bits 10.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto u = random_uuid_v4();
    ASSERT_TRUE(u);
    EXPECT_TRUE(std::regex_match(*u, form)) << *u;
    seen.insert(*u);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace tolvane
