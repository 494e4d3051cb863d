#pragma once
// P-256 keys, ECDSA with SHA-256 and ECDH.
//
// Keys cross the module boundary only as plain bytes and checked values:
// public keys as affine coordinates, private keys as a 32-byte scalar in
// memory that is zeroed on release. Readers are strict DER and never throw;
// every refusal is CoreError Crypto and the caller decides what it becomes.
// Everything runs on libcrypto; only the deterministic nonce of RFC 6979,
// which libcrypto 3.0 lacks, is derived here, with the module's HMAC.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "support/crypto/hash.hpp"
#include "support/crypto/secret_array.hpp"
#include "support/errors.hpp"
#include "support/random_source.hpp"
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
  P256PrivateKey clone() const { return P256PrivateKey(SecureBytes(scalar_.begin(), scalar_.end())); }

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

// The same document read once with the public point it carries, when it
// carries one (a point on the curve; whether it is d*G is not checked).
struct P256PrivateKeyDocument {
  P256PrivateKey key;
  std::optional<P256PublicKey> public_key;
};
Result<P256PrivateKeyDocument, CoreError> read_p256_private_key_document(ByteSpan pkcs8);

// A new key drawn from `random`: 32 bytes per try, read big-endian, until
// 1 <= d < n. A failed draw is RandomFailure.
Result<P256PrivateKey, CoreError> generate_p256_private_key(RandomSource& random);

// The public key d*G.
Result<P256PublicKey, CoreError> p256_public_key(const P256PrivateKey& key);

// The 138-byte PKCS#8 document: ECPrivateKey with the scalar and the
// uncompressed public key, no curve parameters inside.
Result<SecureBytes, CoreError> encode_p256_private_key(const P256PrivateKey& key);

// ECDSA over the SHA-256 of `message` with the deterministic nonce of RFC 6979;
// s is left as computed (no low-s normalisation). DER SEQUENCE of r and s.
Result<std::vector<std::uint8_t>, CoreError> sign_p256_sha256(const P256PrivateKey& key, ByteSpan message);

// The DER SubjectPublicKeyInfo this system writes: id-ecPublicKey on
// prime256v1 with the uncompressed point, 91 bytes.
inline constexpr std::size_t kP256SpkiSize = 91;
std::array<std::uint8_t, kP256SpkiSize> encode_p256_public_key(const P256PublicKey& key);

// A signature as r then s, each 32 bytes big-endian.
using P256Signature = std::array<std::uint8_t, 64>;

// True when `signature` is 64 bytes and r and s both lie in [1, n-1]; a high
// s is accepted.
bool p256_signature_in_range(ByteSpan signature) noexcept;

// A public key set up once for many verifications. One owner at a time.
class P256VerifyKey {
 public:
  static Result<P256VerifyKey, CoreError> create(const P256PublicKey& key);
  P256VerifyKey(P256VerifyKey&&) noexcept;
  P256VerifyKey& operator=(P256VerifyKey&&) noexcept;
  ~P256VerifyKey();

  // An r||s signature over a SHA-256 digest; its range is checked first.
  bool verify_digest(const Sha256Digest& digest, ByteSpan signature) noexcept;
  // A strict DER signature (no trailing bytes, minimal integers).
  bool verify_der_digest(const Sha256Digest& digest, ByteSpan der) noexcept;

 private:
  struct State;
  explicit P256VerifyKey(State* state) noexcept : state_(state) {}
  State* state_;
};

// One-shot verification over the SHA-256 of `message`.
bool verify_p256_sha256(const P256PublicKey& key, ByteSpan message, ByteSpan signature) noexcept;
bool verify_p256_sha256_der(const P256PublicKey& key, ByteSpan message, ByteSpan der) noexcept;

// A private key set up once for many signatures, with its public point
// computed once. One owner at a time; the scalar is wiped on release.
class P256SigningKey {
 public:
  static Result<P256SigningKey, CoreError> create(const P256PrivateKey& key);
  // With the key's public point already known (read from the key's own
  // document), so no d*G is computed; the point is taken as given.
  static Result<P256SigningKey, CoreError> create(const P256PrivateKey& key, const P256PublicKey& public_key);
  P256SigningKey(P256SigningKey&&) noexcept;
  P256SigningKey& operator=(P256SigningKey&&) noexcept;
  ~P256SigningKey();

  const P256PublicKey& public_key() const noexcept;
  // RFC 6979 signature over a SHA-256 digest, r||s, s as computed.
  Result<P256Signature, CoreError> sign_digest(const Sha256Digest& digest) const;
  Result<P256Signature, CoreError> sign(ByteSpan message) const;
  // The same over SHA-256 of `message`, as the DER SEQUENCE of r and s.
  Result<std::vector<std::uint8_t>, CoreError> sign_der(ByteSpan message) const;

 private:
  struct State;
  explicit P256SigningKey(State* state) noexcept : state_(state) {}
  State* state_;
};

// ECDH: the x-coordinate of d * peer, 32 bytes.
Result<SecretArray<32>, CoreError> p256_ecdh(const P256PrivateKey& key, const P256PublicKey& peer);

}  // namespace tolvane::crypto
