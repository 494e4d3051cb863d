/*
 * Checks CBC decryption, the ChaCha20 and Salsa20 key streams and repeated AES-256 block
 * encryption against published vectors or python3-cryptography. Tables of lengths pin down which
 * keys, IVs, nonces and ciphertexts are refused. The Python comparisons paste the test's own key
 * and input into a short script as hex, so both sides work from the same bytes. They fail, and do
 * not skip, when the interpreter or the module is missing.
 */
#include "support/crypto/symmetric.hpp"

#include <gtest/gtest.h>

#include <array>

#include "crypto/outside_tool.hpp"
#include "crypto/test_hex.hpp"

namespace tolvane::crypto {
namespace {

using test::tohex;
using test::unhex;

TEST(CbcDecrypt, AesMatchesNistVector) {
  // SP 800-38A F.2.6 (CBC-AES256.Decrypt): chaining across four blocks.
  const auto key = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const auto iv = unhex("000102030405060708090a0b0c0d0e0f");
  const auto ct = unhex(
      "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
      "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
  // The first block depends on the IV and each later one on the ciphertext block before it, so a
  // chaining error would show from the second block on. All 64 bytes come back, as no padding is
  // removed.
  const auto pt = cbc_decrypt_blocks(CbcCipher::Aes256, key, iv, ct);
  ASSERT_TRUE(pt.has_value());
  EXPECT_EQ(tohex(*pt),
            "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
}

TEST(CbcDecrypt, TwofishMatchesPublishedVector) {
  // Twofish known answer, 256-bit zero key and zero block; with a zero IV one
  // CBC block is one ECB block.
  const std::vector<std::uint8_t> zeros32(32, 0), zeros16(16, 0);
  const auto pt = cbc_decrypt_blocks(CbcCipher::Twofish, zeros32, zeros16, unhex("57FF739D4DC92C1BD7FC01700CC8216F"));
  ASSERT_TRUE(pt.has_value());
  // 32 hex digits, which is one block of 16 zero bytes.
  EXPECT_EQ(tohex(*pt), std::string(32, '0'));
}

TEST(CbcDecrypt, RefusesLengthsTheCipherDoesNotTake) {
  // The Aes256 rows accept a 32-byte key only, while the Twofish rows also take 16 and 24.
  // Ciphertext must be whole blocks, so 15 and 17 bytes are refused, but 0 bytes count as no
  // blocks and succeed.
  const std::vector<std::uint8_t> block(16, 0), k16(16, 0), k24(24, 0), k32(32, 0), k31(31, 0), iv15(15, 0);
  struct Case {
    CbcCipher cipher;
    // References, so the vectors declared above must outlive the table.
    const std::vector<std::uint8_t>& key;
    const std::vector<std::uint8_t>& iv;
    std::size_t ct_len;
    bool ok;
  } cases[] = {
      {CbcCipher::Aes256, k32, block, 16, true},   {CbcCipher::Aes256, k16, block, 16, false},
      {CbcCipher::Aes256, k31, block, 16, false},  {CbcCipher::Aes256, k32, iv15, 16, false},
      {CbcCipher::Aes256, k32, block, 17, false},  {CbcCipher::Aes256, k32, block, 0, true},
      {CbcCipher::Twofish, k16, block, 32, true},  {CbcCipher::Twofish, k24, block, 16, true},
      {CbcCipher::Twofish, k31, block, 16, false}, {CbcCipher::Twofish, k32, block, 15, false},
  };
  for (const auto& c : cases) {
    // The content is arbitrary, because only success or refusal is looked at.
    const std::vector<std::uint8_t> ct(c.ct_len, 0x5a);
    EXPECT_EQ(cbc_decrypt_blocks(c.cipher, c.key, c.iv, ct).has_value(), c.ok)
        << static_cast<int>(c.cipher) << " key " << c.key.size() << " iv " << c.iv.size() << " ct " << c.ct_len;
  }
}

// Applying the cipher to zeros leaves the bare key stream, since XOR with zero changes nothing. If
// creation is refused, a failure is recorded and the zeros come back as they are.
std::vector<std::uint8_t> keystream(StreamCipherKind kind, std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> nonce, std::size_t n) {
  auto c = StreamCipher::create(kind, key, nonce);
  EXPECT_TRUE(c.has_value());
  std::vector<std::uint8_t> out(n, 0);
  if (c) c->apply(out);
  return out;
}

TEST(StreamCipher, ChaCha20StartsAtBlockZero) {
  // RFC 8439 A.1 test vector #1: zero key, zero nonce, block counter 0.
  const std::vector<std::uint8_t> key(32, 0), nonce(12, 0);
  // A stream starting at counter 1, as the RFC's AEAD construction does for its payload, would
  // give the second block here instead.
  EXPECT_EQ(tohex(keystream(StreamCipherKind::ChaCha20, key, nonce, 64)),
            "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
            "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586");
}

TEST(StreamCipher, Salsa20MatchesEstreamVector) {
  // eSTREAM Salsa20/20, 256-bit key set 1 vector 0 (key 80 00 .. 00, zero IV).
  std::vector<std::uint8_t> key(32, 0);
  key[0] = 0x80;
  const std::vector<std::uint8_t> nonce(8, 0);
  EXPECT_EQ(tohex(keystream(StreamCipherKind::Salsa20, key, nonce, 64)),
            "e3be8fdd8beca2e3ea8ef9475b29a6e7003951e1097a5c38d23b7a5fad9f6844"
            "b22c97559e2723c7cbbd3fe4fc8d9a0744652a83e72a9c461876af4d7ef1a117");
}

TEST(StreamCipher, CallsContinueTheKeyStreamInsideABlock) {
  const auto key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  for (auto [kind, nonce_len] : {std::pair{StreamCipherKind::ChaCha20, 12}, std::pair{StreamCipherKind::Salsa20, 8}}) {
    const std::vector<std::uint8_t> nonce(static_cast<std::size_t>(nonce_len), 7);
    const auto whole = keystream(kind, key, nonce, 150);
    auto c = StreamCipher::create(kind, key, nonce);
    ASSERT_TRUE(c.has_value());
    std::vector<std::uint8_t> pieces(150, 0);
    std::size_t at = 0;
    // The pieces add up to 150 and end at 10, 10, 70, 71 and 150. With 64-byte blocks, the third
    // crosses the boundary at 64 and the last the one at 128, while the empty piece must not
    // advance the stream.
    for (std::size_t len : {10u, 0u, 60u, 1u, 79u}) {
      c->apply(std::span(pieces).subspan(at, len));
      at += len;
    }
    EXPECT_EQ(pieces, whole);
  }
}

TEST(StreamCipher, ChaCha20AgreesWithPythonCryptography) {
  if (!test::tool_available("/usr/bin/python3")) FAIL() << "no /usr/bin/python3";
  const auto key = unhex("c0ffee00112233445566778899aabbccddeeff00112233445566778899aabbcc");
  const auto nonce = unhex("0102030405060708090a0b0c");
  // The library's 16-byte nonce is the 32-bit little-endian counter, then the
  // 96-bit nonce.
  const auto ref = test::run_python(
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms\n"
      "k = bytes.fromhex('" +
      tohex(key) +
      "')\n"
      "n = bytes(4) + bytes.fromhex('" +
      tohex(nonce) +
      "')\n"
      "e = Cipher(algorithms.ChaCha20(k, n), mode=None).encryptor()\n"
      "print(e.update(bytes(300)).hex())\n");
  if (!ref) FAIL() << "python3-cryptography unavailable";
  // The script's four zero bytes set the counter to 0, matching where StreamCipher starts. 300
  // bytes are four whole blocks and 44 bytes of a fifth, so counting up is checked too.
  EXPECT_EQ(tohex(keystream(StreamCipherKind::ChaCha20, key, nonce, 300)), *ref);
}

TEST(StreamCipher, RefusesWrongKeyAndNonceLengths) {
  const std::vector<std::uint8_t> k32(32, 1), k16(16, 1), n8(8, 0), n12(12, 0), n16(16, 0);
  // Each call has just one wrong length. The 8-byte and 12-byte nonces are each offered to the
  // cipher that takes the other, and 16-byte keys are refused for both.
  EXPECT_FALSE(StreamCipher::create(StreamCipherKind::ChaCha20, k16, n12).has_value());
  EXPECT_FALSE(StreamCipher::create(StreamCipherKind::ChaCha20, k32, n16).has_value());
  EXPECT_FALSE(StreamCipher::create(StreamCipherKind::ChaCha20, k32, n8).has_value());
  EXPECT_FALSE(StreamCipher::create(StreamCipherKind::Salsa20, k32, n12).has_value());
  EXPECT_FALSE(StreamCipher::create(StreamCipherKind::Salsa20, k16, n8).has_value());
}

TEST(Aes256EncryptRounds, AgreesWithPythonCryptography) {
  if (!test::tool_available("/usr/bin/python3")) FAIL() << "no /usr/bin/python3";
  const auto key = unhex("5e8a1c3f7b2d9e0416a8c3f5e7d9b1a3c5e7092b4d6f8a1c3e5f7091b2d4f6a8");
  const auto blocks_in = unhex("00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0");
  // A round here is one full AES encryption of both blocks, its output being the next input. Zero
  // rounds must return the input unchanged.
  for (std::uint64_t rounds : {0ull, 1ull, 1000ull}) {
    const auto ref = test::run_python(
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "e = Cipher(algorithms.AES(bytes.fromhex('" +
        tohex(key) +
        "')), modes.ECB()).encryptor()\n"
        "b = bytes.fromhex('" +
        tohex(blocks_in) +
        "')\n"
        "for _ in range(" +
        std::to_string(rounds) +
        "): b = e.update(b)\n"
        "print(b.hex())\n");
    if (!ref) FAIL() << "python3-cryptography unavailable";
    std::array<std::uint8_t, 32> blocks;
    // The blocks are encrypted in place, so each count starts again from the original input, as
    // the script does.
    std::copy(blocks_in.begin(), blocks_in.end(), blocks.begin());
    ASSERT_TRUE(aes256_encrypt_rounds(key, blocks, rounds));
    EXPECT_EQ(tohex(blocks), *ref) << rounds << " rounds";
  }
}

TEST(Aes256EncryptRounds, RefusesKeyOfAnotherLengthWithoutTouchingTheBlocks) {
  std::array<std::uint8_t, 32> blocks{};
  blocks.fill(0xab);
  const auto before = blocks;
  // No key, another AES key size, and one byte to either side of 32.
  for (std::size_t len : {0u, 16u, 31u, 33u}) {
    const std::vector<std::uint8_t> key(len, 1);
    EXPECT_FALSE(aes256_encrypt_rounds(key, blocks, 5));
    // The same array is used for all lengths, so a write during any refused call would show.
    EXPECT_EQ(blocks, before);
  }
}

}  // namespace
}  // namespace tolvane::crypto
