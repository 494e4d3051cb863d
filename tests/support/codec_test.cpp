/*
 * Checks the base64, base64url and hex codecs in both directions. Known vectors tie bytes to fixed
 * texts, the refusal tests feed malformed texts, and the round trips cover short lengths and the
 * edges of the long-text blocks. The rule behind the refusals is that a byte string has exactly
 * one accepted text per base64 format, so loose padding, spare bits and foreign symbols must fail.
 * The exhaustive test proves this for short texts by encoding each accepted result again.
 */
#include "support/codec.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace tolvane {
namespace {

std::string text_of(const SecureBytes& bytes) { return std::string(as_text(bytes)); }

struct Vector {
  std::string bytes;
  std::string base64;
  std::string base64url;
  std::string hex;
};

// The lengths run through the three remainders modulo 3, which decide the padding: one byte left
// over gives "==", two give "=", none gives nothing. The bytes fb ff bf split into the six-bit
// values 62, 63, 62, 63, the two symbols in which the alphabets differ. The single zero byte needs
// an explicit length, since a plain literal would end at it.
const std::vector<Vector> kVectors = {
    {"", "", "", ""},
    {"f", "Zg==", "Zg", "66"},
    {"fo", "Zm8=", "Zm8", "666f"},
    {"foo", "Zm9v", "Zm9v", "666f6f"},
    {"foob", "Zm9vYg==", "Zm9vYg", "666f6f62"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE", "666f6f6261"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy", "666f6f626172"},
    {std::string("\0", 1), "AA==", "AA", "00"},
    {"\xfb\xff\xbf", "+/+/", "-_-_", "fbffbf"},
    {"\xff\xfe", "//4=", "__4", "fffe"},
};

TEST(Codec, KnownVectorsBothWays) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.hex);
    EXPECT_EQ(base64_encode(as_bytes(v.bytes)), v.base64);
    EXPECT_EQ(base64url_encode(as_bytes(v.bytes)), v.base64url);
    EXPECT_EQ(hex_encode(as_bytes(v.bytes)), v.hex);
    EXPECT_EQ(base64_encode_secret(as_bytes(v.bytes)).view(), v.base64);
    EXPECT_EQ(base64url_encode_secret(as_bytes(v.bytes)).view(), v.base64url);
    EXPECT_EQ(hex_encode_secret(as_bytes(v.bytes)).view(), v.hex);

    const auto std_decoded = base64_decode(v.base64);
    const auto url_decoded = base64url_decode(v.base64url);
    const auto hex_decoded = hex_decode(v.hex);
    ASSERT_TRUE(std_decoded && url_decoded && hex_decoded);
    EXPECT_EQ(text_of(*std_decoded), v.bytes);
    EXPECT_EQ(text_of(*url_decoded), v.bytes);
    EXPECT_EQ(text_of(*hex_decoded), v.bytes);

    // Into a buffer of exactly the decoded size, and of no other.
    std::vector<std::uint8_t> into(v.bytes.size() + 1, 0xAA);
    EXPECT_TRUE(base64_decode_into(v.base64, std::span(into).first(v.bytes.size())));
    EXPECT_EQ(as_text(std::span(into).first(v.bytes.size())), v.bytes);
    // The whole buffer is one byte longer than the decoded text, and too large a size is refused
    // as well.
    EXPECT_FALSE(base64_decode_into(v.base64, into));
    // For the empty vector, size() - 1 would wrap round to a huge count.
    if (!v.bytes.empty()) {
      EXPECT_FALSE(base64_decode_into(v.base64, std::span(into).first(v.bytes.size() - 1)));
    }
    EXPECT_TRUE(base64url_decode_into(v.base64url, std::span(into).first(v.bytes.size())));
    EXPECT_EQ(as_text(std::span(into).first(v.bytes.size())), v.bytes);
    EXPECT_FALSE(base64url_decode_into(v.base64url, into));
    // "Zm9vYg" has 6 symbols, or 36 bits, which hold 4 whole bytes; the other 4 bits are spare.
    EXPECT_EQ(base64url_decoded_size_of_length(v.base64url.size()), v.bytes.size());
  }
  // No text of 1 modulo 4 symbols decodes.
  for (std::size_t length : {1u, 5u, 1'398'105u}) EXPECT_FALSE(base64url_decoded_size_of_length(length)) << length;
}

