/*
 * Reads and writes the DER forms of P-256 keys, and makes private keys and their public points.
 * Parsing narrows a reader step by step: read_element checks tag and length and yields a
 * sub-reader over the contents, read_exact matches fixed encodings, and bytes after the last
 * expected field lead to refusal. Points go through decode_point, while scalars, parsed or random,
 * end in p256_private_key_from_scalar and its range check. The encoders join fixed headers, whose
 * length bytes suit one layout, with the key bytes.
 */
#include "support/crypto/p256.hpp"

#include <algorithm>
#include <span>

#include "support/byte_cursor.hpp"
#include "support/crypto/libcrypto.hpp"
#include "support/crypto/p256_internal.hpp"

namespace tolvane::crypto {
namespace {

using Bytes = std::span<const std::uint8_t>;
using libcrypto::Owned;

// DER of the AlgorithmIdentifier contents: id-ecPublicKey, then prime256v1.
constexpr std::uint8_t kEcPublicKeyOid[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
// Both OID arrays include tag and length, so the parsers can match them whole and the encoders
// copy them unchanged. Together they take 9 + 10 = 19 bytes, the 0x13 in the written headers.
constexpr std::uint8_t kPrime256v1Oid[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagBitString = 0x03;
constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagSequence = 0x30;
constexpr std::uint8_t kTagContext0 = 0xA0;
constexpr std::uint8_t kTagContext1 = 0xA1;

CoreError failure() { return CoreError::crypto(); }

bool equal_bytes(Bytes a, Bytes b) noexcept { return std::ranges::equal(a, b); }

// Reads one DER element with a single-byte tag and a minimal definite length.
bool read_element(ByteReader& in, std::uint8_t expected_tag, ByteReader& content) noexcept {
  std::uint8_t tag = 0;
  std::uint8_t first = 0;
  if (!in.read_u8(tag) || tag != expected_tag || !in.read_u8(first)) return false;
  std::size_t length = 0;
  if (first < 0x80) {
    length = first;
  } else if (first == 0x81) {
    std::uint8_t b = 0;
    // A length that fits the short form is refused here, so each length has one accepted encoding:
    // 81 87 gives 135, 81 7F fails.
    if (!in.read_u8(b) || b < 0x80) return false;
    length = b;
  } else if (first == 0x82) {
    std::uint16_t v = 0;
    // The same rule one size up: 82 01 00 gives 256, while 82 00 FF fails because 81 FF would do.
    if (!in.read_u16_be(v) || v < 0x100) return false;
    length = v;
  } else {
    return false;  // indefinite, or longer than anything read here
  }
  return in.read_reader(length, content);
}

// Looks without consuming, so after a match read_element still finds the tag in place; this is how
// the optional fields are detected.
bool next_tag_is(const ByteReader& in, std::uint8_t tag) noexcept {
  std::uint8_t t = 0;
  return in.peek_u8(t) && t == tag;
}

// Reads an element whose whole encoding must equal `expected` (tag and length included).
bool read_exact(ByteReader& in, Bytes expected) noexcept {
  Bytes got;
  return in.read_bytes(expected.size(), got) && equal_bytes(got, expected);
}

// A SEC1 point, uncompressed (65 bytes) or compressed (33 bytes), that lies
// on the curve. Hybrid forms and the point at infinity are refused.
bool decode_point(Bytes encoded, P256PublicKey& out) noexcept {
  const bool uncompressed = encoded.size() == 1 + 2 * kCoordinateSize && encoded[0] == 0x04;
  const bool compressed = encoded.size() == 1 + kCoordinateSize && (encoded[0] == 0x02 || encoded[0] == 0x03);
  if (!uncompressed && !compressed) return false;
  const EC_GROUP* group = libcrypto::p256_group();
  if (group == nullptr) return false;
  Owned<EC_POINT> point(EC_POINT_new(group));
  Owned<BN_CTX> ctx(BN_CTX_new());
  // For a compressed point libcrypto solves the curve equation for y and fails when the x has
  // none.
  if (!point || !ctx || EC_POINT_oct2point(group, point.get(), encoded.data(), encoded.size(), ctx.get()) != 1 ||
      EC_POINT_is_at_infinity(group, point.get()) != 0 || EC_POINT_is_on_curve(group, point.get(), ctx.get()) != 1)
    return false;
  // Both forms end as the same x and y, so keys compare equal whichever way they were encoded.
  return point_coordinates(group, point.get(), ctx.get(), out);
}

// RFC 5915 ECPrivateKey: version 1, a 32-byte scalar, optional parameters
// naming prime256v1, optional public key (given back in `point`).
bool read_ec_private_key(ByteReader in, Bytes& scalar, std::optional<P256PublicKey>& point) noexcept {
  ByteReader body;
  if (!read_element(in, kTagSequence, body) || !in.empty()) return false;
  static constexpr std::uint8_t kVersion1[] = {kTagInteger, 0x01, 0x01};
  if (!read_exact(body, kVersion1)) return false;
  ByteReader secret;
  // scalar_in_range also demands exactly 32 bytes, so a secret with its leading zeros stripped is
  // refused.
  if (!read_element(body, kTagOctetString, secret) || !scalar_in_range(secret.rest())) return false;
  if (next_tag_is(body, kTagContext0)) {
    ByteReader parameters;
    if (!read_element(body, kTagContext0, parameters) || !read_exact(parameters, kPrime256v1Oid) || !parameters.empty())
      return false;
  }
  if (next_tag_is(body, kTagContext1)) {
    ByteReader wrapper;
    ByteReader bits;
    std::uint8_t unused_bits = 1;
    P256PublicKey stored;
    if (!read_element(body, kTagContext1, wrapper) || !read_element(wrapper, kTagBitString, bits) || !wrapper.empty() ||
        !bits.read_u8(unused_bits) || unused_bits != 0 || !decode_point(bits.rest(), stored))
      return false;
    point = stored;
  }
  if (!body.empty()) return false;
  // This is a view into the caller's input, not a copy, and it is set only on success. `point` may
  // already be set when trailing bytes cause a refusal, so use neither after false.
  scalar = secret.rest();
  return true;
}

}  // namespace

std::array<std::uint8_t, 65> P256PublicKey::uncompressed_point() const {
  std::array<std::uint8_t, 65> out{};
  out[0] = 0x04;
  std::ranges::copy(x, out.begin() + 1);
  std::ranges::copy(y, out.begin() + 1 + kCoordinateSize);
  return out;
}

Result<P256PublicKey, CoreError> parse_p256_public_key(ByteSpan spki) {
  ByteReader in(spki);
  ByteReader body;
  ByteReader algorithm;
  ByteReader bits;
  std::uint8_t unused_bits = 1;
  if (!read_element(in, kTagSequence, body) || !in.empty() || !read_element(body, kTagSequence, algorithm) ||
      !read_exact(algorithm, kEcPublicKeyOid) || !read_exact(algorithm, kPrime256v1Oid) || !algorithm.empty() ||
      !read_element(body, kTagBitString, bits) || !body.empty() || !bits.read_u8(unused_bits) || unused_bits != 0)
    return fail(failure());
  P256PublicKey key;
  if (!decode_point(bits.rest(), key)) return fail(failure());
  return key;
}

Result<P256PrivateKey, CoreError> p256_private_key_from_scalar(ByteSpan scalar) {
  if (!scalar_in_range(scalar)) return fail(failure());
  return P256PrivateKey(SecureBytes(scalar.begin(), scalar.end()));
}

Result<P256PrivateKey, CoreError> parse_p256_private_key(ByteSpan pkcs8) {
  // A stored public point is dropped here, yet it is still checked: a document whose point is off
  // the curve yields no key.
  auto document = read_p256_private_key_document(pkcs8);
  if (!document) return fail(document.error());
  return std::move(document->key);
}

Result<P256PrivateKeyDocument, CoreError> read_p256_private_key_document(ByteSpan pkcs8) {
  ByteReader in(pkcs8);
  ByteReader body;
  ByteReader algorithm;
  ByteReader private_key;
  static constexpr std::uint8_t kVersion0[] = {kTagInteger, 0x01, 0x00};
  if (!read_element(in, kTagSequence, body) || !in.empty() || !read_exact(body, kVersion0) ||
      !read_element(body, kTagSequence, algorithm) || !read_exact(algorithm, kEcPublicKeyOid) ||
      !read_exact(algorithm, kPrime256v1Oid) || !algorithm.empty() || !read_element(body, kTagOctetString, private_key))
    return fail(failure());
  // Optional attributes, which carry nothing this system uses.
  if (next_tag_is(body, kTagContext0)) {
    ByteReader attributes;
    if (!read_element(body, kTagContext0, attributes)) return fail(failure());
  }
  Bytes scalar;
  std::optional<P256PublicKey> point;
  if (!body.empty() || !read_ec_private_key(private_key, scalar, point)) return fail(failure());
  // This repeats the range check because the key's constructor is private and this factory is the
  // way to it; it also copies the view into SecureBytes.
  auto key = p256_private_key_from_scalar(scalar);
  if (!key) return fail(key.error());
  return P256PrivateKeyDocument{std::move(*key), point};
}

Result<P256PrivateKey, CoreError> generate_p256_private_key(RandomSource& random) {
  SecureBytes scalar(kCoordinateSize);
  // Values outside the range are drawn again rather than reduced modulo n, which would favour
  // small scalars. n is just under 2^256, so a uniform draw is refused with a chance of about
  // 2^-32.
  do {
    if (!random.fill(scalar)) return fail(CoreError::random_failure());
  } while (!scalar_in_range(scalar));
  return p256_private_key_from_scalar(scalar);
}

Result<P256PublicKey, CoreError> p256_public_key(const P256PrivateKey& key) {
  const EC_GROUP* group = libcrypto::p256_group();
  if (group == nullptr) return fail(failure());
  Owned<BN_CTX> ctx(BN_CTX_secure_new());
  Owned<BIGNUM> d = secret_bignum(key.scalar());
  Owned<EC_POINT> point(EC_POINT_new(group));
  P256PublicKey out;
  // A scalar in the third argument with a null point and multiplier computes d*G alone.
  if (!ctx || !d || !point || EC_POINT_mul(group, point.get(), d.get(), nullptr, nullptr, ctx.get()) != 1 ||
      !point_coordinates(group, point.get(), ctx.get(), out))
    return fail(failure());
  return out;
}

Result<SecureBytes, CoreError> encode_p256_private_key(const P256PrivateKey& key) {
  auto public_key = p256_public_key(key);
  if (!public_key) return fail(public_key.error());
  // PrivateKeyInfo (135 bytes): version 0, then the AlgorithmIdentifier.
  static constexpr std::uint8_t kHead[] = {kTagSequence, 0x81, 0x87, kTagInteger, 0x01, 0x00, kTagSequence, 0x13};
  // privateKey (109 bytes) holding ECPrivateKey (107 bytes): version 1, then the scalar.
  static constexpr std::uint8_t kScalarHead[] = {kTagOctetString, 0x6D, kTagSequence, 0x6B, kTagInteger, 0x01, 0x01,
                                                 kTagOctetString, 0x20};
  // The lengths add up from the inside: 0x42 is 1 + 65, 0x44 is 2 + 66, the ECPrivateKey is 3 + 34
  // + 70 = 107 (0x6B), and PrivateKeyInfo is 3 + 21 + 111 = 135 (0x87).
  static constexpr std::uint8_t kPublicKeyHead[] = {kTagContext1, 0x44, kTagBitString, 0x42, 0x00};
  SecureBytes out;
  // Reserving the full size means that appending need not move bytes that already hold the scalar.
  out.reserve(kP256Pkcs8Size);
  ByteWriter writer(out);
  writer.put_bytes(kHead);
  writer.put_bytes(kEcPublicKeyOid);
  writer.put_bytes(kPrime256v1Oid);
  writer.put_bytes(kScalarHead);
  writer.put_bytes(key.scalar());
  writer.put_bytes(kPublicKeyHead);
  writer.put_bytes(public_key->uncompressed_point());
  if (out.size() != kP256Pkcs8Size) return fail(failure());
  return out;
}

std::array<std::uint8_t, kP256SpkiSize> encode_p256_public_key(const P256PublicKey& key) {
  // SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING { 0 unused bits, point } }
  static constexpr std::uint8_t kHead[] = {kTagSequence, 0x59, kTagSequence, 0x13};
  static constexpr std::uint8_t kBitsHead[] = {kTagBitString, 0x42, 0x00};
  std::array<std::uint8_t, kP256SpkiSize> out{};
  // Each copy returns the position after its last byte, where the next piece starts: 4 + 9 + 10 +
  // 3 + 65 = 91, and 0x59 is the 89 after the outer header.
  auto at = std::ranges::copy(kHead, out.begin()).out;
  at = std::ranges::copy(kEcPublicKeyOid, at).out;
  at = std::ranges::copy(kPrime256v1Oid, at).out;
  at = std::ranges::copy(kBitsHead, at).out;
  std::ranges::copy(key.uncompressed_point(), at);
  return out;
}

}  // namespace tolvane::crypto
