/*
 * Checks P-256 signing, key generation, key encoding and key parsing against fixed vectors,
 * signatures made by python3-ecdsa, and Wycheproof's ECDH public keys. Small DER builders put
 * together both the expected signatures and the documents fed to the parsers, and one test first
 * proves the PKCS#8 builder against a fixed encoding. The scalar, coordinates and encodings of the
 * fixed key are separate constants that must go on describing one key, because the tests compare
 * them with each other. Outside data is reduced to rows or cases first, and the tests check how
 * many arrived so that an empty source cannot pass.
 */
#include "support/crypto/p256.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/outside_tool.hpp"
#include "crypto/test_hex.hpp"
#include "support/codec.hpp"

namespace tolvane::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bad hex records a failure and gives an empty vector, so the calling test runs on. ASSERT_TRUE
// cannot be used here, because it returns without a value.
Bytes hex(std::string_view text) {
  auto decoded = hex_decode(text);
  EXPECT_TRUE(decoded.has_value()) << text;
  return decoded ? Bytes(decoded->begin(), decoded->end()) : Bytes{};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One DER element with a minimal length.
Bytes tlv(std::uint8_t tag, const Bytes& content) {
  // The length form follows the content size: below 128 the length is a single byte, so a 32-byte
  // scalar gets 20.
  Bytes out{tag};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 0x100) {
    // 128 to 255 bytes: 81 and one length byte. The fixed key's 135-byte PKCS#8 body gets 81 87.
    out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
  } else {
    // Two length bytes reach up to 65535, so content has to stay below 64 KiB.
    out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// A DER INTEGER from a big-endian magnitude.
Bytes der_integer(Bytes magnitude) {
  while (magnitude.size() > 1 && magnitude[0] == 0 && magnitude[1] < 0x80) magnitude.erase(magnitude.begin());
  // A first byte of 0x80 or more would make the INTEGER negative, so a zero goes in front: an r
  // starting with ef becomes 33 bytes. The loop above strips a zero only where the next byte keeps
  // the sign positive. The magnitude must hold at least one byte, as its first is read here.
  if (magnitude[0] >= 0x80) magnitude.insert(magnitude.begin(), 0);
  return tlv(0x02, magnitude);
}

// The key of RFC 6979 A.2.5.
const char* const kScalarHex = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
const char* const kPublicXHex = "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6";
// The last byte, 0x99, is odd, so the compressed form of this point takes prefix 03 rather than
// 02.
const char* const kPublicYHex = "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";
const char* const kOrderHex = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

// The same key as OpenSSL writes it (PKCS#8 DER and SubjectPublicKeyInfo DER).
const char* const kPkcs8Hex =
    "308187020100301306072a8648ce3d020106082a8648ce3d030107046d306b0201010420c9afa9d845ba75166b5c215767b1d6934e50c3"
    "db36e89b127b8a622b120f6721a1440342000460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb67903fe10"
    "08b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";
// The public key reader test patches this by offset: 0-1 outer header, 2-22 algorithm, 23-24 BIT
// STRING header, 25 count of unused bits, 26 point prefix, then X and Y. 2 + 21 + 2 + 1 + 65 makes
// 91 bytes.
const char* const kSpkiHex =
    "3059301306072a8648ce3d020106082a8648ce3d0301070342000460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e"
    "60f29fb67903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";

// Two object identifiers, id-ecPublicKey and then the curve. It needs hex and tlv to run, so it is
// initialised at start-up, ahead of the tests that use it.
const Bytes kAlgorithm = tlv(0x30, hex("06072a8648ce3d020106082a8648ce3d030107"));
// Each curve constant is a whole OBJECT IDENTIFIER element, tag and length included, so it can be
// dropped unchanged into the inner parameters or an algorithm sequence.
const Bytes kPrime256v1 = hex("06082a8648ce3d030107");
const Bytes kSecp384r1 = hex("06052b81040022");
const Bytes kSecp256k1 = hex("06052b8104000a");

Bytes uncompressed_point() { return cat({hex("04"), hex(kPublicXHex), hex(kPublicYHex)}); }

// PKCS#8 around an ECPrivateKey built from the given parts (empty parts are left out).
Bytes pkcs8(const Bytes& scalar, const Bytes& parameters, const Bytes& point,
            const Bytes& outer_version = hex("020100"), const Bytes& algorithm = kAlgorithm) {
  // The scalar goes in as given, with no check of its length or range, so that wrong ones can
  // reach the parser.
  Bytes inner = cat({hex("020101"), tlv(0x04, scalar)});
  if (!parameters.empty()) inner = cat({inner, tlv(0xA0, parameters)});
  // The point is a BIT STRING inside context tag [1]. The 00 in front of it says that no bits of
  // the last byte are unused.
  if (!point.empty()) inner = cat({inner, tlv(0xA1, tlv(0x03, cat({hex("00"), point})))});
  // Every enclosing length is computed from its content, so leaving out a part still gives a
  // well-formed document. With a 32-byte scalar and a 65-byte point, the inner content is 3 + 34 +
  // 70 = 107 bytes, and the outer content is 3 + 21 + 2 + 109 = 135.
  return tlv(0x30, cat({outer_version, algorithm, tlv(0x04, tlv(0x30, inner))}));
}

P256PrivateKey rfc6979_key() {
  auto key = p256_private_key_from_scalar(hex(kScalarHex));
  EXPECT_TRUE(key.ok());
  return std::move(key).value();
}

TEST(P256Sign, Rfc6979Sha256VectorsByteForByte) {
  struct Case {
    const char* message;
    const char* r;
    const char* s;
  };
  // RFC 6979 A.2.5, SHA-256. The "sample" s lies in the upper half of the
  // order, so a signer that normalised s would fail it.
  const Case cases[] = {
      {"sample", "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
       "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
      {"test", "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
       "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
  };
  const P256PrivateKey key = rfc6979_key();
  for (const Case& c : cases) {
    // Both numbers of "sample" start above 0x7f and take a padding byte, which makes 2 + 35 + 35 =
    // 72 bytes. The s of "test" starts with 01 and needs none, so that signature has 71.
    const Bytes expected = tlv(0x30, cat({der_integer(hex(c.r)), der_integer(hex(c.s))}));
    // The second round shows that the nonce depends on key and message alone, and that signing
    // once leaves nothing behind in the key that changes the next signature.
    for (int round = 0; round < 2; ++round) {
      auto signature = sign_p256_sha256(key, as_bytes(c.message));
      ASSERT_TRUE(signature.ok());
      EXPECT_EQ(*signature, expected) << c.message << " round " << round;
    }
  }
}

// python3-ecdsa's deterministic signer on random keys and messages, and on
// the digests and scalars at the ends of their ranges: digests at and above
// the order (the nonce derivation reduces them, the signature need not), the
// scalars 1 and n-1. Byte for byte, high s included.
TEST(P256Sign, AgreesWithPythonEcdsaDeterministicSigner) {
  // Line: "message" or "digest", scalar-hex, input-hex ("-" for empty), r||s-hex.
  const std::optional<std::string> cases = test::run_python(R"(
import hashlib, random
from ecdsa import NIST256p, SigningKey
from ecdsa.util import sigencode_string
n = NIST256p.order
rng = random.Random(6979)
def key(d):
    return SigningKey.from_secret_exponent(d, curve=NIST256p, hashfunc=hashlib.sha256)
def show(kind, d, data, sig):
    print(kind, d.to_bytes(32, "big").hex(), data.hex() or "-", sig.hex())
for i in range(400):
    d = rng.randrange(1, n)
    message = bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 200)))
    show("message", d, message, key(d).sign_deterministic(message, sigencode=sigencode_string))
edges = [0, 1, n - 1, n, n + 1, 2**256 - 1, 2**255]
for d in (1, n - 1, rng.randrange(1, n)):
    for e in edges:
        digest = e.to_bytes(32, "big")
        show("digest", d, digest, key(d).sign_digest_deterministic(digest, sigencode=sigencode_string))
)");
  // run_python gives nothing when the script exits with an error, so a missing module stops the
  // test here instead of leaving it with no rows.
  ASSERT_TRUE(cases) << "/usr/bin/python3 with python3-ecdsa is needed";
  std::istringstream in(*cases);
  int checked = 0;
  // Fields are split on whitespace, so an empty one would shift all that follow; the "-" keeps
  // four fields in each row. Only complete rows are counted.
  for (std::string kind, scalar, input, expected; in >> kind >> scalar >> input >> expected; ++checked) {
    auto key = p256_private_key_from_scalar(test::unhex(scalar));
    ASSERT_TRUE(key.ok()) << scalar;
    auto signer = P256SigningKey::create(*key);
    ASSERT_TRUE(signer.ok()) << scalar;
    const Bytes data = input == "-" ? Bytes{} : test::unhex(input);
    Sha256Digest digest{};
    // A digest row enters the signer unhashed, which is how chosen values such as n or 2^256 - 1
    // get there. A message row is hashed here, as the script's signer does with its hashfunc.
    if (kind == "digest") {
      // This has to come before the copy, which writes into a fixed-size array without checking
      // bounds.
      ASSERT_EQ(data.size(), digest.size());
      std::copy(data.begin(), data.end(), digest.begin());
    } else {
      digest = sha256(data);
    }
    auto signature = signer->sign_digest(digest);
    ASSERT_TRUE(signature.ok()) << kind << " " << input;
    // sign_digest is compared with plain r||s, 64 bytes without DER, unlike the signatures of
    // sign_p256_sha256.
    EXPECT_EQ(test::tohex(*signature), expected) << kind << " " << input << " under " << scalar;
  }
  // 400 random messages, and 7 edge digests under each of 3 scalars: 421 rows. Output that broke
  // off early would otherwise pass unnoticed.
  EXPECT_EQ(checked, 400 + 3 * 7);
}

TEST(P256Keys, PublicKeyOfRfc6979Key) {
  // The key was made from the scalar alone, so the coordinates must have been computed from it
  // rather than copied from input.
  auto pub = p256_public_key(rfc6979_key());
  ASSERT_TRUE(pub.ok());
  EXPECT_EQ(Bytes(pub->x.begin(), pub->x.end()), hex(kPublicXHex));
  EXPECT_EQ(Bytes(pub->y.begin(), pub->y.end()), hex(kPublicYHex));
  const auto point = pub->uncompressed_point();
  EXPECT_EQ(Bytes(point.begin(), point.end()), uncompressed_point());
}

TEST(P256Keys, EncodesPkcs8AsOpenSslDoes) {
  auto der = encode_p256_private_key(rfc6979_key());
  ASSERT_TRUE(der.ok());
  // The fixture has a 3-byte outer header and 135 bytes of content, 138 in all.
  EXPECT_EQ(der->size(), kP256Pkcs8Size);
  EXPECT_EQ(Bytes(der->begin(), der->end()), hex(kPkcs8Hex));
  // The test's own DER builder agrees with the fixture, so the variants below
  // differ from a real document only where they mean to.
  EXPECT_EQ(pkcs8(hex(kScalarHex), {}, uncompressed_point()), hex(kPkcs8Hex));
}

// Hands out its scripted 32-byte draws in turn, then fails.
class ScriptedScalars final : public RandomSource {
 public:
  explicit ScriptedScalars(std::vector<Bytes> draws) : draws_(std::move(draws)) {}
  bool fill(std::span<std::uint8_t> out) noexcept override {
    // A request for a size other than the draw's fails too. A failure changes neither the output
    // nor next_, so later calls of the same size fail again.
    if (next_ == draws_.size() || draws_[next_].size() != out.size()) return false;
    std::copy(draws_[next_].begin(), draws_[next_].end(), out.begin());
    ++next_;
    return true;
  }

 private:
  std::vector<Bytes> draws_;
  // Index of the draw to hand out next; it equals draws_.size() once the script is used up.
  std::size_t next_ = 0;
};

TEST(P256Keys, GenerationDrawsUntilTheScalarIsInRangeAndReportsAFailedDraw) {
  const Bytes zero(32, 0x00);
  const Bytes above_order(32, 0xFF);
  const Bytes scalar = hex(kScalarHex);
  // 0 and every value from n up are drawn again; a failed draw at any try is
  // RandomFailure, not a key error.
  ScriptedScalars source({zero, above_order, scalar});
  auto key = generate_p256_private_key(source);
  ASSERT_TRUE(key.ok());
  // The key must be the third draw exactly, which also shows that an out-of-range value is dropped
  // and not reduced modulo n.
  EXPECT_EQ(Bytes(key->scalar().begin(), key->scalar().end()), scalar);
  // These sources fail at the first, second and third call respectively.
  const std::vector<std::vector<Bytes>> failing_runs = {{}, {above_order}, {zero, above_order}};
  for (const std::vector<Bytes>& draws : failing_runs) {
    ScriptedScalars failing(draws);
    auto refused = generate_p256_private_key(failing);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, CoreErrorKind::RandomFailure);
  }
}

