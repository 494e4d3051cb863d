// The lower-case mapping against Python's str.lower() (its own Unicode tables,
// SpecialCasing and Final_Sigma) over every code point Python's tables assign,
// and the piecewise mapping of texts joined at line feeds; the scalar count
// against Python's len(); the collapsed excerpt text.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/outside_tool.hpp"
#include "support/text.hpp"

namespace tolvane {
namespace {

// Must not be given a surrogate, which has no UTF-8 form; the oracle script leaves surrogates out.
void append_utf8(std::string& out, char32_t cp) { icu::UnicodeString(static_cast<UChar32>(cp)).toUTF8String(out); }

// Hexadecimal digits of the bytes, to pass texts to Python unharmed by the shell.
std::string hex_of(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  // An empty text becomes a quoted empty argument. Without it the shell would pass one argument
  // fewer, and the output lines would no longer match the texts.
  return hex.empty() ? std::string("''") : hex;
}

// Python prints "r FIRST LAST" for each run of assigned code points (hex) and
// "m CP X Y ..." for each one whose lower-case form differs.
constexpr const char* kOracle = R"(
import unicodedata
print("v", unicodedata.unidata_version)
start = None
for cp in range(0x110001):
    assigned = cp <= 0x10FFFF and not (0xD800 <= cp <= 0xDFFF) and unicodedata.category(chr(cp)) != "Cn"
    if assigned and start is None:
        start = cp
    if not assigned and start is not None:
        print("r %x %x" % (start, cp - 1))
        start = None
    if assigned:
        c = chr(cp)
        lower = c.lower()
        if lower != c:
            print("m %x %s" % (cp, " ".join("%x" % ord(x) for x in lower)))
)";

// Reads Python's runs and mappings into tables, then lower-cases each assigned code point on its
// own and compares. A code point without an "m" line is expected to stay as it is. Context rules
// such as the final sigma need neighbours and are left to the next test.
TEST(TextCaseOracle, LowerCasingEveryAssignedCodePointMatchesPython) {
  auto out = test::run_python(kOracle);
  ASSERT_TRUE(out.has_value()) << "python3 is required";
  std::istringstream lines(*out);
  // The script loops one step past 10FFFF, an unassigned step that closes and prints a run
  // reaching the last code point.
  std::vector<std::pair<char32_t, char32_t>> runs;
  std::map<char32_t, std::string> lowered;
  std::string version;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "v") {
      fields >> version;
    } else if (kind == "r") {
      unsigned long first = 0, last = 0;
      fields >> std::hex >> first >> last;
      runs.emplace_back(static_cast<char32_t>(first), static_cast<char32_t>(last));
    } else if (kind == "m") {
      unsigned long cp = 0, mapped = 0;
      fields >> std::hex >> cp;
      // One code point may map to several: the line for U+0130 is "m 130 69 307", an i and a
      // combining dot.
      std::string text;
      while (fields >> mapped) append_utf8(text, static_cast<char32_t>(mapped));
      lowered[static_cast<char32_t>(cp)] = text;
    }
  }
  // The set of assigned code points depends on the Unicode version, so a Python with other tables
  // stops here and not in a list of mismatches.
  ASSERT_EQ(version, "14.0.0");
  std::size_t checked = 0;
  std::size_t mismatches = 0;
  std::vector<bool> assigned_in_oracle(0x110000, false);
  for (const auto& [first, last] : runs) {
    for (char32_t cp = first; cp <= last; ++cp) {
      assigned_in_oracle[cp] = true;
      std::string text;
      append_utf8(text, cp);
      const auto it = lowered.find(cp);
      const std::string expected = it == lowered.end() ? text : it->second;
      const auto mine = to_lower_full(text);
      ASSERT_TRUE(mine.has_value());
      // The count goes up for each mismatch, but only the first ten are printed.
      if (mine->view() != expected && ++mismatches <= 10) ADD_FAILURE() << "U+" << std::hex << std::uint32_t{cp};
      ++checked;
    }
  }
  EXPECT_EQ(mismatches, 0U);
  // Without a lower limit, an oracle that printed no runs would pass with zero mismatches.
  EXPECT_GT(checked, 280'000U);
  // What the mapper knows beyond the oracle's tables is not compared.
  std::size_t only_in_mapper = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (!assigned_in_oracle[cp] && u_charType(static_cast<UChar32>(cp)) != U_UNASSIGNED) ++only_in_mapper;
  }
  RecordProperty("code_points_compared", static_cast<int>(checked));
  RecordProperty("code_points_newer_than_oracle", static_cast<int>(only_in_mapper));
  std::printf("compared %zu code points; %zu assigned only in the newer tables were skipped\n", checked,
              only_in_mapper);
}

