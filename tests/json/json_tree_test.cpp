/*
 * Checks the tree built by parse_json_tree and the JsonNode handles that read it, starting from
 * root(). The tree keeps members as they stand in the text, repeats included; a lookup by name
 * reports such repeats, and to_value is the step that reduces them to the last one. The number
 * accessors answer with an empty optional when the kind or the range does not fit.
 */
#include "support/json/json_tree.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "json_test_util.hpp"

namespace tolvane {
namespace {

TEST(JsonTree, KeepsMembersInTextOrderWithRepeats) {
  auto tree = parse_json_tree(R"({"z":1,"a":"x\ny","z":[true,null,-2,0.5],"":{}})");
  ASSERT_TRUE(tree.ok());
  const JsonNode root = tree->root();
  ASSERT_TRUE(root.is_object());
  ASSERT_EQ(root.size(), 4U);
  EXPECT_EQ(root.member_name(0), "z");
  EXPECT_EQ(root.member_name(1), "a");
  EXPECT_EQ(root.member_name(2), "z");
  EXPECT_EQ(root.member_name(3), "");
  EXPECT_EQ(root.member_value(1).string(), "x\ny");
  const JsonNode list = root.member_value(2);
  ASSERT_EQ(list.size(), 4U);
  EXPECT_EQ(list.element(0).boolean(), true);
  EXPECT_TRUE(list.element(1).is_null());
  EXPECT_EQ(list.element(2).signed_integer(), -2);
  EXPECT_EQ(list.element(3).floating(), 0.5);
  // Index 4 is one past the end; the answer is an invalid node that can be tested, not a failure.
  EXPECT_FALSE(list.element(4).valid());
  EXPECT_TRUE(root.member_value(3).is_object());
  EXPECT_EQ(root.member_value(3).size(), 0U);
}

TEST(JsonTree, MemberLookupReportsAbsentOnceRepeated) {
  auto tree = parse_json_tree(R"({"once":1,"twice":2,"twice":3,"nested":{"twice":1}})");
  ASSERT_TRUE(tree.ok());
  const JsonNode root = tree->root();
  EXPECT_EQ(root.member("absent").count, JsonMemberCount::Absent);
  EXPECT_FALSE(root.member("absent").value.valid());
  const JsonMember once = root.member("once");
  EXPECT_EQ(once.count, JsonMemberCount::Once);
  EXPECT_EQ(once.value.unsigned_integer(), 1U);
  EXPECT_EQ(root.member("twice").count, JsonMemberCount::Repeated);
  // Only direct members are counted: the `twice` inside `nested` is separate from the two at the
  // root.
  EXPECT_EQ(root.member("nested").value.member("twice").count, JsonMemberCount::Once);
  // Lookups on other kinds find nothing.
  EXPECT_EQ(once.value.member("x").count, JsonMemberCount::Absent);
}

TEST(JsonTree, IntegerAccessorsRefuseFloatsAndOtherWidths) {
  // 9223372036854775808 is one above INT64_MAX, so only the unsigned accessor takes it; with a
  // minus sign it is INT64_MIN, which only the signed one takes.
  auto tree = parse_json_tree(
      R"([255,256,-1,-0,1.0,1e0,"1",18446744073709551615,9223372036854775807,9223372036854775808,-9223372036854775808,true])");
  ASSERT_TRUE(tree.ok());
  const JsonNode a = tree->root();
  const struct {
    std::size_t index;
    // Expected from unsigned_integer(255). The limit is inclusive: 255 passes and 256 gives
    // nothing.
    std::optional<std::uint64_t> u8;
    std::optional<std::uint64_t> u64;
    std::optional<std::int64_t> i64;
  } cases[] = {
      {0, 255, 255, 255},
      {1, std::nullopt, 256, 256},
      {2, std::nullopt, std::nullopt, -1},
      {3, std::nullopt, std::nullopt, std::nullopt},  // -0 is a float
      {4, std::nullopt, std::nullopt, std::nullopt},
      {5, std::nullopt, std::nullopt, std::nullopt},
      {6, std::nullopt, std::nullopt, std::nullopt},
      {7, std::nullopt, UINT64_MAX, std::nullopt},
      {8, std::nullopt, INT64_MAX, INT64_MAX},
      {9, std::nullopt, 9223372036854775808ULL, std::nullopt},
      {10, std::nullopt, std::nullopt, INT64_MIN},
      {11, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const JsonNode n = a.element(c.index);
    EXPECT_EQ(n.unsigned_integer(255), c.u8) << c.index;
    EXPECT_EQ(n.unsigned_integer(), c.u64) << c.index;
    EXPECT_EQ(n.signed_integer(), c.i64) << c.index;
  }
  EXPECT_EQ(a.element(3).floating(), 0.0);
  // -0.0 equals 0.0, so the comparison above cannot see the sign; signbit can.
  EXPECT_TRUE(std::signbit(*a.element(3).floating()));
}

TEST(JsonTree, ConvertsToAValueWithLastNameWinning) {
  auto tree = parse_json_tree(R"({"b":[1,{"k":1,"k":"v"}],"a":-0,"b":{"z":1,"y":2}})");
  ASSERT_TRUE(tree.ok());
  // The first `b` is dropped whole, along with the repeated `k` inside it. What remains is sorted
  // at both levels, and -0 comes out as -0.0 because it was read as a float.
  EXPECT_EQ(to_json_text(tree->root().to_value()).view(), R"({"a":-0.0,"b":{"y":2,"z":1}})");
}

TEST(JsonTree, WipeZeroesTheTexts) {
  auto tree = parse_json_tree(R"({"secret":"hunter2"})");
  ASSERT_TRUE(tree.ok());
  tree->wipe();
  // Wiping overwrites the bytes but keeps lengths and structure: "hunter2" becomes seven zero
  // bytes, "secret" six, and both can still be reached by position.
  EXPECT_EQ(tree->root().member_value(0).string(), std::string(7, '\0'));
  EXPECT_EQ(tree->root().member_name(0), std::string(6, '\0'));
}

}  // namespace
}  // namespace tolvane
