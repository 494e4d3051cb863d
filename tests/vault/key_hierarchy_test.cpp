/*
 * Pins the byte encodings that key derivation rests on: strict base64url decoding, the transcript
 * layout, lower-case hex and the subkeys themselves. Expected values are written out as hex, and
 * the subkey is also compared with a direct HKDF-SHA-256 call. The tests share no state and can
 * run in any order.
 */
#include "core/vault/key_hierarchy.hpp"

#include <gtest/gtest.h>

#include "core/shared/strict_base64url.hpp"
#include "crypto/test_hex.hpp"
#include "support/crypto/hash.hpp"

namespace tolvane::core {
namespace {

using tolvane::test::tohex;

TEST(StrictBase64url, TableOfTexts) {
  struct Case {
    const char* text;
    const char* bytes;  // hex, or nullptr when refused
  };
  // Spare bits after the last whole byte must be zero: "AB" is 000000 000001, one byte plus the
  // bits 0001, so it is refused, while "AA" gives 00. A lone "A" has six bits, too few for a byte.
  // "-_8" is 62, 63, 60, which gives fb ff and two zero bits.
  const Case cases[] = {
      {"AA", "00"},      {"AB", nullptr}, {"AA==", nullptr}, {"A", nullptr},  {"a+b_", nullptr},
      {"a/b_", nullptr}, {"", ""},        {"-_8", "fbff"},   {"AAA", "0000"}, {"AAB", nullptr},
  };
  for (const Case& c : cases) {
    auto decoded = decode_base64url_strict(c.text);
    if (c.bytes == nullptr) {
      ASSERT_FALSE(decoded.ok()) << c.text;
      EXPECT_EQ(decoded.error(), CoreError::corrupt_vault()) << c.text;
    } else {
      ASSERT_TRUE(decoded.ok()) << c.text;
      EXPECT_EQ(tohex(*decoded), c.bytes) << c.text;
    }
  }
}

TEST(Transcript, Layout) {
  // The label and a zero byte come first, then a four-byte big-endian length before the part: 78
  // 00, 00000003, 616263.
  EXPECT_EQ(tohex(encode_transcript("x", {as_bytes("abc")})),
            "7800000000036162"
            "63");
  // Without parts nothing follows the zero byte, not even a count.
  EXPECT_EQ(tohex(encode_transcript("lbl", {})), "6c626c00");
  EXPECT_EQ(tohex(encode_transcript("x", {as_bytes(""), as_bytes("")})), "78000000000000000000");
  // Parts are not merely concatenated: moving a byte between parts changes the bytes.
  EXPECT_NE(encode_transcript("x", {as_bytes("ab"), as_bytes("c")}),
            encode_transcript("x", {as_bytes("a"), as_bytes("bc")}));
}

TEST(LowerHex, AppendsTwoDigitsPerByte) {
  SecureString out("k=");
  const std::uint8_t bytes[] = {0x00, 0x0F, 0xA0};
  append_lower_hex(bytes, out);
  EXPECT_EQ(out.view(), "k=000fa0");
}

TEST(DeriveSubkey, DependsOnEveryInputAndNothingElse) {
  RootKey root;
  for (std::size_t i = 0; i < root.size(); ++i) root[i] = static_cast<std::uint8_t>(i);
  // Decodes to the bytes 00 to 0f; the other vault's id below differs just in its last byte, 10.
  const std::string_view vault_id = "AAECAwQFBgcICQoLDA0ODw";
  auto a = derive_subkey(vault_id, root, as_bytes(labels::kManifestKeyInfo));
  auto again = derive_subkey(vault_id, root, as_bytes(labels::kManifestKeyInfo));
  auto other_info = derive_subkey(vault_id, root, as_bytes(labels::kRecordIdKeyInfo));
  auto other_vault = derive_subkey("AAECAwQFBgcICQoLDA0OEA", root, as_bytes(labels::kManifestKeyInfo));
  ASSERT_TRUE(a.ok() && again.ok() && other_info.ok() && other_vault.ok());
  EXPECT_EQ(tohex(*a), tohex(*again));
  EXPECT_NE(tohex(*a), tohex(*other_info));
  EXPECT_NE(tohex(*a), tohex(*other_vault));
  // HKDF-SHA-256 with the decoded vault id as salt, as the outside tool computes it.
  EXPECT_EQ(tohex(*a), tohex(crypto::hkdf_sha256(root, tolvane::test::unhex("000102030405060708090a0b0c0d0e0f"),
                                                 as_bytes(labels::kManifestKeyInfo), 32)));
  // A label and an identifier join with nothing between them.
  auto joined = derive_subkey(vault_id, root, labels::kRecordKeyInfo, "rid");
  auto whole = derive_subkey(vault_id, root, as_bytes("tolvane/record-key/v3|recordId=rid"));
  ASSERT_TRUE(joined.ok() && whole.ok());
  EXPECT_EQ(tohex(*joined), tohex(*whole));
  // A vault id of another length is still a salt; a non-canonical one is refused.
  EXPECT_TRUE(derive_subkey("AAEC", root, as_bytes("i")).ok());
  // The final "Dx" still yields the byte 0f but leaves the bits 0001 over, where "Dw" leaves
  // zeros.
  auto refused = derive_subkey("AAECAwQFBgcICQoLDA0ODx", root, as_bytes("i"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), CoreError::corrupt_vault());
}

}  // namespace
}  // namespace tolvane::core
