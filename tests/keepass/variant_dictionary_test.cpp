/*
 * Builds serialised variant dictionaries byte by byte and checks what the parser and the typed
 * lookups return. Each input starts from a version header, takes entries from a helper and, where
 * it is meant to be well formed, ends with a null byte. The accepted inputs check decoded values,
 * replacement of repeated keys and trailing bytes, while the malformed ones check the exact error
 * text.
 */
#include "keepass/format/variant_dictionary.hpp"

#include <gtest/gtest.h>

#include "support/byte_cursor.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::keepass {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = VariantDictionaryError::Kind;

// One serialised entry.
void entry(Bytes& out, std::uint8_t type, std::string_view key, const Bytes& value) {
  // Lengths are little-endian and 32 bits wide. Type 0x04 with key "K" and value {1, 0, 0, 0}
  // gives 04, 01 00 00 00, 4B, 04 00 00 00, 01 00 00 00.
  ByteWriter w(out);
  w.put_u8(type);
  w.put_u32_le(static_cast<std::uint32_t>(key.size()));
  w.put_bytes(as_bytes(key));
  w.put_u32_le(static_cast<std::uint32_t>(value.size()));
  w.put_bytes(value);
}

// The version is little-endian too: 00 01 reads as 256, and 01 01 in the malformed cases as 257.
Bytes header() {
  Bytes b;
  b.reserve(256);
  b.push_back(0x00);
  b.push_back(0x01);
  return b;
}

TEST(VariantDictionary, ReadsEveryValueKind) {
  Bytes b = header();
  // The two lowest bytes differ, so a wrong byte order shows: 1 + 2 * 256 is 0x0201.
  entry(b, 0x04, "u32", {1, 2, 0, 0});
  entry(b, 0x05, "u64", {1, 0, 0, 0, 0, 0, 0, 0x80});
  // A value of 2 reads as true, so the byte need not be exactly 1.
  entry(b, 0x08, "bool", {2});
  entry(b, 0x0C, "i32", {0xFF, 0xFF, 0xFF, 0xFF});
  entry(b, 0x0D, "i64", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  entry(b, 0x18, "str", {'h', 0xFF, 'i'});
  entry(b, 0x42, "bytes", {9, 8, 7});
  b.push_back(0);
  auto d = parse_variant_dictionary(b);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(std::get<std::uint32_t>(d->at("u32")), 0x0201u);
  EXPECT_EQ(std::get<std::uint64_t>(d->at("u64")), 0x8000000000000001ull);
  EXPECT_EQ(std::get<bool>(d->at("bool")), true);
  EXPECT_EQ(std::get<std::int32_t>(d->at("i32")), -1);
  EXPECT_EQ(std::get<std::int64_t>(d->at("i64")), -2);
  EXPECT_EQ(std::get<std::string>(d->at("str")), "h\xEF\xBF\xBDi");  // invalid UTF-8 replaced
  EXPECT_EQ(std::get<Bytes>(d->at("bytes")), (Bytes{9, 8, 7}));
}

TEST(VariantDictionary, LaterKeyReplacesEarlier) {
  Bytes b = header();
  entry(b, 0x05, "R", {1, 0, 0, 0, 0, 0, 0, 0});
  entry(b, 0x05, "R", {7, 0, 0, 0, 0, 0, 0, 0});
  b.push_back(0);
  auto d = parse_variant_dictionary(b);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*variant_dictionary_get_u64(*d, "R"), 7u);
}

