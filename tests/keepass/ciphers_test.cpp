/*
 * Database ciphers are checked here from identifier to plaintext. Outer ciphers are picked by a
 * byte identifier, built from key and IV, and may fail either at construction or at decryption;
 * inner streams are picked by number, built from a stream key, and keep their position between
 * calls. Expected bytes come from python3-cryptography, from published vectors or from the crypto
 * module, so the code under test is not compared with itself. Failures are compared by their
 * formatted text.
 */
#include "keepass/format/ciphers.hpp"

#include <gtest/gtest.h>

#include "crypto/outside_tool.hpp"
#include "crypto/test_hex.hpp"
#include "support/crypto/hash.hpp"

namespace tolvane::keepass {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::tohex;
using test::unhex;

TEST(CipherSelection, IdentifiersAndTheirFailures) {
  EXPECT_EQ(*keepass_outer_cipher_from_id(kCipherIdAes256), KeePassOuterCipher::Aes256);
  EXPECT_EQ(*keepass_outer_cipher_from_id(kCipherIdTwofish), KeePassOuterCipher::Twofish);
  EXPECT_EQ(*keepass_outer_cipher_from_id(kCipherIdChaCha20), KeePassOuterCipher::ChaCha20);
  // Two bytes of a valid identifier are not enough, so the match covers the whole length. The
  // message lists the bytes it was given in decimal: 0x31 is 49 and 0xC1 is 193.
  auto bad = keepass_outer_cipher_from_id(std::span(kCipherIdAes256).first(2));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(format_outer_cipher_error(bad.error()), "Invalid outer cipher ID: [49, 193]");

  EXPECT_EQ(*keepass_inner_stream_from_id(0), KeePassInnerStream::None);
  EXPECT_EQ(*keepass_inner_stream_from_id(2), KeePassInnerStream::Salsa20);
  EXPECT_EQ(*keepass_inner_stream_from_id(3), KeePassInnerStream::ChaCha20);
  // 1 falls in the gap between known numbers, 4 lies just past them, and 0xFFFFFFFF shows that the
  // number is printed unsigned.
  for (std::uint32_t id : {1u, 4u, 0xFFFFFFFFu}) {
    auto e = keepass_inner_stream_from_id(id);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(format_inner_cipher_error(e.error()), "Invalid inner cipher ID: " + std::to_string(id));
  }
}

// AES-256-CBC with PKCS#7 from python3-cryptography, for the padding cases.
std::optional<Bytes> python_aes_cbc(const Bytes& key, const Bytes& iv, const Bytes& plain, bool pad) {
  // With pad false the plaintext must already be a multiple of 16 bytes, or finalize() raises in
  // Python.
  auto out = test::run_python(
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
      "from cryptography.hazmat.primitives import padding\n"
      "p = bytes.fromhex('" +
      tohex(plain) + "')\n" + (pad ? "pd = padding.PKCS7(128).padder(); p = pd.update(p) + pd.finalize()\n" : "") +
      "e = Cipher(algorithms.AES(bytes.fromhex('" + tohex(key) + "')), modes.CBC(bytes.fromhex('" + tohex(iv) +
      "'))).encryptor()\n"
      "print((e.update(p) + e.finalize()).hex())\n");
  if (!out) return std::nullopt;
  return unhex(*out);
}

TEST(OuterCipher, AesCbcRemovesPaddingAndRefusesBadPadding) {
  // A missing tool fails the test instead of skipping it, so the comparison cannot drop out
  // unnoticed.
  if (!test::tool_available("/usr/bin/python3")) FAIL() << "no /usr/bin/python3";
  const Bytes key(32, 0x11), iv(16, 0x22);
  // PKCS#7 adds 1 to 16 bytes. Length 15 gets a single byte, 16 gets a whole extra block, and 0
  // becomes one block of padding alone, which must decrypt to nothing.
  for (std::size_t len : {0u, 1u, 15u, 16u, 33u}) {
    Bytes plain(len);
    for (std::size_t i = 0; i < len; ++i) plain[i] = static_cast<std::uint8_t>(i);
    auto ct = python_aes_cbc(key, iv, plain, true);
    if (!ct) FAIL() << "python3-cryptography unavailable";
    auto d = make_outer_cipher(KeePassOuterCipher::Aes256, key, iv);
    ASSERT_TRUE(d.ok());
    auto out = d->decrypt(*ct);
    ASSERT_TRUE(out.ok()) << len;
    EXPECT_EQ(Bytes(out->begin(), out->end()), plain);
  }
  // Valid padding ends in a byte n from 1 to 16, with the last n bytes all equal to n. The first
  // two cases fall just outside that range at either end.
  struct Case {
    const char* name;
    Bytes last_block;  // plaintext of the final block, encrypted without padding
  } bad[] = {
      {"last byte 0", Bytes(16, 0)},
      {"last byte 17", Bytes(16, 17)},
      {"inconsistent run",
       [] {
         // The last byte 4 claims bytes 12 to 15 as padding, but byte 12 holds 3. A check of the
         // final byte alone would accept this block.
         Bytes b(16, 4);
         b[12] = 3;
         return b;
       }()},
  };
  for (const auto& c : bad) {
    auto ct = python_aes_cbc(key, iv, c.last_block, false);
    ASSERT_TRUE(ct.has_value());
    auto d = make_outer_cipher(KeePassOuterCipher::Aes256, key, iv);
    auto out = d->decrypt(*ct);
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(format_keepass_crypto_error(out.error()), "Padding error") << c.name;
  }
}

TEST(OuterCipher, LengthRefusalsAtTheirStage) {
  const Bytes k32(32, 1), k16(16, 1), iv16(16, 2), iv12(12, 2), block(16, 3);
  // CBC ciphers copy key and IV and refuse at decryption.
  struct Case {
    // Each row has one wrong part. A bad key or IV length reads "Invalid Length"; a payload that
    // is empty or no multiple of 16 reads "Padding error", since even an empty plaintext encrypts
    // to one full block.
    KeePassOuterCipher cipher;
    Bytes key, iv, payload;
    std::string text;
  } cases[] = {
      {KeePassOuterCipher::Aes256, k16, iv16, block, "Invalid Length"},
      {KeePassOuterCipher::Aes256, k32, iv12, block, "Invalid Length"},
      {KeePassOuterCipher::Aes256, k32, iv16, {}, "Padding error"},
      {KeePassOuterCipher::Aes256, k32, iv16, Bytes(17, 0), "Padding error"},
      {KeePassOuterCipher::Twofish, Bytes(20, 1), iv16, block, "Invalid Length"},
      {KeePassOuterCipher::Twofish, k16, iv16, Bytes(15, 0), "Padding error"},
  };
  for (const auto& c : cases) {
    auto d = make_outer_cipher(c.cipher, c.key, c.iv);
    // Construction has to succeed here even with a bad length; this is what pins the refusal to
    // decryption.
    ASSERT_TRUE(d.ok());
    auto out = d->decrypt(c.payload);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(format_keepass_crypto_error(out.error()), c.text);
  }
  // ChaCha20 refuses at construction.
  for (const auto& [key, iv] : {std::pair{k32, iv16}, std::pair{k16, iv12}}) {
    // One pair has a wrong nonce length and the other a wrong key length, so both checks are
    // exercised separately.
    auto d = make_outer_cipher(KeePassOuterCipher::ChaCha20, key, iv);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(format_keepass_crypto_error(d.error()), "Invalid Length");
  }
}

TEST(OuterCipher, TwofishCbcTakesEveryTwofishKeyLength) {
  // The all-zero key encrypts the zero block to these published ciphertexts.
  // With an IV of sixteen 0x10 bytes that ciphertext decrypts to one block of
  // full padding, so the plaintext is empty; another IV spoils the padding.
  struct Case {
    std::size_t key_length;
    const char* zero_block_ciphertext;
  } cases[] = {
      {16, "9f589f5cf6122c32b6bfec2f2ae8c35a"},
      {24, "efa71f788965bd4453f860178fc19101"},
      {32, "57ff739d4dc92c1bd7fc01700cc8216f"},
  };
  for (const auto& c : cases) {
    // CBC xors the decrypted block with the IV. That block is zero here, so the plaintext is the
    // IV itself: sixteen bytes of 0x10 say "remove 16", while 0x11 says 17, more than a block
    // holds.
    const Bytes key(c.key_length, 0), padding_iv(16, 0x10), other_iv(16, 0x11);
    auto d = make_outer_cipher(KeePassOuterCipher::Twofish, key, padding_iv);
    ASSERT_TRUE(d.ok());
    auto out = d->decrypt(unhex(c.zero_block_ciphertext));
    ASSERT_TRUE(out.ok()) << c.key_length;
    EXPECT_TRUE(out->empty()) << c.key_length;
    auto spoiled = make_outer_cipher(KeePassOuterCipher::Twofish, key, other_iv);
    ASSERT_TRUE(spoiled.ok());
    auto refused = spoiled->decrypt(unhex(c.zero_block_ciphertext));
    ASSERT_FALSE(refused.ok()) << c.key_length;
    EXPECT_EQ(format_keepass_crypto_error(refused.error()), "Padding error");
  }
}

TEST(OuterCipher, ChaCha20DecryptsAnyLengthFromBlockZero) {
  const Bytes key(32, 0), nonce(12, 0);
  auto d = make_outer_cipher(KeePassOuterCipher::ChaCha20, key, nonce);
  ASSERT_TRUE(d.ok());
  // Zero bytes xored with the key stream give the key stream itself. Five bytes in and five out
  // show that there is no block rounding and no padding to strip.
  auto out = d->decrypt(Bytes(5, 0));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(tohex(*out), "76b8e0ada0");  // RFC 8439 A.1 #1 key stream
}

TEST(InnerStream, SalsaAndChaChaDeriveKeyAndNonceFromTheStreamKey) {
  if (!test::tool_available("/usr/bin/python3")) FAIL() << "no /usr/bin/python3";
  // At 25 bytes the stream key fits neither cipher directly, so it has to be hashed first.
  // Python's ChaCha20 takes a 16-byte nonce whose first four bytes are the block counter, hence
  // bytes(4), counter zero, before the twelve nonce bytes taken from the hash.
  const Bytes stream_key = unhex("0102030405060708090a0b0c0d0e0f10111213141516171819");
  // ChaCha20: key and nonce from SHA-512 of the stream key.
  auto ref = test::run_python(
      "import hashlib\n"
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms\n"
      "h = hashlib.sha512(bytes.fromhex('" +
      tohex(stream_key) +
      "')).digest()\n"
      "e = Cipher(algorithms.ChaCha20(h[:32], bytes(4) + h[32:44]), mode=None).encryptor()\n"
      "print(e.update(bytes(70)).hex())\n");
  if (!ref) FAIL() << "python3-cryptography unavailable";
  auto chacha = make_inner_stream_cipher(KeePassInnerStream::ChaCha20, stream_key);
  // Two calls of 10 and 60 bytes use key stream bytes 0-9 and 10-69.
  auto a = chacha.decrypt(Bytes(10, 0));
  // This call starts inside the first 64-byte block and runs into the second, so the cipher must
  // keep both its counter and the unused rest of a block.
  auto b = chacha.decrypt(Bytes(60, 0));
  EXPECT_EQ(tohex(a) + tohex(b), *ref);

  // Salsa20: SHA-256 of the stream key with the fixed nonce, compared with the
  // crypto module's Salsa20 (checked against the eSTREAM vectors there).
  const auto k = crypto::sha256(stream_key);
  auto salsa_ref = crypto::StreamCipher::create(crypto::StreamCipherKind::Salsa20, k, unhex("E830094B97205D2A"));
  Bytes expected(70, 0);
  // apply() works in place, so the zero buffer turns into the reference key stream.
  salsa_ref->apply(expected);
  auto salsa = make_inner_stream_cipher(KeePassInnerStream::Salsa20, stream_key);
  auto c = salsa.decrypt(Bytes(10, 0));
  auto d = salsa.decrypt(Bytes(60, 0));
  EXPECT_EQ(tohex(c) + tohex(d), tohex(expected));
}

TEST(InnerStream, NoneAndEmptyInputLeaveEverythingAsItWas) {
  auto none = make_inner_stream_cipher(KeePassInnerStream::None, {});
  EXPECT_EQ(tohex(none.decrypt(Bytes{1, 2, 3})), "010203");
  const Bytes key{9};
  auto s1 = make_inner_stream_cipher(KeePassInnerStream::ChaCha20, key);
  auto s2 = make_inner_stream_cipher(KeePassInnerStream::ChaCha20, key);
  // An empty call must not move the stream on. s2 never sees one, so the next eight bytes of both
  // match only if s1 is still at its start.
  EXPECT_TRUE(s1.decrypt(Bytes{}).empty());
  EXPECT_EQ(tohex(s1.decrypt(Bytes(8, 0))), tohex(s2.decrypt(Bytes(8, 0))));
}

}  // namespace
}  // namespace tolvane::keepass
