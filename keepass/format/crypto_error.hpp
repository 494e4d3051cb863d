#pragma once
// The error shared by the KeePass key derivations and ciphers.

#include <string>
#include <string_view>

namespace tolvane::keepass {

struct KeePassCryptoError {
  enum class Kind { InvalidLength, InvalidPadding, Argon2, ResourceLimit };

  Kind kind = Kind::InvalidLength;
  // Argon2: the Argon2 facility's own message (static text). ResourceLimit:
  // the parameter word ("AES rounds", "Argon2 memory", ...).
  std::string_view detail;
  int argon2_code = 0;  // Argon2 only: the facility's error kind

  static KeePassCryptoError invalid_length() { return {Kind::InvalidLength, {}, 0}; }
  static KeePassCryptoError invalid_padding() { return {Kind::InvalidPadding, {}, 0}; }
  static KeePassCryptoError argon2(int code, std::string_view message) { return {Kind::Argon2, message, code}; }
  static KeePassCryptoError resource_limit(std::string_view word) { return {Kind::ResourceLimit, word, 0}; }

  friend bool operator==(const KeePassCryptoError&, const KeePassCryptoError&) = default;
};

// Prefix that import looks for to recognise a key-derivation limit.
inline constexpr std::string_view kKdfResourceLimitPrefix = "Tolvane KeePass KDF resource limit exceeded: ";

std::string format_keepass_crypto_error(const KeePassCryptoError& error);

}  // namespace tolvane::keepass
