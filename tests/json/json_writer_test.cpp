/*
 * Checks JSON output from the append functions for single strings and numbers up to whole values
 * and the streaming JsonWriter. Results are compared with fixed texts, read back through the
 * parser, or, for the size functions, measured against what is really written. Whole values come
 * out with sorted members, while JsonWriter keeps the order of its calls and tells through
 * complete() whether they formed one finished value.
 */
#include "support/json/json_writer.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include "json_test_util.hpp"

namespace tolvane {
namespace {

// Returns the text with its surrounding quotes, copied out because the buffer ends with this call.
std::string string_text(std::string_view raw) {
  SecureString out;
  append_json_string(out, raw);
  return std::string(out.view());
}

TEST(JsonWriter, EscapesExactlyQuoteBackslashAndControlBytes) {
  const struct {
    // A std::string and not a pointer, so that the row holding a zero byte keeps its length of 1.
    std::string raw;
    const char* written;
  } cases[] = {
      {"", R"("")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"/", R"("/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0B\x0E\x1F", R"("\u0001\u000b\u000e\u001f")"},
      {"\x7F", "\"\x7F\""},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {"a\"b\\c\nd", R"("a\"b\\c\nd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(string_text(c.raw), c.written) << c.written;
  // Every byte value: what is escaped reads back to the same byte.
  for (int b = 1; b < 0x80; ++b) {
    // Stops at 0x7F because a lone byte above that is not valid UTF-8 and could not be read back.
    const std::string raw(1, static_cast<char>(b));
    auto back = parse_json_value(string_text(raw));
    ASSERT_TRUE(back.ok()) << b;
    EXPECT_EQ(back->as_string()->view(), raw) << b;
  }
}

// The written string escaped once more, as a JSON text carried inside another.
std::size_t embedded_by_writing(std::string_view raw) { return string_text(string_text(raw)).size() - 2; }

TEST(JsonWriter, EmbeddedSizeIsTheLengthOfTheTextEscapedAgain) {
  // Every byte value alone, and beside plain ones.
  for (int b = 0; b < 0x100; ++b) {
    const std::string raw(1, static_cast<char>(b));
    // Nothing is parsed here, so bytes that are not UTF-8 on their own can be covered too.
    EXPECT_EQ(json_string_embedded_size(raw), embedded_by_writing(raw)) << b;
    const std::string framed = "ab" + raw + "cd";
    EXPECT_EQ(json_string_embedded_size(framed), embedded_by_writing(framed)) << b;
  }
  // One escaped byte at every place of texts around the blocks the fast test
  // reads, so a miss in a block or in the tail shows.
  const std::size_t lengths[] = {1, 31, 32, 33, 63, 64, 65, 100};
  for (std::size_t length : lengths) {
    const std::string plain(length, 'x');
    EXPECT_EQ(json_string_embedded_size(plain), length + 4) << length;  // each quote as \"
    for (std::size_t at = 0; at < length; ++at) {
      // These grow differently when escaped twice: the quote and the backslash to 4 characters,
      // the newline to 3 and 0x01 to 7.
      for (char special : {'"', '\\', '\n', '\x01'}) {
        std::string raw = plain;
        raw[at] = special;
        ASSERT_EQ(json_string_embedded_size(raw), embedded_by_writing(raw)) << length << " " << at;
      }
    }
  }
}

TEST(JsonWriter, UnsignedSizeIsTheWrittenDigits) {
  // 9 and 10 lie on either side of the step from one digit to two; zero still takes one digit, and
  // the maximum takes 20.
  for (std::uint64_t value : {std::uint64_t{0}, std::uint64_t{9}, std::uint64_t{10}, std::uint64_t{1'048'576},
                              std::numeric_limits<std::uint64_t>::max()}) {
    SecureString out;
    append_json_unsigned(out, value);
    EXPECT_EQ(json_unsigned_size(value), out.size()) << value;
  }
}

TEST(JsonWriter, FloatsAreShortestAndStayFloats) {
  const struct {
    double value;
    // Plain notation gives way when the exponent form is shorter: 12345.0 stays plain, 1e5 becomes
    // 1e+05. A result with neither point nor exponent gets ".0", so it reads back as a float. JSON
    // has no infinity or NaN, hence null.
    const char* written;
  } cases[] = {
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {1.5e-7, "1.5e-07"},
      {1e300, "1e+300"},
      {1e21, "1e+21"},
      {123456789012345680.0, "123456789012345680.0"},
      {1.2e6, "1.2e+06"},  // shorter than "1200000.0"
      {1e5, "1e+05"},
      {12345.0, "12345.0"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    SecureString out;
    append_json_float(out, c.value);
    EXPECT_EQ(out.view(), c.written) << c.written;
  }
}

TEST(JsonWriter, FloatsRoundTripBitForBit) {
  // The fixed seed makes each run test the same numbers, so a failure can be repeated.
  std::mt19937_64 rng(20261212);
  for (int i = 0; i < 20000; ++i) {
    // Random bits rather than random values, so that very small, very large and negative numbers
    // all turn up.
    double d = std::bit_cast<double>(rng());
    // Infinities and NaNs are written as null and would not come back as floats.
    if (!std::isfinite(d)) continue;
    SecureString out;
    append_json_float(out, d);
    auto back = parse_json_value(out.view());
    ASSERT_TRUE(back.ok()) << out.view();
    ASSERT_TRUE(back->is_float()) << out.view();
    // Comparing bits also catches a lost sign of zero, which == on doubles would let pass.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*back->as_float()), std::bit_cast<std::uint64_t>(d)) << out.view();
  }
}

TEST(JsonWriter, SortedWriterIsCompactAndOrdered) {
  JsonObject inner;
  // Set before "z" but written after it, since 0xC3 is above every ASCII byte.
  inner.set("\xC3\xA9", JsonValue(std::uint64_t{1}));
  inner.set("z", JsonValue::integer(-3));
  JsonObject root;
  root.set("list", JsonValue(json_array(JsonValue(nullptr), JsonValue(true), JsonValue(2.0), JsonValue("s"))));
  root.set("inner", JsonValue(std::move(inner)));
  root.set("empty", JsonValue(JsonObject()));
  EXPECT_EQ(to_json_text(JsonValue(std::move(root))).view(),
            "{\"empty\":{},\"inner\":{\"z\":-3,\"\xC3\xA9\":1},\"list\":[null,true,2.0,\"s\"]}");
}

// A written part goes out byte for byte, in its place among sorted members;
// it copies, compares and wipes as its text does.
TEST(JsonWriter, WrittenJsonIsCopiedAsItStands) {
  JsonObject root;
  root.set("z", JsonValue(true));
  root.set("part", JsonValue(WrittenJson{SecureString(R"([{"b":1,"a":"\u00e9"}])")}));
  root.set("a", JsonValue(json_array(JsonValue(WrittenJson{SecureString("{}")}))));
  JsonValue value(std::move(root));
  // `part` keeps `b` before `a` and its escape as given, while the members around it are sorted.
  EXPECT_EQ(to_json_text(value).view(), R"({"a":[{}],"part":[{"b":1,"a":"\u00e9"}],"z":true})");

  JsonValue copy = value.clone();
  EXPECT_TRUE(copy == value);
  EXPECT_FALSE(*copy.find("part") == JsonValue(WrittenJson{SecureString("[]")}));
  // A string with the same characters is a different kind, so it is not equal to a written part.
  EXPECT_FALSE(*copy.find("part") == JsonValue(R"([{"b":1,"a":"\u00e9"}])"));
  // Taken before the wipe: with the member names cleared, find("part") could no longer locate it.
  const WrittenJson* part = copy.find("part")->as_written();
  copy.wipe();  // member names too
  EXPECT_TRUE(part->text.empty());
}

TEST(JsonWriter, SortedWriterHandlesDepthWithoutRecursion) {
  JsonValue value(std::uint64_t{0});
  for (int i = 0; i < 100000; ++i) {
    JsonArray wrapper;
    wrapper.push_back(std::move(value));
    value = JsonValue(std::move(wrapper));
  }
  const SecureString text = to_json_text(value);
  // 100,000 opening brackets, as many closing ones, and the single digit 0.
  EXPECT_EQ(text.size(), 200001U);
  // Unwind the value iteratively: its destructor would recurse.
  while (JsonArray* a = value.as_array()) {
    // The inner value must be moved out first, because assigning to `value` destroys the array
    // that `a` points to.
    JsonValue next = std::move(a->front());
    value = std::move(next);
  }
}

TEST(JsonWriter, StreamingWriterKeepsCallOrder) {
  SecureString out;
  JsonWriter w(out);
  w.begin_object();
  w.key("version");
  w.unsigned_integer(1);
  w.key("id");
  w.string("a\"b");
  w.key("items");
  w.begin_array();
  // Yields an empty object only if the reader gives "{}" back unchanged; otherwise a default value
  // is written and the final comparison fails.
  w.value(json_test::reread("{}") == "{}" ? JsonValue(JsonObject()) : JsonValue());
  w.negative_integer(-7);
  w.floating(1.0);
  w.boolean(false);
  w.null();
  w.begin_object();
  w.end_object();
  w.end_array();
  w.key("a");
  w.begin_array();
  w.end_array();
  w.end_object();
  EXPECT_TRUE(w.complete());
  // "a" stays behind "items": nothing is sorted here.
  EXPECT_EQ(out.view(), R"({"version":1,"id":"a\"b","items":[{},-7,1.0,false,null,{}],"a":[]})");
}

TEST(JsonWriter, StreamingWriterReportsMisuse) {
  // Runs the steps on a new writer and answers true when the calls did not add up to one complete
  // value.
  const auto misuse = [](auto steps) {
    SecureString out;
    JsonWriter w(out);
    steps(w);
    return !w.complete();
  };
  EXPECT_TRUE(misuse([](JsonWriter& w) { w.begin_object(); }));
  EXPECT_TRUE(misuse([](JsonWriter& w) {
    w.begin_object();
    w.string("no key");
    w.end_object();
  }));
  // A key was announced, but the object closes before its value.
  EXPECT_TRUE(misuse([](JsonWriter& w) {
    w.begin_object();
    w.key("k");
    w.end_object();
  }));
  // Keys belong to objects only, so one inside an array counts as misuse even though a value
  // follows.
  EXPECT_TRUE(misuse([](JsonWriter& w) {
    w.begin_array();
    w.key("k");
    w.null();
    w.end_array();
  }));
  EXPECT_TRUE(misuse([](JsonWriter& w) {
    w.begin_array();
    w.end_object();
  }));
  // Two values at the top level; a JSON text holds just one.
  EXPECT_TRUE(misuse([](JsonWriter& w) {
    w.null();
    w.null();
  }));
  // No call at all leaves an empty output, which is not a complete value either.
  EXPECT_TRUE(misuse([](JsonWriter&) {}));
  // The counter-check: a lone string is a whole JSON text, so the helper can also answer false.
  EXPECT_FALSE(misuse([](JsonWriter& w) { w.string("top"); }));
}

}  // namespace
}  // namespace tolvane
