#pragma once
// Ciphers for data that arrives in pieces: CBC decryption that keeps the state
// between pieces of any size. Like the rest of the crypto module these never
// throw; a key or IV of a length the cipher does not take gives nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "support/crypto/symmetric.hpp"

namespace tolvane::crypto {

class CbcDecryptStream {
 public:
  // AES-256 (32-byte key) or Twofish (16, 24 or 32-byte key), 16-byte IV.
  static std::optional<CbcDecryptStream> create(CbcCipher cipher, ByteSpan key, ByteSpan iv);

  CbcDecryptStream(CbcDecryptStream&&) noexcept;
  CbcDecryptStream& operator=(CbcDecryptStream&&) noexcept;
  ~CbcDecryptStream();

  // Decrypts every block that `piece` completes and writes its plaintext
  // (padding left in place) to the front of `out`, which must hold
  // piece.size() + 15 bytes; returns the number of bytes written. The bytes
  // of an incomplete block wait for the next piece.
  std::size_t update(ByteSpan piece, std::span<std::uint8_t> out) noexcept;

  // Bytes of an incomplete block waiting (0 when the input so far is a whole
  // number of blocks).
  std::size_t pending() const noexcept;

 private:
  struct State;
  explicit CbcDecryptStream(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

}  // namespace tolvane::crypto
