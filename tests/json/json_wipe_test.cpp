// The readers and writers leave no copy of a string in released memory: not
// on success, not after a failure that comes once the string was read, and not
// in the buffers given up when a container grows.
//
// Every block released while an operation runs is kept by the released-memory
// probe and searched for the secrets' bytes afterwards.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json_test_util.hpp"
#include "probe/released_memory.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_tree.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::json_wipe_test {

// Two secrets: one too long for an inline string buffer, one short enough to
// sit inline in a string object (and so in the arrays that hold such objects).
constexpr std::string_view kLong = "long-probe-secret:0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kShort = "sh0rt-pr0be";

namespace probe {
// How many of the two secrets some block released during `fn` still held.
template <class Fn>
int leaks_during(Fn&& fn) {
  const auto released = tolvane::testing::released_during(fn);
  EXPECT_FALSE(released.overflowed());
  return static_cast<int>(released.holds(kLong)) + static_cast<int>(released.holds(kShort));
}
}  // namespace probe

namespace {

// '$' stands for the long secret, '%' for the short one, '&' for the long one
// written with escapes and over 4 KiB long, so that the tokenizer hands it
// over in several pieces through its own buffer.
std::string with_secrets(std::string_view pattern) {
  std::string out;
  for (char c : pattern) {
    if (c == '$') {
      out += kLong;
    } else if (c == '%') {
      out += kShort;
    } else if (c == '&') {
      out += "\\u006Cong";  // "long", escaped
      out += kLong.substr(4);
      for (int i = 0; i < 3000; ++i) out += "\\n";
      out += kLong;
    } else {
      out += c;
    }
  }
  return out;
}

struct Case {
  const char* text;
  bool valid;
};

const Case kCases[] = {
    {R"({"k":"$","s":"%"})", true},
    {R"(["$","%","&"])", true},
    {R"("&")", true},
    {R"({"$":1,"%":2,"&":3})", true},
    {R"({"x":[{"y":"$","z":["%"]}],"w":{"&":"&"}})", true},
    {R"({"a":"$","a":"%","a":{"b":"&"},"a":1})", true},  // earlier values of a repeated name dropped
    {R"([{"k":"$"},{"k":"%"},{"k":"&"}])", true},
    {R"({"a":"$","b":"%","c":tru})", false},
    {R"(["$","%","&",1e400])", false},
    {R"({"a":{"b":"$","%":"&"}} x)", false},
    {R"(["$","%",[[[[)", false},
    {R"({"&":"$","%":"\ud800"})", false},
};

// Reads every member, keeping what it reads; skips names starting with 's'.
struct KeepingVisitor final : JsonRecordVisitor {
  JsonArray kept;
  bool skip_next = false;
  Status<JsonReadError> on_begin(JsonRecordForm) override { return ok_value; }
  Result<JsonMemberAction, JsonReadError> on_member(std::string_view name) override {
    return name.starts_with("s") ? JsonMemberAction::Skip : JsonMemberAction::Read;
  }
  Status<JsonReadError> on_value(JsonValue value) override {
    kept.push_back(std::move(value));
    return ok_value;
  }
  Status<JsonReadError> on_end() override { return ok_value; }
};

TEST(JsonWipe, ProbeSeesAStringLeftBehind) {
  EXPECT_GT(probe::leaks_during([] { std::string copy = with_secrets("x$"); }), 0);
  EXPECT_GT(probe::leaks_during([] {
              std::string copy = with_secrets("%");
              copy.reserve(64);
            }),
            0);
}

// Each reader, answering whether it read the text.
struct Reader {
  const char* name;
  bool (*read)(const std::string& text);
  bool records_only;  // refuses a text that is no object or array
};

const Reader kReaders[] = {
    {"value", [](const std::string& text) { return parse_json_value(text).ok(); }, false},
    {"tree", [](const std::string& text) { return parse_json_tree(text).ok(); }, false},
    {"record",
     [](const std::string& text) {
       KeepingVisitor visitor;
       return read_json_record(text, visitor).ok();
     },
     true},
};

TEST(JsonWipe, ReadersLeaveNoCopy) {
  for (const Reader& reader : kReaders) {
    for (const Case& c : kCases) {
      const std::string text = with_secrets(c.text);
      const bool readable = c.valid && (!reader.records_only || text.front() == '{' || text.front() == '[');
      bool ok = false;
      const int leaks = probe::leaks_during([&] { ok = reader.read(text); });
      EXPECT_EQ(ok, readable) << reader.name << ": " << c.text;
      EXPECT_EQ(leaks, 0) << reader.name << ": " << c.text;
    }
  }
}

// A number in a value is as secret as a string (a PIN kept as digits): the
// lists that hold numbers give their buffers back zeroed, when they grow and
// when they go.
TEST(JsonWipe, NumbersLeaveNoCopyInReleasedLists) {
  constexpr std::uint64_t kPin = 0x5EC2E7F00D5EC2E7;
  std::uint8_t pattern[sizeof kPin];
  std::memcpy(pattern, &kPin, sizeof kPin);
  // In a list and as the members of an object.
  std::string text = R"({"pins":[)";
  for (int i = 0; i < 100; ++i) text += (i == 0 ? "" : ",") + std::to_string(kPin);
  text += R"(],"named":{)";
  for (int i = 0; i < 100; ++i) text += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":" + std::to_string(kPin);
  text += "}}";

  const auto ordinary = tolvane::testing::released_during([&] {
    std::vector<std::uint64_t> grown;
    for (int i = 0; i < 100; ++i) grown.push_back(kPin);
  });
  EXPECT_TRUE(ordinary.holds(pattern));  // the probe sees what a plain list leaves

  const auto released = tolvane::testing::released_during([&] {
    auto value = parse_json_value(text);
    ASSERT_TRUE(value.ok());
    JsonValue copy = value->clone();
    JsonArray grown;
    for (int i = 0; i < 100; ++i) grown.emplace_back(kPin);
  });
  EXPECT_FALSE(released.holds(pattern));
}

TEST(JsonWipe, WritersLeaveNoCopyWhenTheOutputGrows) {
  for (const Case& c : kCases) {
    if (!c.valid) continue;
    auto value = parse_json_value(with_secrets(c.text));
    ASSERT_TRUE(value.ok()) << c.text;
    auto tree = parse_json_tree(with_secrets(c.text));
    ASSERT_TRUE(tree.ok()) << c.text;
    std::string written;
    const int leaks = probe::leaks_during([&] {
      // Start small so the output buffer is given up many times.
      SecureString sorted;
      write_json(*value, sorted);
      SecureString streamed;
      JsonWriter writer(streamed);
      writer.begin_array();
      for (int i = 0; i < 50; ++i) writer.value(*value);
      writer.end_array();
      const JsonValue copy = tree->root().to_value();
      if (copy == *value && sorted.view() == to_json_text(copy).view()) written = "same";
    });
    EXPECT_EQ(written, "same") << c.text;
    EXPECT_EQ(leaks, 0) << c.text;
  }
}

// Whatever earlier calls left in the stack below the caller: the region is
// read uninitialised on purpose, through a barrier so the compiler assumes
// nothing about it.
[[gnu::noinline]] bool stack_below_holds(std::string_view needle) {
  unsigned char region[128 * 1024];
  __asm__ __volatile__("" : : "r"(region) : "memory");
  return memmem(region, sizeof region, needle.data(), needle.size()) != nullptr;
}

// The tokenizer unescapes a string that holds escapes into a buffer on its own
// stack frames; that buffer must not keep the text once the reading is over,
// also when the reading stops with an error in or after the string.
TEST(JsonWipe, NoUnescapedTextStaysOnTheStack) {
  const std::string escaped = "\\u006C" + std::string(kLong.substr(1));  // the first letter as an escape
  const struct {
    const char* before;
    const char* after;
  } shapes[] = {
      {R"({"a":")", R"("})"},        // read
      {R"({")", R"(":1})"},          // a member name
      {R"({"a":")", "\x01\"}"},      // a raw control byte after it
      {R"([")", R"(\x"])"},          // a bad escape after it
      {R"([[{"a":")", R"("}]] x)"},  // trailing bytes
      {R"({"s":[")", R"(",tru]})"},  // inside a skipped member
  };
  for (const auto& shape : shapes) {
    const std::string text = shape.before + escaped + shape.after;
    { auto value = parse_json_value(text); }
    EXPECT_FALSE(stack_below_holds(kLong)) << "value: " << text;
    { auto tree = parse_json_tree(text); }
    EXPECT_FALSE(stack_below_holds(kLong)) << "tree: " << text;
    {
      KeepingVisitor visitor;
      (void)read_json_record(text, visitor);
    }
    EXPECT_FALSE(stack_below_holds(kLong)) << "record: " << text;
  }
}

}  // namespace
}  // namespace tolvane::json_wipe_test
