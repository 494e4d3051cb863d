/*
 * Runs JSON texts through read_json_record and checks both what a visitor is handed and which
 * error comes back. TestRecord plays the caller: on_begin stores the form, on_member decides
 * whether a name is read, skipped or refused, on_value files the value and on_end marks the
 * finish. For an object, on_value relies on the name that the preceding on_member left behind, so
 * the two must come in that order. A record gathers state as it is read, so each text gets a new
 * one.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json_test_util.hpp"
#include "support/json/json_reader.hpp"

namespace tolvane {
namespace {

using json_test::nested_arrays;

// A record of known members `a` and `b`; the policy for other names and for
// repeats is chosen per test, as the typed readers choose theirs.
struct TestRecord final : JsonRecordVisitor {
  bool skip_unknown = false;
  // Empty until on_begin runs; on_value dereferences it, so no value may arrive earlier.
  std::optional<JsonRecordForm> form;
  std::map<std::string, JsonValue> members;
  JsonArray elements;
  // The name last answered with Read; a skipped or refused name leaves it as it was, and the array
  // form does not use it.
  std::string pending;
  bool ended = false;

  Status<JsonReadError> on_begin(JsonRecordForm f) override {
    form = f;
    return ok_value;
  }
  Result<JsonMemberAction, JsonReadError> on_member(std::string_view name) override {
    // Unknown names are settled before the repeat check and never reach `members`, which is why a
    // skipped name can come twice.
    if (name != "a" && name != "b") {
      if (skip_unknown) return JsonMemberAction::Skip;
      return fail(JsonReadError::UnknownName);
    }
    // The check looks at stored members, and a null value is stored like any other, so the second
    // name in {"a":null,"a":1} is refused.
    if (members.contains(std::string(name))) return fail(JsonReadError::RepeatedName);
    // Copied into an owned string, so on_value does not depend on how long the view stays good.
    pending = name;
    return JsonMemberAction::Read;
  }
  Status<JsonReadError> on_value(JsonValue value) override {
    if (*form == JsonRecordForm::Array) {
      // Checked before the push: for [1,2,3] the third call fails and `elements` still holds two
      // values.
      if (elements.size() == 2) return fail(JsonReadError::WrongShape);
      elements.push_back(std::move(value));
    } else {
      // emplace would silently keep an older entry, but on_member has already refused a repeated
      // name.
      members.emplace(pending, std::move(value));
    }
    return ok_value;
  }
  Status<JsonReadError> on_end() override {
    ended = true;
    return ok_value;
  }
};

Status<JsonReadError> read(std::string_view text, TestRecord& record) { return read_json_record(text, record); }

TEST(JsonRecordReader, ObjectFormHandsOverReadMembers) {
  TestRecord record;
  ASSERT_TRUE(read(R"( {"b":[1,{"y":1,"x":2,"y":3}],"a":null} )", record).ok());
  EXPECT_EQ(record.form, JsonRecordForm::Object);
  EXPECT_TRUE(record.ended);
  ASSERT_EQ(record.members.size(), 2U);
  EXPECT_TRUE(record.members["a"].is_null());
  // Inside a member value a repeated name keeps its last value.
  EXPECT_EQ(to_json_text(record.members["b"]).view(), R"([1,{"x":2,"y":3}])");
}

TEST(JsonRecordReader, ArrayFormHandsOverElements) {
  TestRecord record;
  ASSERT_TRUE(read(R"([1, "two"])", record).ok());
  EXPECT_EQ(record.form, JsonRecordForm::Array);
  ASSERT_EQ(record.elements.size(), 2U);
  EXPECT_EQ(record.elements[1].as_string()->view(), "two");
  TestRecord empty;
  ASSERT_TRUE(read("[]", empty).ok());
  EXPECT_TRUE(empty.elements.empty());
  TestRecord too_long;
  // The error returned by on_value comes out of the reader unchanged.
  EXPECT_EQ(read("[1,2,3]", too_long).error(), JsonReadError::WrongShape);
}

TEST(JsonRecordReader, VisitorDecidesAboutRepeatsAndUnknownNames) {
  const struct {
    const char* text;
    bool skip_unknown;
    std::optional<JsonReadError> error;
  } cases[] = {
      {R"({"a":null,"a":1})", false, JsonReadError::RepeatedName},  // refused even when the first was null
      {R"({"a":1,"a":1})", true, JsonReadError::RepeatedName},
      {R"({"a":1,"c":2})", false, JsonReadError::UnknownName},
      {R"({"A":1})", false, JsonReadError::UnknownName},
      {R"({"a ":1})", false, JsonReadError::UnknownName},
      {R"({"c":1,"a":1,"c":{"d":[2]}})", true, std::nullopt},  // skipped names may repeat
      {R"({"\u0061":1})", false, std::nullopt},                // names compared after unescaping
  };
  for (const auto& c : cases) {
    // With a shared record, the `a` stored from one text would make the next text's `a` a repeat.
    TestRecord record;
    record.skip_unknown = c.skip_unknown;
    auto status = read(c.text, record);
    if (c.error) {
      ASSERT_FALSE(status.ok()) << c.text;
      EXPECT_EQ(status.error(), *c.error) << c.text;
    } else {
      EXPECT_TRUE(status.ok()) << c.text;
    }
  }
}

TEST(JsonRecordReader, RefusesBrokenSyntaxAroundAndInsideMembers) {
  const struct {
    std::string text;
    JsonReadError error;
  } cases[] = {
      {"", JsonReadError::Empty},
      {"\xEF\xBB\xBF{}", JsonReadError::Syntax},
      {"1", JsonReadError::WrongShape},
      {"\"a\"", JsonReadError::WrongShape},
      {"null", JsonReadError::WrongShape},
      {"nul", JsonReadError::Syntax},
      {"{}x", JsonReadError::TrailingData},
      {"{} {}", JsonReadError::TrailingData},
      {"[] \f", JsonReadError::TrailingData},
      {R"({"a":1,})", JsonReadError::Syntax},
      {R"([1,])", JsonReadError::Syntax},
      {R"([,1])", JsonReadError::Syntax},
      {R"({"a" 1})", JsonReadError::Syntax},
      {R"({"a":1 "b":2})", JsonReadError::Syntax},
      {R"({a:1})", JsonReadError::Syntax},
      {R"({"a":})", JsonReadError::Syntax},
      {R"({"a":1)", JsonReadError::Syntax},
      {R"({"a":1e400})", JsonReadError::NumberOutOfRange},
      {"{\"a\":\"\x01\"}", JsonReadError::ControlCharacter},
      {"{\"\\udc00\":1}", JsonReadError::LoneSurrogate},
      // Skipped members are still checked.
      {R"({"c":[1,]})", JsonReadError::Syntax},
      {R"({"c":{"x":1,}})", JsonReadError::Syntax},
      {R"({"c":{"x" 1}})", JsonReadError::Syntax},
      {R"({"c":{1:1}})", JsonReadError::Syntax},
      {R"({"c":[1 2]})", JsonReadError::Syntax},
      {R"({"c":[1}})", JsonReadError::Syntax},
      {R"({"c":[[[]]})", JsonReadError::Syntax},
      {R"({"c":[1e400]})", JsonReadError::NumberOutOfRange},
      {"{\"c\":[\"\xC3\"]}", JsonReadError::InvalidUtf8},
      {R"({"c":["\ud800\u0041"]})", JsonReadError::LoneSurrogate},
      {R"({"c":tru})", JsonReadError::Syntax},
      {R"({"c":)", JsonReadError::Syntax},
  };
  for (const auto& c : cases) {
    TestRecord record;
    // Without this, the texts with `c` would end in UnknownName before the skipper reached the
    // fault they are about.
    record.skip_unknown = true;
    auto status = read(c.text, record);
    ASSERT_FALSE(status.ok()) << c.text;
    EXPECT_EQ(status.error(), c.error) << c.text << ": " << json_read_error_name(status.error());
  }
}

TEST(JsonRecordReader, BudgetCountsTheRecordAndSkippedMembersHaveNone) {
  // The record is level 1: a member may hold 126 more levels, not 127.
  const std::size_t inner = kJsonMaxDepth - 1;
  {
    TestRecord record;
    EXPECT_TRUE(read("{\"a\":" + nested_arrays(inner) + "}", record).ok());
  }
  {
    TestRecord record;
    auto status = read("{\"a\":" + nested_arrays(inner + 1) + "}", record);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), JsonReadError::TooDeep);
  }
  {
    TestRecord record;
    // The array form spends a level too: its own bracket and the 127 nested ones make 128, one
    // above kJsonMaxDepth.
    auto status = read("[" + nested_arrays(inner + 1) + "]", record);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), JsonReadError::TooDeep);
  }
  // A skipped member nests 100,000 levels: checked, never refused for depth,
  // and no recursion (this would overflow the stack otherwise).
  std::string deep;
  // Each round opens an array and an object, so 50,000 rounds give the 100,000 levels; the closing
  // loop below mirrors the order with "}]".
  for (int i = 0; i < 50000; ++i) deep += "[{\"k\":";
  // The innermost value is a string with an escape, so the skipper also has to get through a
  // string at full depth.
  deep += "\"\\n\"";
  for (int i = 0; i < 50000; ++i) deep += "}]";
  {
    TestRecord record;
    record.skip_unknown = true;
    ASSERT_TRUE(read("{\"c\":" + deep + ",\"a\":7}", record).ok());
    // Getting 7 shows that skipping ended exactly at the end of `c`, leaving the next member
    // intact.
    EXPECT_EQ(*record.members["a"].as_unsigned(), 7U);
  }
  {
    // One bracket short: the skipper still finds the fault.
    TestRecord record;
    record.skip_unknown = true;
    // The character cut off is the outermost "]", so the record's own "}" arrives while an array
    // is still open. Which error results is left open.
    EXPECT_FALSE(read("{\"c\":" + deep.substr(0, deep.size() - 1) + "}", record).ok());
  }
}

TEST(JsonRecordReader, VisitorFailureStopsTheReading) {
  // on_value and on_end fail with different errors, so the returned one tells which callback ended
  // the reading.
  struct Refusing final : JsonRecordVisitor {
    int values = 0;
    Status<JsonReadError> on_begin(JsonRecordForm) override { return ok_value; }
    Result<JsonMemberAction, JsonReadError> on_member(std::string_view) override { return JsonMemberAction::Read; }
    Status<JsonReadError> on_value(JsonValue) override {
      ++values;
      return fail(JsonReadError::WrongKind);
    }
    Status<JsonReadError> on_end() override { return fail(JsonReadError::MissingMember); }
  } refusing;
  auto status = read_json_record(R"({"a":1,"b":2})", refusing);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), JsonReadError::WrongKind);
  // Stays at 1 because `b` is not handed over once the value of `a` was refused.
  EXPECT_EQ(refusing.values, 1);
  // The opposite case: "{}" has no members, so only on_end can refuse it, and its error must
  // become the result although the syntax is good.
  struct Incomplete final : JsonRecordVisitor {
    Status<JsonReadError> on_begin(JsonRecordForm) override { return ok_value; }
    Result<JsonMemberAction, JsonReadError> on_member(std::string_view) override { return JsonMemberAction::Skip; }
    Status<JsonReadError> on_value(JsonValue) override { return ok_value; }
    Status<JsonReadError> on_end() override { return fail(JsonReadError::MissingMember); }
  } incomplete;
  EXPECT_EQ(read_json_record("{}", incomplete).error(), JsonReadError::MissingMember);
}

}  // namespace
}  // namespace tolvane
