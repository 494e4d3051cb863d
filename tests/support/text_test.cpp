#include "support/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(Text, Utf8ValidationRefusesEveryIllFormedSequence) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ASCII that is longer than one eight-byte word", true},
      {"\xc2\x80", true},                  // U+0080, smallest two-byte
      {"\xdf\xbf", true},                  // U+07FF
      {"\xe0\xa0\x80", true},              // U+0800, smallest three-byte
      {"\xed\x9f\xbf", true},              // U+D7FF, just below the surrogates
      {"\xee\x80\x80", true},              // U+E000, just above them
      {"\xef\xbf\xbf", true},              // U+FFFF
      {"\xf0\x90\x80\x80", true},          // U+10000, smallest four-byte
      {"\xf4\x8f\xbf\xbf", true},          // U+10FFFF, the last code point
      {"\xc0\x80", false},                 // overlong NUL
      {"\xc1\xbf", false},                 // overlong two-byte
      {"\xe0\x9f\xbf", false},             // overlong three-byte
      {"\xf0\x8f\xbf\xbf", false},         // overlong four-byte
      {"\xed\xa0\x80", false},             // U+D800, high surrogate
      {"\xed\xbf\xbf", false},             // U+DFFF, low surrogate
      {"\xed\xa0\xbd\xed\xb8\x80", false},  // a surrogate pair written as two characters
      {"\xf4\x90\x80\x80", false},         // U+110000
      {"\xf5\x80\x80\x80", false},         // lead byte beyond the range
      {"\xff", false},
      {"\x80", false},                     // lone continuation
      {"abc\xbf", false},
      {"\xc3", false},                     // truncated at the end
      {"\xe2\x82", false},
      {"\xf0\x9f\x98", false},
      {"\xe2\x82z", false},                // continuation replaced by ASCII
      {"\xc3\xa9\xc3", false},
      {"01234567\xc3\xa9" "89abcdef\xed\xa0\x80", false},  // fault after the fast path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
  }
}

TEST(Text, Utf16LengthCountsAstralCharactersTwice) {
  struct Case {
    std::string text;
    std::size_t units;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"\xc3\xa9", 1},                                  // é
      {"\xe2\x82\xac", 1},                              // €
      {"\xf0\x9f\x98\x80", 2},                          // U+1F600
      {"a\xf0\x9f\x98\x80z\xf4\x8f\xbf\xbf", 6},        // ASCII around two astral characters
      {"e\xcc\x81", 2},                                 // e + combining acute: two code points
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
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
      {"\xc2\xa0" "a b\xe3\x80\x80", "a b"},                      // NBSP, ideographic space
      {"\xe2\x80\xa8" "x\xe2\x80\xa9", "x"},                      // line and paragraph separators
      {"\xe2\x80\x8b" "x\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // zero width space stays
      {"\xef\xbb\xbf" "x", "\xef\xbb\xbfx"},                      // BOM stays
      {" \xc3\xa9 ", "\xc3\xa9"},                                 // non-space non-ASCII kept whole
      {" \xff ", "\xff"},                                         // ill-formed bytes stop the trim
      {"\xa0 x", "\xa0 x"},                                       // a bare continuation byte is not NBSP
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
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
      {"stra\xc3\x9f" "e", "stra\xc3\x9f" "e", "STRASSE"},                 // ß becomes SS
      {"\xef\xac\x81" "x", "\xef\xac\x81" "x", "FIX"},                     // ﬁ ligature
      {"\xc4\xb0", "i\xcc\x87", "\xc4\xb0"},                               // İ lowers to i + dot above
      {"i\xc4\xb1", "i\xc4\xb1", "II"},                                    // no Turkish rules: i to I, ı to I
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82",
       "\xce\x9f\xce\x94\xce\x9f\xce\xa3"},                                // ΟΔΟΣ: final sigma ς
      {"\xce\xa3\xce\x91", "\xcf\x83\xce\xb1", "\xce\xa3\xce\x91"},       // ΣΑ: sigma not final
      {"\xce\x90", "\xce\x90", "\xce\x99\xcc\x88\xcc\x81"},                // ΐ triples in bytes
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8", "\xf0\x90\x90\x80"},       // Deseret, astral
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(to_lower_full(c.text), c.lower);
    EXPECT_EQ(to_upper_full(c.text), c.upper);
  }
  // Growth beyond the first guess of the output size: sixty ΐ upper-case to 360 bytes.
  std::string many;
  std::string expected;
  for (int i = 0; i < 60; ++i) {
    many += "\xce\x90";
    expected += "\xce\x99\xcc\x88\xcc\x81";
  }
  EXPECT_EQ(to_upper_full(many), expected);
  EXPECT_FALSE(to_lower_full("A\xed\xa0\x80"));
  EXPECT_FALSE(to_upper_full("\xc3"));
}

}  // namespace
}  // namespace tolvane