TEST(Codec, StandardBase64RefusesNonCanonicalTextWithReason) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A symbol outside the alphabet is reported ahead of a bad length: "Zm9v\n" has five characters,
  // yet the message names byte 10 at offset 4. Spare bits are blamed on the last symbol. In "Zh=="
  // the h stands for 33, binary 100001, and a single byte uses only its top two bits, so the low
  // four should be zero but are 0001.
  const std::vector<Case> cases = {
      {"Zg", "Invalid padding"},                       // padding left out
      {"Zg=", "Invalid padding"},                      // one "=" short
      {"Zm8==", "Invalid padding"},                    // one "=" too many
      {"Zm9vYmE==", "Invalid padding"},                // two where one belongs
      {"Z===", "Invalid padding"},                     // three "=" are never padding
      {"====", "Invalid padding"},                     //
      {"Zm9v====", "Invalid padding"},                 //
      {"Z", "Invalid input length: 1"},                // one symbol encodes no byte
      {"Zm9vY", "Invalid input length: 5"},            //
      {"Zm9vY=", "Invalid input length: 6"},           //
      {"Zh==", "Invalid last symbol 104, offset 1."},  // unused bits set
      {"Zm9=", "Invalid last symbol 57, offset 2."},   //
      {"AB==", "Invalid last symbol 66, offset 1."},   //
      {"Zg=A", "Invalid symbol 61, offset 2."},        // "=" inside the text
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},    // two padded texts joined
      {"Zm 9v", "Invalid symbol 32, offset 2."},       // white space is not skipped
      {"Zm9v\n", "Invalid symbol 10, offset 4."},      //
      {" Zm9v", "Invalid symbol 32, offset 0."},       //
      {"Zm9vYmFy\r\n", "Invalid symbol 13, offset 8."},
      {"Zm9v-_==", "Invalid symbol 45, offset 4."},  // URL alphabet
      {std::string("Zm\0v", 4), "Invalid symbol 0, offset 2."},
      {"\xc3\xa9Zm9", "Invalid symbol 195, offset 0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(base64_decode(c.text));
    std::array<std::uint8_t, 8> into{};
    // Sizes 0 to 8 are all tried, so the refusal must come from the text and not from a buffer of
    // the wrong size.
    for (std::size_t n = 0; n <= into.size(); ++n) EXPECT_FALSE(base64_decode_into(c.text, std::span(into).first(n)));
    const auto checked = base64_decode_checked(c.text);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(base64_error_message(checked.error()), c.message);
  }
  const auto accepted = base64_decode_checked("Zm9vYg==");
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(text_of(*accepted), "foob");
}

// Here padding is itself an error, even where the standard form would require it. "A" and "Zm9vY"
// leave one symbol over, too few bits for a byte, and "AB" sets spare bits, because B is 1 and the
// low four bits of a second and last symbol must be zero.
TEST(Codec, Base64UrlRefusesPaddingOtherAlphabetAndSpareBits) {
  for (const std::string text : {"AA==", "AA=", "Zm9vYg=", "=", "Zg==", "A", "Zm9vY", "AB", "Zh", "Zm9", "Zm9v+w",
                                 "Zm9v/w", "Zm 9v", "Zm9v\n", " Zm9v", "Zm9v.", "Zm9v~"}) {
    EXPECT_FALSE(base64url_decode(text)) << text;
    std::array<std::uint8_t, 8> into{};
    for (std::size_t n = 0; n <= into.size(); ++n) EXPECT_FALSE(base64url_decode_into(text, std::span(into).first(n)));
  }
}

