// The value decoders of the KeePass XML document: accepted texts and the
// exact messages of refused ones.
#include <gtest/gtest.h>

#include "keepass/xml/decoders.hpp"
#include "support/codec.hpp"

namespace tolvane::keepass {
namespace {

// "ok:<value>" or "err:<message>", so that one table holds both outcomes.
template <class T, class F>
std::string outcome(const Decoded<T>& d, F show) {
  // Only the chosen branch is evaluated, so a failed result is not dereferenced. The show function
  // has to return a std::string for the joining to compile, which is why the lambdas below wrap
  // their literals.
  return d.ok() ? "ok:" + show(*d) : "err:" + d.error();
}

std::string b64(std::initializer_list<std::uint8_t> bytes) { return base64_encode(std::vector<std::uint8_t>(bytes)); }

// Base64 of the value as eight little-endian bytes, the binary form of a timestamp. A negative
// value gives its two's complement bytes: -1 becomes eight bytes of 0xFF.
std::string le64(std::int64_t v) {
  std::vector<std::uint8_t> b(8);
  // Byte i takes bits 8*i to 8*i + 7, lowest first. The value is made unsigned before the shift,
  // so the sign bit plays no part in it.
  for (int i = 0; i < 8; ++i)
    b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
  return base64_encode(b);
}

TEST(KeePassXmlDecoders, Flags) {
  const auto opt = [](std::string_view t) {
    return outcome(decode_optional_flag(t), [](const std::optional<bool>& v) {
      return v ? (*v ? std::string("true") : std::string("false")) : std::string("absent");
    });
  };
  const auto req = [](std::string_view t) {
    return outcome(decode_flag(t), [](bool v) { return v ? std::string("true") : std::string("false"); });
  };
  // Letter case does not matter, and "null" or a blank text means absent. A blank text is the only
  // place where spaces are forgiven: " true" is refused, and the message repeats it with its
  // space.
  const std::pair<std::string_view, std::string> optional_cases[] = {
      {"True", "ok:true"},
      {"TRUE", "ok:true"},
      {"1", "ok:true"},
      {"False", "ok:false"},
      {"0", "ok:false"},
      {"NULL", "ok:absent"},
      {"   ", "ok:absent"},
      {"", "ok:absent"},
      {" true", "err:Invalid boolean string:  true"},
      {"yes", "err:Invalid boolean string: yes"},
      {"\u0130", "err:Invalid boolean string: \u0130"},
  };
  // The brackets make blank and space-padded texts visible in a failure message.
  for (const auto& [text, want] : optional_cases) EXPECT_EQ(opt(text), want) << "[" << text << "]";
  // The required form has no absent state, so "null" and blank texts, which the optional form
  // accepts, are errors here.
  const std::pair<std::string_view, std::string> required_cases[] = {
      {"tRuE", "ok:true"},
      {"", "err:Invalid boolean string: "},
      {"null", "err:Invalid boolean string: null"},
      {" ", "err:Invalid boolean string:  "},
  };
  for (const auto& [text, want] : required_cases) EXPECT_EQ(req(text), want) << "[" << text << "]";
}

// The limits are tested on both sides: 2^64 - 1 is read and 2^64 refused, and likewise -2^63 and
// -2^63 - 1. A leading plus is allowed, but spaces are not trimmed.
TEST(KeePassXmlDecoders, Integers) {
  const auto u = [](std::string_view t) {
    return outcome(decode_unsigned(t), [](std::uint64_t v) { return std::to_string(v); });
  };
  const auto s = [](std::string_view t) {
    return outcome(decode_signed(t), [](std::int64_t v) { return std::to_string(v); });
  };
  // One message serves for a stray character, a space, a lone sign and a minus before an unsigned
  // number.
  const std::string digit = "err:error parsing: invalid digit found in string";
  EXPECT_EQ(u("+5"), "ok:5");
  EXPECT_EQ(u("-5"), digit);
  EXPECT_EQ(u(" 5"), digit);
  EXPECT_EQ(u("5 "), digit);
  EXPECT_EQ(u("+"), digit);
  EXPECT_EQ(u("18446744073709551615"), "ok:18446744073709551615");
  EXPECT_EQ(u("18446744073709551616"), "err:error parsing: number too large to fit in target type");
  EXPECT_EQ(s("-1"), "ok:-1");
  EXPECT_EQ(s("+100"), "ok:100");
  EXPECT_EQ(s("-"), digit);
  EXPECT_EQ(s("-9223372036854775808"), "ok:-9223372036854775808");
  EXPECT_EQ(s("-9223372036854775809"), "err:error parsing: number too small to fit in target type");
  EXPECT_EQ(s("9223372036854775808"), "err:error parsing: number too large to fit in target type");
  EXPECT_EQ(s("5 x"), digit);
}

TEST(KeePassXmlDecoders, Timestamps) {
  const auto t = [](std::string_view text) {
    return outcome(decode_timestamp(text), [](const KeePassTimestamp& v) {
      // The time is held in milliseconds; the division brings it back to whole seconds. The suffix
      // tells which of the two written forms was read.
      return std::to_string(v.time.unix_ms / 1000) + (v.base64_form ? " b64" : " text");
    });
  };
  EXPECT_EQ(t("2024-01-02T03:04:05Z"), "ok:1704164645 text");
  EXPECT_EQ(t("0001-01-01T00:00:00Z"), "ok:-62135596800 text");
  EXPECT_EQ(t("9999-12-31T23:59:59Z"), "ok:253402300799 text");
  EXPECT_EQ(t("2024-02-29T00:00:00Z"), "ok:1709164800 text");
  // The binary form counts seconds from the start of year 1, which lies 62135596800 seconds before
  // the Unix epoch. The last valid count is therefore 253402300799 + 62135596800 = 315537897599.
  EXPECT_EQ(t(le64(0)), "ok:-62135596800 b64");
  EXPECT_EQ(t(le64(315537897599)), "ok:253402300799 b64");
  EXPECT_EQ(t(le64(315537897600)), "err:Timestamp out of range");
  EXPECT_EQ(t(le64(-1)), "err:Timestamp out of range");
  // Two limits meet here. This many seconds times 1000 still fits a signed 64-bit number, so only
  // the date is out of range; one second more overflows it and gives the duration message.
  EXPECT_EQ(t(le64(9'223'372'036'854'775)), "err:Timestamp out of range");
  EXPECT_EQ(t(le64(9'223'372'036'854'776)), "err:Timestamp duration out of range");
  EXPECT_EQ(t(le64(-9'223'372'036'854'776)), "err:Timestamp duration out of range");
  EXPECT_EQ(t(b64({1, 2, 3, 4, 5, 6, 7})), "err:Invalid timestamp width");
  EXPECT_EQ(t(""), "err:Invalid timestamp width");
  // Not the text form (no Z, a fraction, an impossible date): read as base64.
  EXPECT_EQ(t("2021-03-04T05:06:07"), "err:Invalid symbol 45, offset 4.");
  // Symbol 45 is the hyphen. The four digits of the year are valid base64 characters, so decoding
  // stops at offset 4, and a malformed date is reported as bad base64.
  EXPECT_EQ(t("2021-03-04T05:06:07.5Z"), "err:Invalid symbol 45, offset 4.");
  EXPECT_EQ(t("2023-02-29T00:00:00Z"), "err:Invalid symbol 45, offset 4.");
  EXPECT_EQ(t("0000-01-01T00:00:00Z"), "err:Invalid symbol 45, offset 4.");
}

TEST(KeePassXmlDecoders, UuidsDataColours) {
  const auto id = [](std::string_view text) {
    return outcome(decode_uuid(text), [](const UuidBytes& u) { return hex_encode(u); });
  };
  EXPECT_EQ(id("AAAAAAAAAAAAAAAAAAAAAA=="), "ok:00000000000000000000000000000000");
  EXPECT_EQ(id(b64({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})),
            "err:invalid length: expected 16 bytes, found 15");
  EXPECT_EQ(id(""), "err:invalid length: expected 16 bytes, found 0");
  // White space is not skipped inside the base64: symbol 32 is the space after the first four
  // characters.
  EXPECT_EQ(id("AAAA AAAA"), "err:Invalid symbol 32, offset 4.");

  const auto colour = [](std::string_view text) {
    return outcome(parse_color(text), [](const KeePassColor& c) {
      return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
    });
  };
  EXPECT_EQ(colour("#FF8000"), "ok:255,128,0");
  EXPECT_EQ(colour("#ff8000"), "ok:255,128,0");
  // Seven bytes beginning with "#" are required, but further "#" signs or a plus before the digits
  // are let through. The remaining 12345 is read as 0x012345, giving 1, 35 and 69.
  EXPECT_EQ(colour("##12345"), "ok:1,35,69");
  EXPECT_EQ(colour("#+12345"), "ok:1,35,69");
  EXPECT_EQ(colour("FF8000"), "err:Cannot parse color: 'FF8000'");
  EXPECT_EQ(colour("#FF800"), "err:Cannot parse color: '#FF800'");
  EXPECT_EQ(colour("#######"), "err:Cannot parse color: '#######'");
  EXPECT_EQ(colour("#GG0000"), "err:Cannot parse color: '#GG0000'");

  // Text that happens to be valid base64 becomes bytes, even if it was meant as a word; "a b"
  // fails to decode and is kept as text.
  EXPECT_EQ(std::get<SecureBytes>(decode_custom_data_value("abcd")), (SecureBytes{0x69, 0xB7, 0x1D}));
  EXPECT_EQ(std::get<SecureString>(decode_custom_data_value("a b")).view(), "a b");
  EXPECT_TRUE(std::get<SecureBytes>(decode_custom_data_value("")).empty());

  // Unlike decode_unsigned, this one trims white space around the number, and its refusal quotes
  // the text.
  EXPECT_EQ(outcome(decode_reference_number(" \t7\n"), [](std::uint64_t v) { return std::to_string(v); }), "ok:7");
  EXPECT_EQ(decode_reference_number("x").error(), "invalid type: string \"x\", expected an unsigned 64-bit number");
}

}  // namespace
}  // namespace tolvane::keepass
