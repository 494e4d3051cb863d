#pragma once
// AES-256-GCM with a 12-byte nonce and a 16-byte tag appended to the
// ciphertext.

#include <cstdint>
#include <span>
#include <vector>

#include "support/crypto/hash.hpp"
#include "support/errors.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::crypto {

inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// Why open() refused: the input does not authenticate (wrong key, nonce,
// associated data, or altered bytes; also input shorter than the tag), or
// libcrypto failed.
enum class GcmOpenError { NotAuthentic, Crypto };

// A cipher context keyed once and used for many messages. One owner at a
// time; the key schedule is cleared when it is released.
class Aes256Gcm {
 public:
  // CoreError Crypto when the key is not 32 bytes or libcrypto refuses it.
  static Result<Aes256Gcm, CoreError> create(ByteSpan key);
  Aes256Gcm(Aes256Gcm&&) noexcept;
  Aes256Gcm& operator=(Aes256Gcm&&) noexcept;
  ~Aes256Gcm();

  // Ciphertext followed by the tag. CoreError Crypto when the nonce is not
  // 12 bytes or encryption fails.
  Result<std::vector<std::uint8_t>, CoreError> seal(ByteSpan nonce, ByteSpan associated_data, ByteSpan plaintext);
  // The same into `out`, which must hold exactly plaintext + tag bytes (a
  // buffer reused across messages); CoreError Crypto for another size.
  Status<CoreError> seal_into(ByteSpan nonce, ByteSpan associated_data, ByteSpan plaintext,
                              std::span<std::uint8_t> out);
  // The plaintext of `sealed` (ciphertext then tag), in zeroing storage;
  // nothing of it is kept when the tag does not match.
  Result<SecureBytes, GcmOpenError> open(ByteSpan nonce, ByteSpan associated_data, ByteSpan sealed);
  // The same into `out`, which must hold exactly the ciphertext's length
  // (Crypto for another size): a part of a larger plaintext buffer, so that
  // a message in pieces is opened without a copy. `out` is wiped when the
  // tag does not match.
  Status<GcmOpenError> open_into(ByteSpan nonce, ByteSpan associated_data, ByteSpan sealed,
                                 std::span<std::uint8_t> out);

 private:
  friend Result<SecureBytes, CoreError> aes256_gcm_seal(ByteSpan, ByteSpan, ByteSpan, ByteSpan);
  struct State;
  explicit Aes256Gcm(State* state) noexcept : state_(state) {}
  State* state_;
};

// One-shot forms; the sealed bytes come back in zeroing storage, like every
// buffer the vault's key handling passes around.
Result<SecureBytes, CoreError> aes256_gcm_seal(ByteSpan key, ByteSpan nonce, ByteSpan associated_data,
                                               ByteSpan plaintext);
Result<SecureBytes, GcmOpenError> aes256_gcm_open(ByteSpan key, ByteSpan nonce, ByteSpan associated_data,
                                                  ByteSpan sealed);

}  // namespace tolvane::crypto
