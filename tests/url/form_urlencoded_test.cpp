// The form-urlencoded parser against Node's URLSearchParams, on hand-picked
// queries and on generated ones built from the characters that matter to it.

#include "support/url/form_urlencoded.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"
#include "url/node_script.hpp"

namespace tolvane {
namespace {

// Copies each pair's name and value into plain strings, keeping order and repeated names, so that
// EXPECT_EQ can compare whole lists.
std::vector<std::pair<std::string, std::string>> pairs_of(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const FormPair& pair : parse_form_urlencoded(text)) out.emplace_back(pair.name.view(), pair.value.view());
  return out;
}

TEST(FormUrlencoded, Table) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // An escaped plus stays a plus while a raw one becomes a space, so "%2B=%2b+" gives the name "+"
  // and the value "+ ". In "%41%zz%4" only the first escape is complete and decodes; the rest
  // stands as written. The cut-off sequence %E2%82 becomes a single U+FFFD, not one for each byte.
  const std::pair<const char*, Pairs> cases[] = {
      {"", {}},
      {"&&", {}},
      {"a", {{"a", ""}}},
      {"a=", {{"a", ""}}},
      {"=b", {{"", "b"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"%2B=%2b+", {{"+", "+ "}}},
      {"x=%41%zz%4", {{"x", "A%zz%4"}}},
      {"x=%C3%A9", {{"x", "\xC3\xA9"}}},
      {"x=%FF", {{"x", "\xEF\xBF\xBD"}}},
      {"x=%E2%82", {{"x", "\xEF\xBF\xBD"}}},
      {"?a=b", {{"?a", "b"}}},
      {"secret=JBSW Y3DP&issuer=", {{"secret", "JBSW Y3DP"}, {"issuer", ""}}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(pairs_of(text), want) << text;
}

// Queries of 0 to 11 pieces from an alphabet of the characters the parser
// treats apart, the escapes that decode to ill-formed UTF-8 included.
std::vector<std::string> generated_queries(std::size_t count, std::uint32_t seed) {
  // Neighbouring pieces can join into new escapes: "%2" before "B" reads as %2B, and "%C3" before
  // "%A9" as one whole character.
  static const char* const kPieces[] = {
      "a",         "B",         "=",   "&",   "+",   "%",      "%2", "%2B", "%2b", "%3D",      "%26",
      "%41",       "%zz",       "%FF", "%C3", "%A9", "%C3%A9", " ",  "?",   "#",   "\xC3\xA9", "\xF0\x9F\x98\x80",
      "%F0%9F%98", "%ED%A0%80", "0",   "=="};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    // A xorshift step: zero would map to itself, so the seed passed in must not be zero. A fixed
    // seed gives the same queries on every run.
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    std::string text;
    // The pieces are drawn from a copy, s, so the query's length does not affect the seed of the
    // next one.
    for (std::uint32_t n = seed % 12, s = seed; n > 0; --n) {
      s = s * 1103515245u + 12345u;
      // The low bits of this generator repeat after short cycles, so the index is taken from the
      // bits above them.
      text += kPieces[(s >> 8) % (sizeof kPieces / sizeof kPieces[0])];
    }
    out.push_back(std::move(text));
  }
  return out;
}

TEST(FormUrlencoded, AgreesWithNodeUrlSearchParams) {
  std::vector<std::string> queries = {"", "a=b&c=d", "a&b=&=c&&", "x=%", "x=%%41", "+%20+", "secret=abc&secret=def"};
  for (std::string& text : generated_queries(3000, 0xF0A4)) queries.push_back(std::move(text));
  std::vector<std::string> lines;
  for (const std::string& text : queries) {
    SecureString line;
    write_json(JsonValue(json_array(JsonValue("form"), JsonValue(std::string_view(text)))), line);
    lines.emplace_back(line.view());
  }
  const std::vector<std::string> answers = test::run_node_script("node_path_and_form.js", lines);
  // The loop below indexes both lists together, so a short answer list must end the test here.
  ASSERT_EQ(answers.size(), queries.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    auto node = parse_json_value(answers[i]);
    ASSERT_TRUE(node.ok() && node->is_array()) << answers[i];
    std::vector<std::pair<std::string, std::string>> want;
    for (const JsonValue& pair : *node->as_array()) {
      const JsonArray& two = *pair.as_array();
      want.emplace_back(two[0].as_string()->view(), two[1].as_string()->view());
    }
    EXPECT_EQ(pairs_of(queries[i]), want) << queries[i];
  }
}

}  // namespace
}  // namespace tolvane