// Texts joined at line feeds, as the item search builds them.
TEST(TextCaseOracle, PiecewiseMappingAtLineFeedsEqualsTheWholeText) {
  // A capital sigma becomes ς after a letter at the end of a word and σ elsewhere. The full stop,
  // apostrophe and combining accents are looked past in deciding this, but a line feed is not. So
  // "ΑΣ" and "ΣΑ" joined give "ας\nσα", and the pieces can be mapped one by one.
  const std::vector<std::vector<std::string>> texts = {
      {"ΑΣ", "ΣΑ"},         {"Σ", "Σ"},        {"ΑΣ.", "Α"}, {"Α.Σ", "x"}, {"Α'Σ", "'Α"},
      {"ΟΔΟΣ ΣΤΟ", "ΟΔΟΣ"}, {"A\u0345Σ", "Σ"}, {"İ", "Σ"},   {"", "ΑΣ"},   {"Σ\u0301", "\u0301Σ"},
  };
  std::string command =
      "/usr/bin/python3 -c 'import sys\nfor h in sys.argv[1:]: "
      "print(bytes.fromhex(h).decode().lower().encode().hex())'";
  std::vector<std::string> joined;
  for (const auto& parts : texts) {
    std::string whole;
    for (std::size_t i = 0; i < parts.size(); ++i) whole += (i ? "\n" : "") + parts[i];
    joined.push_back(whole);
    // One output line answers one argument. Hexadecimal also keeps the line feeds inside a text
    // from splitting its output line.
    command += " " + hex_of(whole);
  }
  auto out = test::run_tool(command);
  ASSERT_TRUE(out.has_value()) << "python3 is required";
  std::istringstream lines(*out);
  for (std::size_t k = 0; k < texts.size(); ++k) {
    std::string expected_hex;
    ASSERT_TRUE(std::getline(lines, expected_hex));
    std::string expected;
    for (std::size_t i = 0; i + 1 < expected_hex.size(); i += 2) {
      expected += static_cast<char>(std::stoi(expected_hex.substr(i, 2), nullptr, 16));
    }
    SecureString piecewise;
    for (std::size_t i = 0; i < texts[k].size(); ++i) {
      if (i) piecewise.push_back('\n');
      ASSERT_TRUE(append_lower_full(texts[k][i], piecewise));
    }
    EXPECT_EQ(piecewise.view(), expected) << joined[k];
    EXPECT_EQ(to_lower_full(joined[k])->view(), expected) << joined[k];
  }
}

TEST(TextCounts, ScalarCountAgainstPythonLength) {
  // Scalars are neither bytes nor visible characters: U+1F511 with x is 5 bytes, and an a with a
  // combining accent shows as one character, yet both count 2.
  const std::vector<std::string> texts = {"", "abc", "é", "ééééééé", "\U0001F511x", "a\u0301", "\u2026"};
  std::string command =
      "/usr/bin/python3 -c 'import sys\nfor h in sys.argv[1:]: print(len(bytes.fromhex(h).decode()))'";
  for (const auto& t : texts) command += " " + hex_of(t);
  auto out = test::run_tool(command);
  ASSERT_TRUE(out.has_value()) << "python3 is required";
  std::istringstream lines(*out);
  for (const auto& t : texts) {
    std::string n;
    ASSERT_TRUE(std::getline(lines, n));
    EXPECT_EQ(scalar_count(t), std::stoul(n)) << t;
  }
}

TEST(TextCounts, AppendingAMappingThatFailsLeavesTheTextAsItWas) {
  SecureString out(std::string_view("kept"));
  // ED A0 80 would encode a surrogate and is invalid UTF-8. The valid A before it would leave an
  // "a" behind if the output were written as the mapping went along.
  EXPECT_FALSE(append_lower_full("A\xed\xa0\x80", out));
  EXPECT_EQ(out.view(), "kept");
  EXPECT_TRUE(append_lower_full("\u0130X", out));
  EXPECT_EQ(out.view(), "kepti\u0307x");
}

TEST(TextCollapse, RunsOfWhiteSpaceBecomeOneSpaceAndTheCutFallsOnCharacters) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string collapsed;
    bool cut;
  };
  // max counts characters, not bytes: two of "ééé" are kept, which is 4 bytes. White space at the
  // end does not count as cut text, so "abc   " at 3 is not cut, whereas "ab cd" at 3 is cut and
  // keeps its space.
  for (const Case& c : std::vector<Case>{
           {"", 5, "", false},
           {" \t\n ", 5, "", false},
           {"  a \n\t b  ", 5, "a b", false},
           {"a\u2003\u00A0b", 3, "a b", false},
           {"abcdef", 3, "abc", true},
           {"ab cd", 3, "ab ", true},
           {"ab cd", 2, "ab", true},
           {"ééé", 2, "éé", true},
           {"abc   ", 3, "abc", false},
           {"\U0001F511\U0001F511", 1, "\U0001F511", true},
       }) {
    const CollapsedText out = collapse_whitespace(c.text, c.max);
    EXPECT_EQ(out.text.view(), c.collapsed) << c.text;
    EXPECT_EQ(out.cut, c.cut) << c.text;
  }
}

}  // namespace
}  // namespace tolvane