TEST(VariantDictionary, RefusesMalformedInputWithItsText) {
  // The tail stands where the end byte belongs; an empty one leaves the dictionary unterminated.
  auto with_entry = [](std::uint8_t type, const Bytes& value, Bytes tail) {
    Bytes b = header();
    entry(b, type, "K", value);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  Bytes truncated_value = header();
  entry(truncated_value, 0x42, "K", Bytes(20, 1));
  // The length field still says 20 while only 15 bytes of the value remain.
  truncated_value.resize(truncated_value.size() - 5);
  Bytes long_key = header();
  // The key length claims 255 bytes, but only the six letters a to f follow.
  for (int x : {0x42, 0xFF, 0, 0, 0, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66})
    long_key.push_back(static_cast<std::uint8_t>(x));
  // Ten zero bytes after an entry are an end byte and nine more. Nine is the size of the smallest
  // entry, a type and two lengths, so they are parsed as one and type 0 is refused.
  struct Case {
    const char* name;
    Bytes input;
    std::string text;
  } cases[] = {
      {"empty", {}, "Unexpected end of file while parsing VariantDictionary"},
      {"one byte", {0x00}, "Unexpected end of file while parsing VariantDictionary"},
      {"version only", {0x00, 0x01}, "VariantDictionary did not end with null byte, when it should"},
      {"version 257", {0x01, 0x01, 0x00}, "Invalid variant dictionary version: 257"},
      {"u64 of 4 bytes", with_entry(0x05, {1, 2, 3, 4}, {0}), "Unexpected end of file while parsing VariantDictionary"},
      {"bool of 2 bytes", with_entry(0x08, {1, 1}, {0}), "Unexpected end of file while parsing VariantDictionary"},
      {"type 7", with_entry(0x07, {1, 2, 3, 4}, {0}), "Invalid value type: 7"},
      {"no end byte", with_entry(0x04, {1, 0, 0, 0}, {}),
       "VariantDictionary did not end with null byte, when it should"},
      {"wrong end byte", with_entry(0x04, {1, 0, 0, 0}, {5}),
       "VariantDictionary did not end with null byte, when it should"},
      {"nine extra bytes", with_entry(0x04, {1, 0, 0, 0}, Bytes(10, 0)), "Invalid value type: 0"},
      {"value past end", truncated_value, "Unexpected end of file while parsing VariantDictionary"},
      {"key past end", long_key, "Unexpected end of file while parsing VariantDictionary"},
  };
  for (const auto& c : cases) {
    auto d = parse_variant_dictionary(c.input);
    ASSERT_FALSE(d.ok()) << c.name;
    EXPECT_EQ(format_variant_dictionary_error(d.error()), c.text) << c.name;
  }
}

TEST(VariantDictionary, AcceptsEmptyAndUpToEightTrailingBytes) {
  EXPECT_TRUE(parse_variant_dictionary(Bytes{0x00, 0x01, 0x00}).ok());
  Bytes b = header();
  entry(b, 0x04, "K", {1, 0, 0, 0});
  b.push_back(0);
  // Eight is the most that can follow: one byte more and the parser looks for another entry.
  b.insert(b.end(), 8, 0xAA);  // ignored after the end byte
  EXPECT_TRUE(parse_variant_dictionary(b).ok());
}

TEST(VariantDictionary, LookupsDoNotConvertBetweenKinds) {
  Bytes b = header();
  entry(b, 0x04, "R", {1, 0, 0, 0});
  b.push_back(0);
  auto d = parse_variant_dictionary(b);
  ASSERT_TRUE(d.ok());
  // The stored 32-bit 1 would fit in 64 bits, yet the lookup refuses it. Keys are case-sensitive,
  // so "r" is missing, not mistyped.
  EXPECT_EQ(format_variant_dictionary_error(variant_dictionary_get_u64(*d, "R").error()), "Mistyped value: R");
  EXPECT_EQ(format_variant_dictionary_error(variant_dictionary_get_bytes(*d, "R").error()), "Mistyped value: R");
  EXPECT_EQ(format_variant_dictionary_error(variant_dictionary_get_u32(*d, "r").error()), "Missing key: r");
  EXPECT_EQ(*variant_dictionary_get_u32(*d, "R"), 1u);
}

}  // namespace
}  // namespace tolvane::keepass
