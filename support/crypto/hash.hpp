#pragma once
// Hashes and MACs. The crypto module is the only code that calls the
// cryptographic libraries; everything else goes through these functions. The
// module never throws: a refusal is CoreError Crypto (or an empty result where
// a signature says so). A hash has nothing to refuse; should libcrypto be
// unable to allocate its state, the process stops as on any exhausted heap.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "support/crypto/secret_array.hpp"
#include "support/errors.hpp"
#include "support/result.hpp"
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

// SHA-256 of one message after another on a context set up once: for loops
// over many short texts, where setting up a context per message costs more
// than hashing the message. One owner at a time; the context, which holds
// the end of the last message, is cleared when the hasher is destroyed.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;
  Sha256Digest operator()(ByteSpan data) { return (*this)({data}); }
  // The hash of several pieces, as if they were one concatenated buffer.
  Sha256Digest operator()(std::initializer_list<ByteSpan> pieces);

 private:
  struct State;
  State* state_;
};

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

// HMAC tags come back in zeroing storage: a tag under a secret key is often a
// key or an identifier derived from one.
SecretArray<32> hmac_sha256(ByteSpan key, ByteSpan data);
SecretArray<32> hmac_sha256(ByteSpan key, std::initializer_list<ByteSpan> pieces);

// An HMAC-SHA-256 key set up once for many messages. One owner at a time:
// compute() reuses the keyed context.
class HmacSha256Key {
 public:
  static Result<HmacSha256Key, CoreError> create(ByteSpan key);
  HmacSha256Key(HmacSha256Key&&) noexcept;
  HmacSha256Key& operator=(HmacSha256Key&&) noexcept;
  ~HmacSha256Key();

  Result<SecretArray<32>, CoreError> compute(std::initializer_list<ByteSpan> pieces);

 private:
  struct State;
  explicit HmacSha256Key(State* state) noexcept : state_(state) {}
  State* state_;
};

// HKDF with SHA-256 (RFC 5869); `length` bytes of output keying material.
// Empty when `length` is 0 or above 255 * 32, the most HKDF can give.
SecureBytes hkdf_sha256(ByteSpan key_material, ByteSpan salt, ByteSpan info, std::size_t length);
// The same for a 32-byte key; a failure is CoreError Crypto.
Result<Key32, CoreError> hkdf_sha256_key(ByteSpan key_material, ByteSpan salt, ByteSpan info);

// Constant-time equality of two byte strings of the same length.
bool constant_time_equal(ByteSpan a, ByteSpan b) noexcept;

}  // namespace tolvane::crypto
