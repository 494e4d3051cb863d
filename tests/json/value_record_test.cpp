/*
 * One table of members drives the reading and writing of a record in these tests. The table
 * becomes four constant descriptions that differ only in their name policy. The first test sends
 * the same texts through all four and compares a one-line summary of what came out. The second
 * stays with the refusing description and holds the text reader, the readers of parsed values and
 * the two ways of writing against one another. Records are made fresh for each read, so nothing
 * carries over from one row to the next.
 */
#include "support/json/value_record.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json_test_util.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane {
namespace {

// A record of a required text `a` and an optional digit `b`, read under each
// name policy.
struct Pair {
  SecureString a;
  std::optional<std::uint8_t> b;
};

using namespace value_member;

// The order is also that of the array form: ["x",4] puts "x" in a and 4 in b. The readers of b
// call emplace() before the number is checked, so b can be engaged after a failed read, and the
// last two lambdas dereference it, so the has_value test must come first.
constexpr ValueMember<Pair> kPairMembers[] = {
    {"a", true, read_text<&Pair::a>, always<Pair>, text_value<&Pair::a>,
     [](const Pair& p, JsonWriter& w) { w.string(p.a.view()); }},
    {"b", false, [](JsonValue& v, Pair& p) { return take_unsigned(v, p.b.emplace(), 9); },
     [](const Pair& p) { return p.b.has_value(); }, [](const Pair& p) { return JsonValue(std::uint64_t{*p.b}); },
     [](const Pair& p, JsonWriter& w) { w.unsigned_integer(*p.b); }},
};

// Repeats are refused for described names only: under this policy "z":1,"z":2 passes, while a
// second "a" does not.
constexpr auto kSkip = describe_values(NamePolicy{UnknownNames::skip, RepeatedNames::refuse}, 1, kPairMembers);
constexpr auto kRefuse = describe_values(NamePolicy{UnknownNames::refuse, RepeatedNames::refuse}, 1, kPairMembers);
constexpr auto kDrop = describe_values(NamePolicy{UnknownNames::drop, RepeatedNames::refuse}, 1, kPairMembers);
constexpr auto kKeepLast = describe_values(NamePolicy{UnknownNames::refuse, RepeatedNames::keep_last}, 1, kPairMembers);

std::string name_of(JsonReadError error) { return std::string(json_read_error_name(error)); }

// "ok a=<a> b=<b>" or the error's name.
std::string outcome(std::string_view text, const ValueRecordDescription<Pair, 2>& description) {
  // The record is looked at only after a successful read; after a failure its members may be half
  // filled.
  Pair pair;
  const Status<JsonReadError> read = read_described_text(text, description, pair);
  if (!read) return name_of(read.error());
  std::string out = "ok a=" + std::string(pair.a.view());
  if (pair.b) out += " b=" + std::to_string(*pair.b);
  return out;
}

TEST(ValueRecord, NamePoliciesAndShapes) {
  const std::string deep_unknown = R"({"a":"x","z":)" + json_test::nested_arrays(200) + "}";
  const std::string unknown_name = name_of(JsonReadError::UnknownName);
  const std::string repeated_name = name_of(JsonReadError::RepeatedName);
  struct Row {
    std::string text;
    std::string skip, refuse, drop, keep_last;
  };
  const std::string missing = name_of(JsonReadError::MissingMember);
  const std::string wrong_kind = name_of(JsonReadError::WrongKind);
  const std::string wrong_shape = name_of(JsonReadError::WrongShape);
  const std::string too_deep = name_of(JsonReadError::TooDeep);
  // Expected results stand in the order skip, refuse, drop, keep_last. The value 10 is one above
  // the digit limit of 9 and gives the same error as a number where text belongs. The array form
  // takes one or two elements under each policy.
  const Row rows[] = {
      {R"({"b":3,"a":"x"})", "ok a=x b=3", "ok a=x b=3", "ok a=x b=3", "ok a=x b=3"},
      {R"({"b":3})", missing, missing, missing, missing},
      {R"({"a":1})", wrong_kind, wrong_kind, wrong_kind, wrong_kind},
      {R"({"a":"x","b":10})", wrong_kind, wrong_kind, wrong_kind, wrong_kind},
      {R"({"a":"x","z":1,"z":2})", "ok a=x", unknown_name, "ok a=x", unknown_name},
      // Skipped values are checked for syntax only; dropped ones are read.
      {deep_unknown, "ok a=x", unknown_name, too_deep, unknown_name},
      {R"({"a":"x","a":"y"})", repeated_name, repeated_name, repeated_name, "ok a=y"},
      {R"(["x"])", "ok a=x", "ok a=x", "ok a=x", "ok a=x"},
      {R"(["x",4])", "ok a=x b=4", "ok a=x b=4", "ok a=x b=4", "ok a=x b=4"},
      {R"([])", wrong_shape, wrong_shape, wrong_shape, wrong_shape},
      {R"(["x",4,5])", wrong_shape, wrong_shape, wrong_shape, wrong_shape},
      {R"("x")", wrong_shape, wrong_shape, wrong_shape, wrong_shape},
  };
  // The message keeps 40 characters because the deeply nested row is hundreds long.
  for (const Row& row : rows) {
    EXPECT_EQ(outcome(row.text, kSkip), row.skip) << row.text.substr(0, 40);
    EXPECT_EQ(outcome(row.text, kRefuse), row.refuse) << row.text.substr(0, 40);
    EXPECT_EQ(outcome(row.text, kDrop), row.drop) << row.text.substr(0, 40);
    EXPECT_EQ(outcome(row.text, kKeepLast), row.keep_last) << row.text.substr(0, 40);
  }
}

// The readers of parsed values and the writers walk the same description as
// the text reader.
TEST(ValueRecord, ValueReadersAndWritersAgreeWithTheText) {
  struct Row {
    const char* text;
    bool read;
  };
  for (const Row row : {Row{R"({"a":"x","b":2})", true}, Row{R"({"a":"x"})", true}, Row{R"({"b":2})", false},
                        Row{R"({"a":"x","z":0})", false}, Row{R"(["x",2])", true}, Row{R"([])", false},
                        Row{R"(["x",2,3])", false}, Row{R"([1])", false}}) {
    Pair from_text;
    const bool text_ok = read_described_text(row.text, kRefuse, from_text).ok();
    EXPECT_EQ(text_ok, row.read) << row.text;

    // value() is taken unchecked and the other branch below assumes an array, so a new row must be
    // valid JSON with an object or array at the top, even when the record is to be refused.
    JsonValue parsed = parse_json_value(row.text).value();
    Pair from_value;
    const bool value_ok = parsed.is_object() ? read_described_object(*parsed.as_object(), kRefuse, from_value).ok()
                                             : read_described_array(*parsed.as_array(), kRefuse, from_value).ok();
    EXPECT_EQ(value_ok, row.read) << row.text;
    if (!text_ok || !value_ok) continue;
    EXPECT_EQ(from_value.a, from_text.a) << row.text;
    EXPECT_EQ(from_value.b, from_text.b) << row.text;

    SecureString written;
    JsonWriter writer(written);
    write_described_text(from_text, kRefuse, writer);
    // Writing straight to text and going through a JsonValue must give the same characters, so
    // member order and the leaving out of an absent b have to match as well.
    EXPECT_EQ(to_json_text(described_to_value(from_text, kRefuse)).view(), written.view()) << row.text;
    Pair again;
    ASSERT_TRUE(read_described_text(written.view(), kRefuse, again).ok()) << written.view();
    EXPECT_EQ(again.a, from_text.a);
    EXPECT_EQ(again.b, from_text.b);
  }
}

}  // namespace
}  // namespace tolvane
