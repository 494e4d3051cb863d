// Published vectors and the behaviour at the edges of the libcrypto-backed
// primitives: RFC 4231, RFC 5869, the published AES-256 GCM test cases with
// 96-bit IVs, RFC 6979 A.2.5 as r||s.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/test_hex.hpp"
#include "support/crypto/gcm.hpp"
#include "support/crypto/hash.hpp"
#include "support/crypto/p256.hpp"

namespace tolvane::crypto {
namespace {

using test::tohex;
using test::unhex;
using Bytes = std::vector<std::uint8_t>;

Bytes repeat(std::uint8_t b, std::size_t n) { return Bytes(n, b); }
Bytes counting(std::uint8_t first, std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Rfc4231, HmacSha256) {
  struct Case {
    Bytes key, data;
    const char* tag;
  };
  const Case cases[] = {
      {repeat(0x0b, 20), text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {repeat(0xaa, 20), repeat(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {counting(1, 25), repeat(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {repeat(0xaa, 131), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {repeat(0xaa, 131),
       text("This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
            "be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tohex(hmac_sha256(c.key, c.data)), c.tag);
    // The prepared key gives the same tag, and again for a second message.
    auto prepared = HmacSha256Key::create(c.key);
    ASSERT_TRUE(prepared.ok());
    for (int round = 0; round < 2; ++round) {
      auto tag = prepared->compute({ByteSpan(c.data).first(3), ByteSpan(c.data).subspan(3)});
      ASSERT_TRUE(tag.ok());
      EXPECT_EQ(tohex(*tag), c.tag);
    }
  }
}

TEST(Rfc5869, HkdfSha256) {
  EXPECT_EQ(tohex(hkdf_sha256(repeat(0x0b, 22), counting(0, 13), counting(0xf0, 10), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  EXPECT_EQ(tohex(hkdf_sha256(counting(0, 80), counting(0x60, 80), counting(0xb0, 80), 82)),
            "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c"
            "2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87");
  auto key = hkdf_sha256_key(repeat(0x0b, 22), {}, {});
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(tohex(*key), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
}

TEST(Hkdf, OverLongOutputIsRefusedWithoutThrowing) {
  EXPECT_EQ(hkdf_sha256(repeat(1, 32), {}, {}, 255 * 32).size(), 255u * 32u);
  EXPECT_TRUE(hkdf_sha256(repeat(1, 32), {}, {}, 255 * 32 + 1).empty());
  EXPECT_TRUE(hkdf_sha256(repeat(1, 32), {}, {}, 0).empty());
}

TEST(GcmPublishedCases, Aes256With96BitIvs) {
  const Bytes k15 = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const Bytes iv15 = unhex("cafebabefacedbaddecaf888");
  const Bytes p15 = unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
      "57ba637b391aafd255");
  struct Case {
    Bytes key, iv, aad, plaintext;
    const char* sealed;
  };
  const Case cases[] = {
      {Bytes(32), Bytes(12), {}, {}, "530f8afbc74536b9a963b4f1c4cb738b"},
      {Bytes(32), Bytes(12), {}, Bytes(16), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {k15,
       iv15,
       {},
       p15,
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
       "0abcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
      {k15, iv15, unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2"), Bytes(p15.begin(), p15.begin() + 60),
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
       "0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const Case& c : cases) {
    auto gcm = Aes256Gcm::create(c.key);
    ASSERT_TRUE(gcm.ok());
    // Twice on one keyed context: the second message must not depend on the first.
    for (int round = 0; round < 2; ++round) {
      auto sealed = gcm->seal(c.iv, c.aad, c.plaintext);
      ASSERT_TRUE(sealed.ok());
      EXPECT_EQ(tohex(*sealed), c.sealed);
      auto opened = gcm->open(c.iv, c.aad, *sealed);
      ASSERT_TRUE(opened.ok());
      EXPECT_EQ(tohex(*opened), tohex(c.plaintext));
      // The same into buffers of exactly the right size, and of no other.
      Bytes into(sealed->size());
      ASSERT_TRUE(gcm->seal_into(c.iv, c.aad, c.plaintext, into).ok());
      EXPECT_EQ(tohex(into), c.sealed);
      Bytes plain(c.plaintext.size() + 1, 0xAA);
      ASSERT_TRUE(gcm->open_into(c.iv, c.aad, *sealed, std::span(plain).first(c.plaintext.size())).ok());
      EXPECT_EQ(tohex(ByteSpan(plain).first(c.plaintext.size())), tohex(c.plaintext));
      EXPECT_EQ(plain.back(), 0xAA);
      into.push_back(0);
      EXPECT_FALSE(gcm->seal_into(c.iv, c.aad, c.plaintext, into).ok());
      auto wrong_size = gcm->open_into(c.iv, c.aad, *sealed, plain);
      ASSERT_FALSE(wrong_size.ok());
      EXPECT_EQ(wrong_size.error(), GcmOpenError::Crypto);
    }
  }
}

TEST(Gcm, RefusesWhatDoesNotAuthenticate) {
  const Bytes key(32, 7), nonce(12, 1), aad = text("aad");
  auto gcm = Aes256Gcm::create(key);
  ASSERT_TRUE(gcm.ok());
  const Bytes sealed = gcm->seal(nonce, aad, text("secret")).value();
  auto refused = [&](ByteSpan n, ByteSpan a, ByteSpan s) {
    auto r = gcm->open(n, a, s);
    return !r.ok() && r.error() == GcmOpenError::NotAuthentic;
  };
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    Bytes flipped = sealed;
    flipped[i] ^= 0x01;
    EXPECT_TRUE(refused(nonce, aad, flipped)) << i;
  }
  EXPECT_TRUE(refused(nonce, text("aae"), sealed));
  EXPECT_TRUE(refused(Bytes(12, 2), aad, sealed));
  EXPECT_TRUE(refused(nonce, aad, ByteSpan(sealed).first(15)));  // shorter than the tag
  EXPECT_TRUE(refused(nonce, aad, {}));
  // Opened in place, a refusal leaves nothing of the decrypted bytes there.
  Bytes flipped = sealed;
  flipped.back() ^= 0x01;
  Bytes into(sealed.size() - 16, 0xAA);
  auto in_place = gcm->open_into(nonce, aad, flipped, into);
  ASSERT_FALSE(in_place.ok());
  EXPECT_EQ(in_place.error(), GcmOpenError::NotAuthentic);
  EXPECT_EQ(into, Bytes(into.size(), 0));
  // A key or nonce of another length is a setup failure, not an authentication one.
  EXPECT_FALSE(Aes256Gcm::create(Bytes(16, 7)).ok());
  EXPECT_FALSE(gcm->seal(Bytes(16, 1), aad, text("x")).ok());
  auto wrong_nonce = gcm->open(Bytes(16, 1), aad, sealed);
  ASSERT_FALSE(wrong_nonce.ok());
  EXPECT_EQ(wrong_nonce.error(), GcmOpenError::Crypto);
}

const char* kRfc6979Key = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";

TEST(Rfc6979, P256Sha256AsRS) {
  auto key = p256_private_key_from_scalar(unhex(kRfc6979Key));
  ASSERT_TRUE(key.ok());
  auto signer = P256SigningKey::create(*key);
  ASSERT_TRUE(signer.ok());
  struct Case {
    const char* message;
    const char* rs;
  };
  const Case cases[] = {
      {"sample",
       "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
       "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
      {"test",
       "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
       "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
  };
  EXPECT_EQ(tohex(encode_p256_public_key(signer->public_key())),
            "3059301306072a8648ce3d020106082a8648ce3d03010703420004"
            "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
            "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
  for (const Case& c : cases) {
    auto rs = signer->sign(as_bytes(c.message));
    ASSERT_TRUE(rs.ok());
    EXPECT_EQ(tohex(*rs), c.rs);
    EXPECT_TRUE(verify_p256_sha256(signer->public_key(), as_bytes(c.message), *rs));
    EXPECT_FALSE(verify_p256_sha256(signer->public_key(), as_bytes("other"), *rs));
  }
}

// n - v for a 32-byte big-endian v < n.
Bytes order_minus(ByteSpan v) {
  const Bytes n = unhex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
  Bytes out(32);
  int borrow = 0;
  for (std::size_t i = 32; i-- > 0;) {
    int d = n[i] - v[i] - borrow;
    borrow = d < 0 ? 1 : 0;
    out[i] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
  }
  return out;
}

TEST(P256Verify, RangeOfRAndSIsCheckedAndHighSIsAccepted) {
  auto key = p256_private_key_from_scalar(unhex(kRfc6979Key));
  auto signer = P256SigningKey::create(*key);
  ASSERT_TRUE(signer.ok());
  const auto digest = sha256(as_bytes("sample"));
  const P256Signature rs = signer->sign_digest(digest).value();
  auto verifier = P256VerifyKey::create(signer->public_key());
  ASSERT_TRUE(verifier.ok());
  const Bytes r(rs.begin(), rs.begin() + 32), s(rs.begin() + 32, rs.end());
  auto join = [](const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  const Bytes n = unhex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
  EXPECT_TRUE(verifier->verify_digest(digest, rs));
  EXPECT_TRUE(verifier->verify_digest(digest, join(r, order_minus(s))));  // (r, n - s) is valid too
  struct Case {
    Bytes signature;
    const char* why;
  };
  const Case refused[] = {
      {join(Bytes(32), s), "r = 0"},
      {join(r, Bytes(32)), "s = 0"},
      {join(n, s), "r = n"},
      {join(r, n), "s = n"},
      {join(r, Bytes(32, 0xff)), "s > n"},
      {Bytes(rs.begin(), rs.end() - 1), "63 bytes"},
      {join(join(r, s), {0}), "65 bytes"},
      {sign_p256_sha256(*key, as_bytes("sample")).value(), "DER"},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(p256_signature_in_range(c.signature)) << c.why;
    EXPECT_FALSE(verifier->verify_digest(digest, c.signature)) << c.why;
  }
  // The DER form verifies through the strict DER reader; with a byte added it does not.
  Bytes der = sign_p256_sha256(*key, as_bytes("sample")).value();
  EXPECT_TRUE(verifier->verify_der_digest(digest, der));
  der.push_back(0);
  EXPECT_FALSE(verifier->verify_der_digest(digest, der));
}

TEST(P256Spki, WriterAndReaderAgree) {
  auto key = generate_p256_private_key(system_random_source());
  ASSERT_TRUE(key.ok());
  const P256PublicKey pub = p256_public_key(*key).value();
  const auto spki = encode_p256_public_key(pub);
  EXPECT_EQ(spki.size(), 91u);
  auto back = parse_p256_public_key(spki);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, pub);
}

TEST(P256Ecdh, BothSidesAgree) {
  auto a = generate_p256_private_key(system_random_source());
  auto b = generate_p256_private_key(system_random_source());
  ASSERT_TRUE(a.ok() && b.ok());
  auto ab = p256_ecdh(*a, p256_public_key(*b).value());
  auto ba = p256_ecdh(*b, p256_public_key(*a).value());
  ASSERT_TRUE(ab.ok() && ba.ok());
  EXPECT_EQ(tohex(*ab), tohex(*ba));
}

}  // namespace
}  // namespace tolvane::crypto