TEST(P256Keys, GeneratedKeysRoundTripAndDiffer) {
  auto a = generate_p256_private_key(system_random_source());
  auto b = generate_p256_private_key(system_random_source());
  ASSERT_TRUE(a.ok() && b.ok());
  // Two random scalars coincide with negligible chance, so equality here means the source repeats
  // itself.
  EXPECT_NE(Bytes(a->scalar().begin(), a->scalar().end()), Bytes(b->scalar().begin(), b->scalar().end()));
  auto der = encode_p256_private_key(*a);
  ASSERT_TRUE(der.ok());
  ASSERT_EQ(der->size(), kP256Pkcs8Size);
  auto back = parse_p256_private_key(*der);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(Bytes(back->scalar().begin(), back->scalar().end()), Bytes(a->scalar().begin(), a->scalar().end()));
  auto first = sign_p256_sha256(*a, as_bytes("message"));
  auto second = sign_p256_sha256(*back, as_bytes("message"));
  ASSERT_TRUE(first.ok() && second.ok());
  // Signing is deterministic, so equal signatures show that the key read back signs just as the
  // original does.
  EXPECT_EQ(*first, *second);
  // A bound and not an exact size: each INTEGER has at most 33 content bytes, so 2 + 2 * 35 = 72,
  // and leading zeros in r or s make it shorter.
  EXPECT_LE(first->size(), 72u);
}

