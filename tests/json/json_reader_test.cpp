/*
 * Pins down which texts the JSON readers accept, which error they give for the others, and which
 * kind and value come out. Texts go through parse_json_value and in many tests also through
 * parse_json_tree, so the two readers are held to the same verdicts. Results are often checked by
 * writing the value back as sorted compact text, which makes the writer part of what is tested.
 * The tests share no state and can run in any order, but the two corpus tests need the
 * json-test-suite directory under TOLVANE_TESTDATA_DIR.
 */
#include "support/json/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "json_test_util.hpp"
#include "support/json/json_tree.hpp"

namespace tolvane {
namespace {

using json_test::nested_arrays;
using Kind = JsonValue::Kind;

// Binary mode hands the readers the exact bytes, including line ends and invalid UTF-8. A file
// that cannot be opened yields an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

// Both whole-text readers must agree on acceptance.
bool accepted_by_both(std::string_view text) {
  const bool value = parse_json_value(text).ok();
  const bool tree = parse_json_tree(text).ok();
  EXPECT_EQ(value, tree) << text;
  // This is the verdict of parse_json_value alone; a disagreement has already been recorded as a
  // failure above, and the caller carries on.
  return value;
}

TEST(JsonReader, ConformanceCorpus) {
  const std::filesystem::path dir = std::filesystem::path(TOLVANE_TESTDATA_DIR) / "json-test-suite" / "test_parsing";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "conformance corpus missing: " << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string text = read_file(entry.path());
    const bool accepted = accepted_by_both(text);
    // The corpus encodes the expected verdict in the file name: y_ must be accepted, n_ must be
    // refused. The remaining files are only checked for agreement between the two readers.
    if (name.starts_with("y_")) {
      EXPECT_TRUE(accepted) << name;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(accepted) << name;
    }
    ++files;
  }
  // An empty directory would otherwise let the test pass without checking anything.
  EXPECT_GT(files, 0);
}

// The implementation-defined cases that the layer's own rules decide.
TEST(JsonReader, ImplementationDefinedCasesFollowTheLayerRules) {
  const std::filesystem::path dir = std::filesystem::path(TOLVANE_TESTDATA_DIR) / "json-test-suite" / "test_parsing";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "conformance corpus missing: " << dir;
  // The rows show that a number too large for a double is an error while one too small becomes
  // zero, and that an integer too wide for 64 bits turns into a float instead of being refused.
  const struct {
    const char* file;
    const char* expected;  // the sorted compact text, or the error
  } cases[] = {
      {"i_number_real_pos_overflow.json", "error: number out of range"},
      {"i_number_neg_int_huge_exp.json", "error: number out of range"},
      {"i_number_double_huge_neg_exp.json", "[0.0]"},
      {"i_number_too_big_pos_int.json", "[1e+20]"},
      {"i_number_too_big_neg_int.json", "[-1.2312312312312312e+29]"},
      {"i_structure_500_nested_arrays.json", "error: too deep"},
      {"i_structure_UTF-8_BOM_empty_object.json", "error: syntax"},
      {"i_string_UTF-8_invalid_sequence.json", "error: invalid UTF-8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_test::reread(read_file(dir / c.file)), c.expected) << c.file;
  }
  // Every surrogate and UTF-8 oddity is refused.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The number and structure files are left out because their outcomes differ; the table above
    // covers some of them.
    if (name.starts_with("i_string_") || name.starts_with("i_object_")) {
      EXPECT_FALSE(accepted_by_both(read_file(entry.path()))) << name;
    }
  }
}

// A text without fraction or exponent is Unsigned up to 18446744073709551615 and Negative from -1
// down to -9223372036854775808. Everything else is Float, including -0, whose sign an integer
// would lose. Floats are written in the shorter of the plain and exponent forms, counting the
// added .0, and a tie goes to the plain one: 100.0 is as long as 1e+02 and stays. That .0 is what
// makes a whole float read back as Float.
TEST(JsonReader, NumberKindsComeFromTheText) {
  const struct {
    const char* text;
    Kind kind;
    const char* written;
  } cases[] = {
      {"0", Kind::Unsigned, "0"},
      {"18446744073709551615", Kind::Unsigned, "18446744073709551615"},
      {"18446744073709551616", Kind::Float, "18446744073709551616.0"},
      {"-1", Kind::Negative, "-1"},
      {"-9223372036854775808", Kind::Negative, "-9223372036854775808"},
      {"-9223372036854775809", Kind::Float, "-9223372036854775808.0"},
      {"-0", Kind::Float, "-0.0"},
      {"-0.0", Kind::Float, "-0.0"},
      {"0.0", Kind::Float, "0.0"},
      {"1.0", Kind::Float, "1.0"},
      {"1e0", Kind::Float, "1.0"},
      {"1E3", Kind::Float, "1e+03"},  // shorter than "1000.0"
      {"100.0", Kind::Float, "100.0"},
      {"5e-1", Kind::Float, "0.5"},
      {"1.5e-7", Kind::Float, "1.5e-07"},
      {"1e300", Kind::Float, "1e+300"},
      {"1.7976931348623157e308", Kind::Float, "1.7976931348623157e+308"},
      {"4.9e-324", Kind::Float, "5e-324"},
      {"1e-400", Kind::Float, "0.0"},
      {"-1e-400", Kind::Float, "-0.0"},
  };
  for (const auto& c : cases) {
    auto value = parse_json_value(c.text);
    ASSERT_TRUE(value.ok()) << c.text;
    EXPECT_EQ(value->kind(), c.kind) << c.text;
    EXPECT_EQ(to_json_text(*value).view(), c.written) << c.text;
    auto tree = parse_json_tree(c.text);
    ASSERT_TRUE(tree.ok()) << c.text;
    EXPECT_EQ(tree->root().kind(), c.kind) << c.text;
    // Converting the tree's root must give an equal value, so the two readers may not differ in
    // precision or kind.
    EXPECT_EQ(tree->root().to_value(), *value) << c.text;
  }
}

TEST(JsonReader, FloatsAreCorrectlyRounded) {
  // Texts whose nearest double Boost's own conversion misses.
  for (const char* text : {"1.5e-7", "0.1", "2.2250738585072011e-308", "9007199254740993",
                           "1.00000000000000011102230246251565404236316680908203125"}) {
    // 9007199254740993 has neither point nor exponent and would be read as Unsigned, so .0 is
    // added to force the float path. It lies halfway between two doubles and must round to the
    // even one, 9007199254740992.
    auto value = parse_json_value(std::string(text) +
                                  (std::string_view(text).find_first_of(".e") == std::string_view::npos ? ".0" : ""));
    ASSERT_TRUE(value.ok()) << text;
    // Exact equality is intended: a result one step away from the nearest double has to fail.
    EXPECT_EQ(*value->as_float(), std::strtod(text, nullptr)) << text;
  }
}

TEST(JsonReader, RefusesWhatRfc8259Refuses) {
  // The error depends on where reading stops. A form feed before the value is ControlCharacter,
  // but after a complete value it is TrailingData. In 01 the 0 is already a complete number, so
  // the 1 is trailing data. A high surrogate with no escape after it is Syntax, while one followed
  // by an escape that is no low surrogate is LoneSurrogate.
  const struct {
    std::string text;
    JsonReadError error;
  } cases[] = {
      {"", JsonReadError::Empty},
      {" \t\r\n", JsonReadError::Empty},
      {"\xEF\xBB\xBF{}", JsonReadError::Syntax},
      {"\f1", JsonReadError::ControlCharacter},
      {"\v1", JsonReadError::ControlCharacter},
      {"1 2", JsonReadError::TrailingData},
      {"{} x", JsonReadError::TrailingData},
      {"{}\f", JsonReadError::TrailingData},
      {"[1,]", JsonReadError::Syntax},
      {"{\"a\":1,}", JsonReadError::Syntax},
      {"/*c*/1", JsonReadError::Syntax},
      {"[1]//c", JsonReadError::TrailingData},
      {"01", JsonReadError::TrailingData},
      {"+1", JsonReadError::Syntax},
      {"NaN", JsonReadError::Syntax},
      {"1e400", JsonReadError::NumberOutOfRange},
      {"-1e400", JsonReadError::NumberOutOfRange},
      {"[1.8e308]", JsonReadError::NumberOutOfRange},
      {std::string("\"a\x01\""), JsonReadError::ControlCharacter},
      {"\"a\tb\"", JsonReadError::ControlCharacter},
      {"\"\xC3\"", JsonReadError::InvalidUtf8},
      {"\"\xED\xA0\x80\"", JsonReadError::InvalidUtf8},  // a surrogate written in UTF-8
      {"\"\xC0\xAF\"", JsonReadError::InvalidUtf8},      // overlong
      {"\"\\ud800\"", JsonReadError::Syntax},            // high surrogate alone
      {"\"\\udc00\"", JsonReadError::LoneSurrogate},
      {"\"\\ud800\\u0041\"", JsonReadError::LoneSurrogate},
      {"{\"\\udc00\":1}", JsonReadError::LoneSurrogate},
      {"\"\\x\"", JsonReadError::Syntax},
  };
  for (const auto& c : cases) {
    auto value = parse_json_value(c.text);
    ASSERT_FALSE(value.ok()) << c.text;
    EXPECT_EQ(value.error(), c.error) << c.text << ": " << json_read_error_name(value.error());
    // Only refusal is required of the tree reader here; its error code is not compared.
    EXPECT_FALSE(parse_json_tree(c.text).ok()) << c.text;
  }
}

TEST(JsonReader, AcceptsTheFourWhitespaceBytesAround) {
  EXPECT_EQ(json_test::reread(" \t\r\n{ \"a\" :\t[ 1 , 2 ]\r\n} \t\r\n"), "{\"a\":[1,2]}");
  // The surrogate pair must be joined into one four-byte character, and the writer puts out raw
  // UTF-8 and a plain slash whatever the input's escapes were.
  EXPECT_EQ(json_test::reread("\"\\ud83d\\ude00\\u00e9\\/\""), "\"\xF0\x9F\x98\x80\xC3\xA9/\"");
}

TEST(JsonReader, DepthBudgetCountsTheOutermostValue) {
  for (const char* inner : {"", "1", "{}", "{\"a\":1}"}) {
    const bool inner_opens = inner[0] == '{';
    // An object as the innermost value uses up one level itself, so it gets one array fewer around
    // it. The scalar 1 costs no level.
    const std::size_t at_limit = kJsonMaxDepth - (inner_opens ? 1 : 0);
    EXPECT_TRUE(parse_json_value(nested_arrays(at_limit, inner)).ok()) << inner;
    EXPECT_TRUE(parse_json_tree(nested_arrays(at_limit, inner)).ok()) << inner;
    auto over = parse_json_value(nested_arrays(at_limit + 1, inner));
    ASSERT_FALSE(over.ok()) << inner;
    EXPECT_EQ(over.error(), JsonReadError::TooDeep);
    auto over_tree = parse_json_tree(nested_arrays(at_limit + 1, inner));
    ASSERT_FALSE(over_tree.ok());
    EXPECT_EQ(over_tree.error(), JsonReadError::TooDeep);
  }
  // Depth is what is open at once, not how many containers there are.
  std::string wide = "[";
  // The outer array holds 1000 siblings of 100 arrays each: 100001 containers in all, but never
  // more than 101 open at once. A reader that forgot to give a level back on closing would fail
  // here.
  for (int i = 0; i < 1000; ++i) wide += std::string(i ? "," : "") + nested_arrays(100);
  wide += "]";
  EXPECT_TRUE(parse_json_value(wide).ok());
}

TEST(JsonReader, DepthArgumentMovesTheBudget) {
  struct Case {
    std::size_t budget, depth;
    bool ok;
  };
  // Budget and depth both count containers. For {1, 1} with an inner object, arrays is 0 and the
  // text is just {}, which must still fit.
  const Case cases[] = {{128, 128, true}, {128, 129, false}, {1, 1, true}, {1, 2, false}, {3, 3, true}};
  for (const Case& c : cases) {
    for (const char* inner : {"", "{}"}) {
      const std::size_t arrays = c.depth - (inner[0] == '{' ? 1 : 0);
      auto value = parse_json_value(nested_arrays(arrays, inner), c.budget);
      EXPECT_EQ(value.ok(), c.ok) << c.budget << " " << c.depth << " " << inner;
      // The second condition keeps error() from being called on a successful result, since the
      // EXPECT_EQ above does not stop the test on a mismatch.
      if (!c.ok && !value.ok()) {
        EXPECT_EQ(value.error(), JsonReadError::TooDeep);
      }
    }
  }
}

TEST(JsonReader, RepeatedNameKeepsTheLastValue) {
  // A later value replaces the earlier one whatever its kind, so the object in the middle
  // disappears completely. The next check shows that names are tracked per object: k in the second
  // element does not touch the first.
  EXPECT_EQ(json_test::reread(R"({"a":1,"b":2,"a":{"x":[1]},"b":null,"a":"last"})"), R"({"a":"last","b":null})");
  EXPECT_EQ(json_test::reread(R"([{"k":1,"k":2},{"k":3}])"), R"([{"k":2},{"k":3}])");
}

TEST(JsonReader, NamesAreComparedAfterUnescaping) {
  EXPECT_EQ(json_test::reread(R"({"a":1,"\u0061":2})"), R"({"a":2})");
}

TEST(JsonReader, LongAndEscapedStringsSurviveWhole) {
  // Long enough to make Boost hand over an escaped string in several pieces.
  std::string raw;
  std::string text = "\"";
  for (int i = 0; i < 20000; ++i) {
    // raw collects the decoded characters and text their JSON spelling, so each round adds two
    // bytes to one and three to the other.
    raw += static_cast<char>('a' + i % 26);
    raw += '\n';
    text += static_cast<char>('a' + i % 26);
    text += "\\n";
  }
  text += "\"";
  // The same string serves as name and as value, so reassembly is tested on both paths.
  auto value = parse_json_value("{" + text + ":" + text + "}");
  ASSERT_TRUE(value.ok());
  const JsonValue* member = value->find(raw);
  // Lookup uses the decoded name; a lost or repeated piece would leave no match, and the test has
  // to stop before the pointer is used.
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->as_string()->view(), raw);
}

}  // namespace
}  // namespace tolvane
