#include "support/crypto/hash.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/codec.hpp"

namespace tolvane::crypto {
namespace {

TEST(Hash, KnownAnswers) {
  const auto abc = as_bytes("abc");
  EXPECT_EQ(hex_encode(sha1(abc)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex_encode(sha256(abc)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_encode(sha256({as_bytes("a"), as_bytes("bc")})), hex_encode(sha256(abc)));
  EXPECT_EQ(hex_encode(sha512(abc)).substr(0, 32), "ddaf35a193617abacc417349ae204131");
  Sha256Stream s;
  s.update(as_bytes("ab"));
  s.update(as_bytes("c"));
  EXPECT_EQ(hex_encode(s.finish()), hex_encode(sha256(abc)));
  // The forms that write a key's digest into zeroing storage give the same bytes.
  EXPECT_EQ(hex_encode(sha256_secret(abc)), hex_encode(sha256(abc)));
  Sha256Stream secret;
  secret.update(abc);
  EXPECT_EQ(hex_encode(secret.finish_secret()), hex_encode(sha256(abc)));
}

// A reused context starts each message afresh: nothing of the one before
// (a longer one, a piece of one, an empty one) carries over.
TEST(Hash, ReusedSha256ContextHashesEachMessageAlone) {
  const std::string block_and_more(100, 'x');
  const char* const messages[] = {"abc", "", "a much longer message than the one before it", "abc", "x"};
  Sha256Hasher hasher;
  EXPECT_EQ(hex_encode(hasher(as_bytes(block_and_more))), hex_encode(sha256(as_bytes(block_and_more))));
  for (const char* message : messages) {
    EXPECT_EQ(hex_encode(hasher(as_bytes(message))), hex_encode(sha256(as_bytes(message)))) << message;
  }
  EXPECT_EQ(hex_encode(hasher({as_bytes("a"), as_bytes(""), as_bytes("bc")})),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hash, HmacAndHkdfRfcVectors) {
  // RFC 4231 test case 2.
  EXPECT_EQ(hex_encode(hmac_sha256(as_bytes("Jefe"), as_bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // RFC 5869 test case 3 (empty salt and info).
  std::vector<std::uint8_t> ikm(22, 0x0b);
  auto okm = hkdf_sha256(ikm, {}, {}, 42);
  EXPECT_EQ(hex_encode(okm), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(Hash, ConstantTimeEqual) {
  EXPECT_TRUE(constant_time_equal(as_bytes("abc"), as_bytes("abc")));
  EXPECT_FALSE(constant_time_equal(as_bytes("abc"), as_bytes("abd")));
  EXPECT_FALSE(constant_time_equal(as_bytes("abc"), as_bytes("ab")));
}

}  // namespace
}  // namespace tolvane::crypto
