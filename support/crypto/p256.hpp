#pragma once
// P-256 keys and ECDSA with SHA-256.
//
// Keys cross the module boundary only as plain bytes and checked values:
// public keys as affine coordinates, private keys as a 32-byte scalar in
// memory that is zeroed on release. Readers are strict DER and never throw;
// every refusal is CoreError Crypto and the caller decides what it becomes.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/crypto/hash.hpp"
#include "support/errors.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::crypto {

// A point on P-256 other than the point at infinity.
struct P256PublicKey {
  std::array<std::uint8_t, 32> x{};  // affine coordinates, big-endian
  std::array<std::uint8_t, 32> y{};

  // The SEC1 uncompressed form: 0x04, x, y.
  std::array<std::uint8_t, 65> uncompressed_point() const;

  friend bool operator==(const P256PublicKey&, const P256PublicKey&) = default;
};

// A private scalar d with 1 <= d < n, held in wiped memory.
class P256PrivateKey {
 public:
  // The scalar as 32 big-endian bytes.
  ByteSpan scalar() const noexcept { return {scalar_.data(), scalar_.size()}; }

 private:
  explicit P256PrivateKey(SecureBytes scalar) : scalar_(std::move(scalar)) {}
  friend Result<P256PrivateKey, CoreError> p256_private_key_from_scalar(ByteSpan scalar);

  SecureBytes scalar_;
};

// Size of the PKCS#8 document written by encode_p256_private_key.
inline constexpr std::size_t kP256Pkcs8Size = 138;

// A DER SubjectPublicKeyInfo: algorithm id-ecPublicKey with the named curve
// prime256v1 and a SEC1 point (uncompressed, 91 bytes in all, or compressed,
// 59 bytes) that lies on the curve. Anything else, trailing bytes included,
// is refused.
Result<P256PublicKey, CoreError> parse_p256_public_key(ByteSpan spki);

// A 32-byte big-endian scalar in [1, n-1].
Result<P256PrivateKey, CoreError> p256_private_key_from_scalar(ByteSpan scalar);

// A DER PKCS#8 PrivateKeyInfo (version 0, id-ecPublicKey on prime256v1) whose
// ECPrivateKey (version 1) holds a valid 32-byte scalar; optional curve
// parameters must name prime256v1 and an optional public key must be a point
// on the curve. No trailing bytes.
Result<P256PrivateKey, CoreError> parse_p256_private_key(ByteSpan pkcs8);

// A new key drawn from the operating system's random source.
Result<P256PrivateKey, CoreError> generate_p256_private_key();

// The public key d*G.
Result<P256PublicKey, CoreError> p256_public_key(const P256PrivateKey& key);

// The 138-byte PKCS#8 document: ECPrivateKey with the scalar and the
// uncompressed public key, no curve parameters inside.
Result<SecureBytes, CoreError> encode_p256_private_key(const P256PrivateKey& key);

// ECDSA over the SHA-256 of `message` with the deterministic nonce of RFC 6979;
// s is left as computed (no low-s normalisation). DER SEQUENCE of r and s.
Result<std::vector<std::uint8_t>, CoreError> sign_p256_sha256(const P256PrivateKey& key, ByteSpan message);

}  // namespace tolvane::crypto