// Every text of two or three symbols is accepted exactly when the bytes it
// gives encode back to it; likewise every padded four-character group.
TEST(Codec, AcceptanceMatchesCanonicalReencodingForAllShortTexts) {
  const std::string alphabet_url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const std::string alphabet_std = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The checks in the loops run only for accepted texts, so a decoder that refused good input
  // would pass them. The counts catch that.
  int accepted_url = 0;
  int accepted_std = 0;
  for (char a : alphabet_url) {
    for (char b : alphabet_url) {
      const std::string two{a, b};
      if (auto bytes = base64url_decode(two)) {
        // A lenient decoder that took "Zh" would give the byte 66 hex, which encodes back to "Zg"
        // and fails here.
        ASSERT_EQ(base64url_encode(*bytes), two);
        ++accepted_url;
      }
      // Of the 262,144 three-symbol texts one in four has its two spare bits clear, which leaves
      // 65,536.
      for (char c : alphabet_url) {
        const std::string three{a, b, c};
        if (auto bytes = base64url_decode(three)) {
          ASSERT_EQ(base64url_encode(*bytes), three);
          ++accepted_url;
        }
      }
    }
  }
  for (char a : alphabet_std) {
    for (char b : alphabet_std) {
      const std::string two = std::string{a, b} + "==";
      if (auto bytes = base64_decode(two)) {
        ASSERT_EQ(base64_encode(*bytes), two);
        ++accepted_std;
      }
      for (char c : alphabet_std) {
        const std::string three = std::string{a, b, c} + "=";
        if (auto bytes = base64_decode(three)) {
          ASSERT_EQ(base64_encode(*bytes), three);
          ++accepted_std;
        }
      }
    }
  }
  // Each one- and two-byte value has exactly one encoding, and it is accepted.
  EXPECT_EQ(accepted_url, 256 + 65536);
  EXPECT_EQ(accepted_std, 256 + 65536);
}

// The byte is added after the checks, so the first round works on the empty string and the last on
// 299 bytes.
TEST(Codec, RoundTripsEveryLengthAndByteValue) {
  std::string bytes;
  for (int length = 0; length < 300; ++length) {
    SCOPED_TRACE(length);
    const auto b64 = base64_decode(base64_encode(as_bytes(bytes)));
    const auto url = base64url_decode(base64url_encode(as_bytes(bytes)));
    const auto hex = hex_decode(hex_encode(as_bytes(bytes)));
    ASSERT_TRUE(b64 && url && hex);
    EXPECT_EQ(text_of(*b64), bytes);
    EXPECT_EQ(text_of(*url), bytes);
    EXPECT_EQ(text_of(*hex), bytes);
    // Since 7 is odd, the low eight bits of length * 7 + 3 take all 256 values before they repeat.
    bytes.push_back(static_cast<char>(length * 7 + 3));
  }
}

// The encoders write long texts a block at a time: every length about the
// block's edges, and a chunk's, comes back whole.
TEST(Codec, LongTextsRoundTripAcrossTheEncodersBlocks) {
  for (const std::size_t length : {3'071u, 3'072u, 3'073u, 3'074u, 6'143u, 6'144u, 6'145u, 1'048'592u}) {
    SCOPED_TRACE(length);
    SecureBytes bytes(length);
    // The i / 256 term makes one 256-byte stretch differ from the next. Byte i + 3,072 is 12 more
    // than byte i, modulo 256, so a block that was repeated or swapped would show up in the
    // comparison.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 256);
    const SecureString b64 = base64_encode_secret(bytes);
    const SecureString url = base64url_encode_secret(bytes);
    EXPECT_EQ(b64.size(), base64_text_size(length));
    EXPECT_EQ(b64.view(), base64_encode(bytes));
    EXPECT_EQ(url.view(), base64url_encode(bytes));
    const auto b64_back = base64_decode(b64.view());
    const auto url_back = base64url_decode(url.view());
    ASSERT_TRUE(b64_back && url_back);
    EXPECT_TRUE(*b64_back == bytes);
    EXPECT_TRUE(*url_back == bytes);
  }
}

TEST(Codec, HexIsLowerCaseUnlessBothCasesAreAsked) {
  struct Case {
    std::string text;
    bool lower_only;
    bool any_case;
  };
  const std::vector<Case> cases = {
      {"00ff7a", true, true}, {"00FF7A", false, true}, {"00fF7a", false, true}, {"0", false, false},
      {"0g", false, false},   {"0G", false, false},    {" 00", false, false},   {"00 ", false, false},
      {"0x00", false, false}, {"+0", false, false},    {"", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hex_decode(c.text).has_value(), c.lower_only);
    const auto any = hex_decode_any_case(c.text);
    ASSERT_EQ(any.has_value(), c.any_case);
    if (!any) continue;
    std::string lower = c.text;
    // The encoder writes lower case, so the input is folded before the comparison; "00FF7A" has to
    // come back as "00ff7a".
    for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'F' ? ch - 'A' + 'a' : ch);
    EXPECT_EQ(hex_encode(*any), lower);
  }
}

}  // namespace
}  // namespace tolvane
