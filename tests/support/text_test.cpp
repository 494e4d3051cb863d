#include "support/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

// The mapped text, or "<none>" where the mapping refused the input.
std::string mapped(const std::optional<SecureString>& text) { return text ? std::string(text->view()) : "<none>"; }

TEST(Text, Utf8ValidationRefusesEveryIllFormedSequence) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ASCII that is longer than one eight-byte word", true},
      {"\xc2\x80", true},                   // U+0080, smallest two-byte
      {"\xdf\xbf", true},                   // U+07FF
      {"\xe0\xa0\x80", true},               // U+0800, smallest three-byte
      {"\xed\x9f\xbf", true},               // U+D7FF, just below the surrogates
      {"\xee\x80\x80", true},               // U+E000, just above them
      {"\xef\xbf\xbf", true},               // U+FFFF
      {"\xf0\x90\x80\x80", true},           // U+10000, smallest four-byte
      {"\xf4\x8f\xbf\xbf", true},           // U+10FFFF, the last code point
      {"\xc0\x80", false},                  // overlong NUL
      {"\xc1\xbf", false},                  // overlong two-byte
      {"\xe0\x9f\xbf", false},              // overlong three-byte
      {"\xf0\x8f\xbf\xbf", false},          // overlong four-byte
      {"\xed\xa0\x80", false},              // U+D800, high surrogate
      {"\xed\xbf\xbf", false},              // U+DFFF, low surrogate
      {"\xed\xa0\xbd\xed\xb8\x80", false},  // a surrogate pair written as two characters
      {"\xf4\x90\x80\x80", false},          // U+110000
      {"\xf5\x80\x80\x80", false},          // lead byte beyond the range
      {"\xff", false},
      {"\x80", false},  // lone continuation
      {"abc\xbf", false},
      {"\xc3", false},  // truncated at the end
      {"\xe2\x82", false},
      {"\xf0\x9f\x98", false},
      {"\xe2\x82z", false},  // continuation replaced by ASCII
      {"\xc3\xa9\xc3", false},
      {"01234567\xc3\xa9zzzzzzzz\xed\xa0\x80", false},  // fault after the fast path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
  }
}

// Ill-formed input is passed over one maximal ill-formed subpart at a time:
// the scanner behind the code-point reader, the validator and the lossy view.
TEST(Text, IllFormedInputGoesByMaximalSubparts) {
  struct Case {
    std::string bytes;
    std::string lossy;
  };
  const std::string r = "\uFFFD";
  const Case cases[] = {
      {"a\u00e9\u20ac\U0001F600", "a\u00e9\u20ac\U0001F600"},  // well formed throughout
      {"\x80\xBF", r + r},                                     // lone continuation bytes
      {"\xC0\xAF", r + r},                                     // overlong two-byte form
      {"\xE0\x80\xAF", r + r + r},                             // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},                             // surrogate half
      {"\xF4\x90\x80\x80", r + r + r + r},                     // above U+10FFFF
      {"\xE2\x82", r},                                         // truncated: one subpart
      {"\xF0\x9F\x98x", r + "x"},                              // truncated before an ASCII byte
      {"\xF5z", r + "z"},                                      // never a lead byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(utf8_lossy(bytes), c.lossy);
    // The code-point reader takes the same steps: one per character of the
    // lossy text, and nothing exactly where a U+FFFD stands.
    std::u32string read;
    for (std::size_t at = 0; at < c.bytes.size();) read += next_code_point(c.bytes, at).value_or(U'\uFFFD');
    std::u32string expected;
    for (std::size_t at = 0; at < c.lossy.size();) expected += *next_code_point(c.lossy, at);
    EXPECT_EQ(read, expected);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.lossy == c.bytes);
  }
  std::size_t at = 0;
  EXPECT_EQ(next_code_point("\u20ac!", at), U'\u20ac');
  EXPECT_EQ(at, 3u);
  EXPECT_TRUE(is_ascii("plain text\t\n"));
  EXPECT_FALSE(is_ascii("caf\u00e9"));
}

TEST(Text, Utf16LengthCountsAstralCharactersTwice) {
  struct Case {
    std::string text;
    std::size_t units;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"\u00E9", 1},
      {"\u20AC", 1},
      {"\U0001F600", 2},              // astral: a surrogate pair
      {"a\U0001F600z\U0010FFFF", 6},  // ASCII around two astral characters
      {"e\u0301", 2},                 // e + combining acute: two code points
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(utf16_length(c.text), c.units);
  }
}

TEST(Text, WhiteSpaceIsTheUnicodeProperty) {
  for (char32_t cp : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                      U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(is_unicode_whitespace(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // U+200B ZERO WIDTH SPACE, U+FEFF BOM, U+180E MONGOLIAN VOWEL SEPARATOR and the
  // information separators are not White_Space.
  for (char32_t cp : {U'\0', U'\x1C', U'\x1F', U'A', U'\u180E', U'\u200B', U'\u2060', U'\uFEFF', char32_t{0x110000},
                      char32_t{0xFFFFFFFF}}) {
    EXPECT_FALSE(is_unicode_whitespace(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(Text, TrimAndBlank) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"  ", ""},
      {"abc", "abc"},
      {" \t\r\nabc \n", "abc"},
      {"\u00A0a b\u3000", "a b"},          // no-break space, ideographic space
      {"\u2028x\u2029", "x"},              // line and paragraph separators
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space stays
      {"\uFEFFx", "\uFEFFx"},              // byte order mark stays
      {" \u00E9 ", "\u00E9"},              // non-space non-ASCII kept whole
      {" \xff ", "\xff"},                  // ill-formed bytes stop the trim
      {"\xa0 x", "\xa0 x"},                // a bare continuation byte is not U+00A0
      {"x \xe2\x80", "x \xe2\x80"},        // U+2028 cut short is not White_Space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed);
    EXPECT_EQ(is_blank(c.text), c.trimmed.empty());
  }
}

TEST(Text, FullCaseMappingInTheRootLocale) {
  struct Case {
    std::string text;
    std::string lower;
    std::string upper;
  };
  const std::vector<Case> cases = {
      {"Hello, World 42", "hello, world 42", "HELLO, WORLD 42"},
      {"stra\u00DFe", "stra\u00DFe", "STRASSE"},  // sharp s becomes SS
      {"\uFB01x", "\uFB01x", "FIX"},              // fi ligature
      {"\u0130", "i\u0307", "\u0130"},            // dotted I lowers to i + dot above
      {"i\u0131", "i\u0131", "II"},               // no Turkish rules
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2", "\u039F\u0394\u039F\u03A3"},  // final sigma
      {"\u03A3\u0391", "\u03C3\u03B1", "\u03A3\u0391"},                                      // sigma not final
      {"\u0390", "\u0390", "\u0399\u0308\u0301"},  // one letter, three in upper case
      {"\U00010400", "\U00010428", "\U00010400"},  // astral letter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(mapped(to_lower_full(c.text)), c.lower);
    EXPECT_EQ(mapped(to_upper_full(c.text)), c.upper);
  }
  // Growth beyond the first guess of the output size: sixty U+0390 upper-case to 360 bytes.
  std::string many;
  std::string expected;
  for (int i = 0; i < 60; ++i) {
    many += "\u0390";
    expected += "\u0399\u0308\u0301";
  }
  EXPECT_EQ(mapped(to_upper_full(many)), expected);
  EXPECT_FALSE(to_lower_full("A\xed\xa0\x80"));
  EXPECT_FALSE(to_upper_full("\xc3"));
}

}  // namespace
}  // namespace tolvane