TEST(P256Keys, PrivateKeyReaderTable) {
  const Bytes scalar = hex(kScalarHex);
  const Bytes point = uncompressed_point();
  Bytes off_curve = point;
  // For a given X only Y and p - Y lie on the curve, and flipping the lowest bit of this Y gives
  // neither.
  off_curve.back() ^= 1;
  Bytes scalar_n = hex(kOrderHex);
  Bytes scalar_n_minus_1 = scalar_n;
  // n ends in 0x51, so the subtraction needs no borrow from the byte before.
  scalar_n_minus_1.back() -= 1;
  const Bytes good = hex(kPkcs8Hex);
  const Bytes trailing = cat({good, hex("00")});
  Bytes truncated(good.begin(), good.end() - 1);
  Bytes bad_length = good;
  // Byte 2 is the outer length, after 30 81. Raising it from 0x87 to 0x88 claims 136 bytes where
  // 135 follow.
  bad_length[2] = 0x88;

  struct Case {
    const char* name;
    Bytes der;
    bool accepted;
  };
  // The rows step across each limit from both sides: scalars 1 and n-1 pass while 0 and n do not.
  // The 33-byte scalar has the same value as the good one with a zero in front, so only its length
  // can get it refused. The public key is optional, but once present it must be a valid point.
  const Case cases[] = {
      {"as written", good, true},
      {"no public key", pkcs8(scalar, {}, {}), true},
      {"curve parameters inside", pkcs8(scalar, kPrime256v1, point), true},
      {"compressed public key", pkcs8(scalar, {}, cat({hex("03"), hex(kPublicXHex)})), true},
      {"largest scalar n-1", pkcs8(scalar_n_minus_1, {}, {}), true},
      {"scalar one", pkcs8(cat({Bytes(31, 0), hex("01")}), {}, {}), true},
      {"trailing byte", trailing, false},
      {"truncated", truncated, false},
      {"outer length too long", bad_length, false},
      {"scalar zero", pkcs8(Bytes(32, 0), {}, {}), false},
      {"scalar equal to n", pkcs8(scalar_n, {}, {}), false},
      {"scalar above n", pkcs8(Bytes(32, 0xFF), {}, {}), false},
      {"31-byte scalar", pkcs8(Bytes(scalar.begin() + 1, scalar.end()), {}, {}), false},
      {"33-byte scalar", pkcs8(cat({hex("00"), scalar}), {}, {}), false},
      {"other curve parameters inside", pkcs8(scalar, kSecp384r1, {}), false},
      {"secp256k1 algorithm",
       pkcs8(scalar, {}, {}, hex("020100"), tlv(0x30, cat({hex("06072a8648ce3d0201"), kSecp256k1}))), false},
      {"rsaEncryption algorithm", pkcs8(scalar, {}, {}, hex("020100"), tlv(0x30, hex("06092a864886f70d0101010500"))),
       false},
      {"outer version 1", pkcs8(scalar, {}, point, hex("020101")), false},
      {"public key off the curve", pkcs8(scalar, {}, off_curve), false},
      {"public key of wrong length", pkcs8(scalar, {}, Bytes(point.begin(), point.end() - 1)), false},
      {"compressed x with no point",
       pkcs8(scalar, {}, hex("02fd4bf61763b46581fd9174d623516cf3c81edd40e29ffa2777fb6cb0ae3ce535")), false},
      {"64 bytes of zeros", Bytes(64, 0), false},
      {"empty", Bytes{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_p256_private_key(c.der).ok(), c.accepted) << c.name;
  }

  // A non-minimal DER length: the ECPrivateKey version written 02 81 01 01.
  const Bytes non_minimal =
      tlv(0x30, cat({hex("020100"), kAlgorithm, tlv(0x04, tlv(0x30, cat({hex("02810101"), tlv(0x04, scalar)})))}));
  // tlv picks the shortest length form, so the long form has to be spelled out in hex. The
  // enclosing lengths still count the extra byte, which leaves this as the only irregularity.
  EXPECT_FALSE(parse_p256_private_key(non_minimal).ok());
}

TEST(P256Keys, PublicKeyReaderTable) {
  const Bytes good = hex(kSpkiHex);
  const Bytes x = hex(kPublicXHex);
  const Bytes y = hex(kPublicYHex);
  Bytes hybrid = good;
  // Y is odd, so 07 carries the right parity and the point itself is still correct; the form alone
  // must cause the refusal.
  hybrid[26] = 0x07;  // 0x06/0x07 prefix: the hybrid form
  Bytes off_curve = good;
  off_curve.back() ^= 1;
  Bytes unused_bits = good;
  unused_bits[25] = 0x01;
  // The point is 03 and X, 33 bytes, behind the unused-bits byte: 2 + 21 + 2 + 34 = 59 bytes.
  const Bytes compressed = tlv(0x30, cat({kAlgorithm, tlv(0x03, cat({hex("0003"), x}))}));

  struct Case {
    const char* name;
    Bytes der;
    bool accepted;
  };
  const Case cases[] = {
      {"uncompressed, 91 bytes", good, true},
      {"compressed, 59 bytes", compressed, true},
      {"trailing byte", cat({good, hex("00")}), false},
      {"truncated", Bytes(good.begin(), good.end() - 1), false},
      {"hybrid point", hybrid, false},
      {"off the curve", off_curve, false},
      {"unused bits in the bit string", unused_bits, false},
      {"point at infinity", tlv(0x30, cat({kAlgorithm, tlv(0x03, hex("0000"))})), false},
      {"other curve",
       tlv(0x30, cat({tlv(0x30, cat({hex("06072a8648ce3d0201"), kSecp256k1})), tlv(0x03, cat({hex("0004"), x, y}))})),
       false},
      {"bare point", cat({hex("04"), x, y}), false},
      {"empty", Bytes{}, false},
  };
  for (const Case& c : cases) {
    auto key = parse_p256_public_key(c.der);
    EXPECT_EQ(key.ok(), c.accepted) << c.name;
    // Both accepted forms must give the same coordinates, so the compressed row also checks that Y
    // is recovered with the right parity.
    if (key.ok()) {
      EXPECT_EQ(Bytes(key->x.begin(), key->x.end()), x) << c.name;
      EXPECT_EQ(Bytes(key->y.begin(), key->y.end()), y) << c.name;
    }
  }
}

// Wycheproof's ECDH cases carry their public keys as SubjectPublicKeyInfo.
struct WycheproofCase {
  std::string id;
  std::string public_hex;
  // Anything other than "valid" or "invalid" is handled as acceptable by the test.
  std::string result;
  std::vector<std::string> flags;
};

// A plain text scan, not a JSON parser: it returns the first quoted string after the key's colon,
// so "result" : "valid" gives valid. Backslash escapes are not interpreted, which suits hex and
// simple words. A missing key gives an empty string.
std::string quoted_after(const std::string& text, const std::string& key, std::size_t from = 0) {
  const std::size_t k = text.find("\"" + key + "\"", from);
  if (k == std::string::npos) return {};
  const std::size_t open = text.find('"', text.find(':', k) + 1);
  const std::size_t close = text.find('"', open + 1);
  return text.substr(open + 1, close - open - 1);
}

// Cuts the text at each "tcId" and takes everything up to the next one as a single case, so a
// case's other fields have to come after its tcId.
std::vector<WycheproofCase> read_wycheproof_ecdh(const std::string& path) {
  std::ifstream in(path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  std::vector<WycheproofCase> cases;
  std::size_t at = text.find("\"tcId\"");
  while (at != std::string::npos) {
    const std::size_t next = text.find("\"tcId\"", at + 1);
    // The last case has no successor and runs to the end of the text.
    const std::string chunk = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
    WycheproofCase c;
    c.id = chunk.substr(chunk.find(':') + 1, chunk.find(',') - chunk.find(':') - 1);
    c.public_hex = quoted_after(chunk, "public");
    c.result = quoted_after(chunk, "result");
    const std::size_t flags_open = chunk.find('[', chunk.find("\"flags\""));
    const std::size_t flags_close = chunk.find(']', flags_open);
    // q sits on an opening quote and end on its closing one; setting q to end makes the step land
    // on the next opening quote. In ["A","B"] q goes from offset 1 to 5 and then leaves the
    // brackets. Without a flags field every search gives npos, and the loop does not run.
    for (std::size_t q = chunk.find('"', flags_open); q < flags_close; q = chunk.find('"', q + 1)) {
      const std::size_t end = chunk.find('"', q + 1);
      c.flags.push_back(chunk.substr(q + 1, end - q - 1));
      q = end;
    }
    cases.push_back(std::move(c));
    at = next;
  }
  return cases;
}

bool has_flag(const WycheproofCase& c, std::string_view flag) {
  for (const auto& f : c.flags)
    if (f == flag) return true;
  return false;
}

TEST(P256Wycheproof, EcdhPublicKeys) {
  const std::string path = std::string(TOLVANE_TESTDATA_DIR) + "/wycheproof/ecdh_secp256r1_test.json";
  ASSERT_TRUE(std::ifstream(path)) << "missing " << path;
  const auto cases = read_wycheproof_ecdh(path);
  // Guards against a scan that no longer fits the file's layout and finds few cases or none.
  ASSERT_GT(cases.size(), 500u);
  std::map<std::string, int> acceptable_outcome;  // "flag accepted/refused" -> count
  for (const auto& c : cases) {
    auto der = hex_decode(c.public_hex);
    // Hex that does not decode counts as refused, and the parser is then not called.
    const bool accepted = der && parse_p256_public_key(*der).ok();
    if (c.result == "valid") {
      EXPECT_TRUE(accepted) << "tcId " << c.id;
    } else if (c.result == "invalid") {
      EXPECT_FALSE(accepted) << "tcId " << c.id;
    } else {
      // Acceptable: only the compressed point is taken; BER lengths and
      // explicit curve parameters are refused.
      EXPECT_EQ(accepted, has_flag(c, "CompressedPublic")) << "tcId " << c.id;
      // Joins the flags into one label, so a case with flags A and B is counted under "A+B
      // accepted" or "A+B refused".
      std::string key;
      for (const auto& f : c.flags) key += (key.empty() ? "" : "+") + f;
      acceptable_outcome[key + (accepted ? " accepted" : " refused")]++;
    }
  }
  // Printed for the reader only; the checks were made in the loop above.
  for (const auto& [what, count] : acceptable_outcome) std::printf("acceptable %s: %d\n", what.c_str(), count);
}

}  // namespace
}  // namespace tolvane::crypto
