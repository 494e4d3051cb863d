#pragma once
// Hashes and MACs. The crypto module is the only code that calls the
// cryptographic library; everything else goes through these functions.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "support/secure_memory.hpp"

namespace tolvane::crypto {

using ByteSpan = std::span<const std::uint8_t>;
using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;

enum class HashKind { Sha1, Sha256, Sha512 };

Sha1Digest sha1(ByteSpan data);
Sha256Digest sha256(ByteSpan data);
// The hash of several pieces, as if they were one concatenated buffer.
Sha256Digest sha256(std::initializer_list<ByteSpan> pieces);
// The SHA-256 of a secret (a password, a key file, key material), written
// straight into zeroing storage: the digest is a key in its own right.
SecureBytes sha256_secret(ByteSpan data);
Sha512Digest sha512(ByteSpan data);
Sha512Digest sha512(std::initializer_list<ByteSpan> pieces);

// Incremental hashing for streams.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(ByteSpan data);
  Sha256Digest finish();
  // The digest written straight into zeroing storage, for a digest that is a key.
  SecureBytes finish_secret();

 private:
  struct State;
  State* state_;
};

Sha256Digest hmac_sha256(ByteSpan key, ByteSpan data);
Sha256Digest hmac_sha256(ByteSpan key, std::initializer_list<ByteSpan> pieces);
Sha512Digest hmac_sha512(ByteSpan key, ByteSpan data);

// HKDF with SHA-256 (RFC 5869); `length` bytes of output keying material.
SecureBytes hkdf_sha256(ByteSpan key_material, ByteSpan salt, ByteSpan info, std::size_t length);

// Constant-time equality of two byte strings of the same length.
bool constant_time_equal(ByteSpan a, ByteSpan b) noexcept;

}  // namespace tolvane::crypto
