#pragma once
// The payload cipher and the protected-value stream of a KeePass database,
// chosen by header values.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keepass/format/crypto_error.hpp"
#include "support/crypto/symmetric.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::keepass {

enum class KeePassOuterCipher { Aes256, Twofish, ChaCha20 };
enum class KeePassInnerStream { None, Salsa20, ChaCha20 };

// The 16-byte outer cipher identifiers as stored in a header.
inline constexpr std::array<std::uint8_t, 16> kCipherIdAes256 = {0x31, 0xC1, 0xF2, 0xE6, 0xBF, 0x71, 0x43, 0x50,
                                                                 0xBE, 0x58, 0x05, 0x21, 0x6A, 0xFC, 0x5A, 0xFF};
inline constexpr std::array<std::uint8_t, 16> kCipherIdTwofish = {0xAD, 0x68, 0xF2, 0x9F, 0x57, 0x6F, 0x4B, 0xB9,
                                                                  0xA3, 0x6A, 0xD4, 0x7A, 0xF9, 0x65, 0x34, 0x6C};
inline constexpr std::array<std::uint8_t, 16> kCipherIdChaCha20 = {0xD6, 0x03, 0x8A, 0x2B, 0x8B, 0x6F, 0x4C, 0xB5,
                                                                   0xA5, 0x24, 0x33, 0x9A, 0x31, 0xDB, 0xB5, 0x9A};

struct OuterCipherError {
  enum class Kind { InvalidOuterCipherId, Cryptography };
  Kind kind = Kind::InvalidOuterCipherId;
  std::vector<std::uint8_t> id;     // InvalidOuterCipherId: the bytes found
  KeePassCryptoError cryptography;  // Cryptography
};

struct InnerCipherError {
  enum class Kind { InvalidInnerCipherId, Cryptography };
  Kind kind = Kind::InvalidInnerCipherId;
  std::uint32_t id = 0;             // InvalidInnerCipherId
  KeePassCryptoError cryptography;  // Cryptography
};

// The cipher named by a header's identifier field (any other value or length
// is InvalidOuterCipherId with those bytes).
Result<KeePassOuterCipher, OuterCipherError> keepass_outer_cipher_from_id(std::span<const std::uint8_t> id);
// The stream named by a header's 32-bit number: 0 none, 2 Salsa20, 3 ChaCha20.
Result<KeePassInnerStream, InnerCipherError> keepass_inner_stream_from_id(std::uint32_t id);

std::string format_outer_cipher_error(const OuterCipherError& error);
std::string format_inner_cipher_error(const InnerCipherError& error);

// Decrypts one whole payload. AES-256 and Twofish in CBC mode check the
// lengths of their key and IV at decryption and remove PKCS#7 padding; ChaCha20
// XORs with its key stream from block 0.
class KeePassPayloadDecryptor {
 public:
  Result<SecureBytes, KeePassCryptoError> decrypt(std::span<const std::uint8_t> payload);

 private:
  friend Result<KeePassPayloadDecryptor, KeePassCryptoError> make_outer_cipher(KeePassOuterCipher,
                                                                               std::span<const std::uint8_t>,
                                                                               std::span<const std::uint8_t>);
  KeePassPayloadDecryptor() = default;

  KeePassOuterCipher cipher_ = KeePassOuterCipher::Aes256;
  SecureBytes key_;
  SecureBytes iv_;
  std::optional<crypto::StreamCipher> stream_;  // ChaCha20
};

// ChaCha20 needs a 32-byte key and a 12-byte IV here (else InvalidLength); the
// CBC ciphers only copy key and IV.
Result<KeePassPayloadDecryptor, KeePassCryptoError> make_outer_cipher(KeePassOuterCipher cipher,
                                                                      std::span<const std::uint8_t> key,
                                                                      std::span<const std::uint8_t> iv);

// Unprotects protected values: one running key stream across calls, so values
// must be presented in document order.
class KeePassInnerStreamCipher {
 public:
  // A decrypted copy of `data` (as long as `data`).
  SecureBytes decrypt(std::span<const std::uint8_t> data);
  // The same, in place.
  void decrypt_in_place(std::span<std::uint8_t> data) noexcept;

  KeePassInnerStream kind() const noexcept { return kind_; }

 private:
  friend KeePassInnerStreamCipher make_inner_stream_cipher(KeePassInnerStream, std::span<const std::uint8_t>);
  KeePassInnerStreamCipher() = default;

  KeePassInnerStream kind_ = KeePassInnerStream::None;
  std::optional<crypto::StreamCipher> stream_;
};

// None passes values unchanged; Salsa20 is keyed with SHA-256 of the key bytes
// and the fixed nonce E8 30 09 4B 97 20 5D 2A; ChaCha20 takes key and nonce from
// SHA-512 of the key bytes (bytes 0-31 and 32-43). Never fails.
KeePassInnerStreamCipher make_inner_stream_cipher(KeePassInnerStream stream, std::span<const std::uint8_t> key);

}  // namespace tolvane::keepass
