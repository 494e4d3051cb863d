#pragma once
// Block and stream ciphers. Like the rest of the crypto module these functions
// never throw: a key or IV of a length the cipher does not take is an empty
// result, and the caller turns it into its own error.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "support/crypto/hash.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::crypto {

// Encrypts each 16-byte half of `blocks` with AES-256 under `key`, `rounds`
// times over, each time encrypting the previous output (0 rounds leaves them
// unchanged). False, with `blocks` unchanged, when the key is not 32 bytes.
[[nodiscard]] bool aes256_encrypt_rounds(ByteSpan key, std::span<std::uint8_t, 32> blocks,
                                         std::uint64_t rounds) noexcept;

enum class CbcCipher { Aes256, Twofish };

// CBC decryption of whole blocks, padding left in place. Empty when the key
// (AES-256: 32 bytes; Twofish: 16, 24 or 32 bytes) or the 16-byte IV has
// another length, or the ciphertext is not a whole number of blocks.
std::optional<SecureBytes> cbc_decrypt_blocks(CbcCipher cipher, ByteSpan key, ByteSpan iv, ByteSpan ciphertext);

enum class StreamCipherKind {
  ChaCha20,  // 32-byte key, 12-byte nonce (RFC 8439 layout), block counter from 0
  Salsa20,   // 20 rounds, 32-byte key, 8-byte nonce, block counter from 0
};

// A running key stream: each apply() continues where the previous one ended,
// also inside a 64-byte block.
class StreamCipher {
 public:
  // Empty when the key or nonce has a length the cipher does not take.
  static std::optional<StreamCipher> create(StreamCipherKind kind, ByteSpan key, ByteSpan nonce);

  StreamCipher(StreamCipher&&) noexcept;
  StreamCipher& operator=(StreamCipher&&) noexcept;
  ~StreamCipher();

  // XORs `data` in place with the next data.size() bytes of key stream.
  void apply(std::span<std::uint8_t> data) noexcept;

 private:
  struct State;
  explicit StreamCipher(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

}  // namespace tolvane::crypto
