/*
 * Checks how JsonValue and JsonObject order, find, compare, copy and wipe their contents. Several
 * tests build values by parsing a text and judge the result by the text written from it, so they
 * depend on the reader and the writer as well. Objects keep their members sorted by name, which
 * the ascending cursor and the comparison of differently ordered texts build on.
 */
#include "support/json/json_value.hpp"

#include <gtest/gtest.h>

#include "json_test_util.hpp"

namespace tolvane {
namespace {

// A text that fails to parse is recorded as a test failure and yields a default value, so the
// caller goes on without touching a missing result.
JsonValue parse(std::string_view text) {
  auto value = parse_json_value(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : JsonValue();
}

TEST(JsonObject, HoldsMembersInUnsignedByteOrder) {
  JsonObject object;
  // Eight calls give seven members, as the second "a" adds none.
  for (const char* name : {"b", "\xC3\xA9", "B", "a", "\x7F", "", "ab", "a"}) object.set(name, JsonValue(name));
  std::vector<std::string> names;
  for (const auto& member : object) names.emplace_back(member.first.view());
  // The byte 0xC3 must sort after 0x7F; compared as signed char it would be negative and come
  // first.
  EXPECT_EQ(names, (std::vector<std::string>{"", "B", "a", "ab", "b", "\x7F", "\xC3\xA9"}));
  EXPECT_TRUE(object.erase("ab"));
  EXPECT_FALSE(object.erase("ab"));
  EXPECT_FALSE(object.contains("ab"));
  ASSERT_NE(object.find("\xC3\xA9"), nullptr);
}

// A cursor asked for names in ascending order finds what find() finds, over
// names that share first bytes, prefixes, the empty name, bytes above 0x7F
// and names absent between present ones; a value that is not an object has
// no members.
TEST(JsonMemberCursor, AgreesWithFindInAscendingOrder) {
  JsonObject object;
  for (const char* name : {"", "B", "a", "ab", "abc", "b", "ba", "\x7F", "\xC3\xA9"}) object.set(name, JsonValue(name));
  const JsonValue value(std::move(object));
  const char* asked[] = {"", "A", "B", "a", "aa", "ab", "abc", "abd", "b", "ba", "bb", "c", "\x7F", "\xC3\xA9", "\xFF"};
  // The stride grows with `skip`: every name, then every second from index 1, then every third
  // from index 2. The cursor thus also has to pass over present names nobody asked for.
  for (std::size_t skip = 0; skip < 3; ++skip) {
    // Each pass starts again from low names, so it needs a new cursor to keep the ascending order.
    JsonMemberCursor cursor(value);
    for (std::size_t i = skip; i < std::size(asked); i += skip + 1) {
      EXPECT_EQ(cursor.find(asked[i]), value.find(asked[i])) << asked[i] << " every " << skip + 1;
    }
  }
  const JsonValue array(JsonArray{});
  EXPECT_EQ(JsonMemberCursor(array).find("a"), nullptr);
  EXPECT_EQ(JsonMemberCursor(JsonValue(JsonObject{})).find(""), nullptr);
}

TEST(JsonObject, FromMembersKeepsTheLastOfARepeatedName) {
  JsonObject::Members members;
  // "even" receives 0, 2 and 4, "odd" receives 1, 3 and 5, so the last ones, 4 and 5, must
  // survive.
  for (int i = 0; i < 6; ++i)
    members.emplace_back(SecureString(std::string_view(i % 2 ? "odd" : "even")), JsonValue(std::uint64_t(i)));
  members.emplace_back(SecureString(std::string_view("alone")), JsonValue(true));
  const JsonObject object = JsonObject::from_members(std::move(members));
  ASSERT_EQ(object.size(), 3U);
  EXPECT_EQ(*object.find("even")->as_unsigned(), 4U);
  EXPECT_EQ(*object.find("odd")->as_unsigned(), 5U);
  // Appended last, yet first in the object: from_members sorts as well as dropping repeats.
  EXPECT_EQ(object.begin()->first.view(), "alone");
}

TEST(JsonValue, EqualityIsKindSensitiveAndDeep) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"1", "1", true},
      {"1", "1.0", false},
      {"-1", "-1.0", false},
      {"0", "-0", false},
      {"0.0", "-0.0", true},  // floats compare as IEEE values
      {"1e2", "100.0", true},
      {"18446744073709551615", "18446744073709551615", true},
      {"\"1\"", "1", false},
      {"null", "false", false},
      {"[]", "{}", false},
      {"[1,[2]]", "[1,[2]]", true},
      {"[1,[2]]", "[1,[2.0]]", false},
      {"[1,2]", "[2,1]", false},
      {R"({"a":1,"b":[true]})", R"({"b":[true],"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":null})", false},
      {R"({"a":1})", R"({"A":1})", false},
      {"\"a\"", "\"a\\u0000\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.a) == parse(c.b), c.equal) << c.a << " vs " << c.b;
    // Asked both ways round, so a comparison that only checks whether one side's members occur in
    // the other would show.
    EXPECT_EQ(parse(c.b) == parse(c.a), c.equal) << c.b << " vs " << c.a;
  }
  EXPECT_NE(JsonValue::integer(-5), JsonValue(-5.0));
  // A signed argument that is not negative gets the unsigned kind; only values below zero are of
  // the negative kind.
  EXPECT_TRUE(JsonValue::integer(5).is_unsigned());
  EXPECT_TRUE(JsonValue::integer(INT64_MIN).is_negative());
}

TEST(JsonValue, CloneIsDeepAndCanonicalIsSorted) {
  JsonValue original = parse(R"({"z":{"b":"x","a":["s"]},"a":1})");
  JsonValue copy = original.clone();
  *copy.as_object()->find("z")->as_object()->find("a")->as_array()->at(0).as_string() =
      SecureString(std::string_view("t"));
  // The copy's "s" was replaced by "t" through its own pointers; the original still showing "s"
  // proves that nested arrays are not shared.
  EXPECT_EQ(to_json_text(original).view(), R"({"a":1,"z":{"a":["s"],"b":"x"}})");
  EXPECT_NE(original, copy);
  EXPECT_EQ(to_json_text(canonical_json_value(original)).view(), to_json_text(original).view());
}

TEST(JsonValue, WipeEmptiesEveryStringAtAnyDepth) {
  JsonValue value = parse(R"({"password":"hunter2","list":[{"k":"deep secret"},1,true],"n":"x"})");
  // The text is copied because the view points into a temporary that is gone after this statement.
  const std::string before(to_json_text(value).view());
  value.wipe();
  const std::string after(to_json_text(value).view());
  EXPECT_EQ(after.find("hunter2"), std::string::npos);
  EXPECT_EQ(after.find("deep secret"), std::string::npos);
  // Member names are wiped like string values.
  EXPECT_EQ(after.find("password"), std::string::npos);
  EXPECT_NE(after.find("1,true"), std::string::npos);  // numbers and booleans stay
  EXPECT_NE(before, after);
}

}  // namespace
}  // namespace tolvane
