/*
 * Turns a crypto error into its message: fixed text for length and padding, the stored detail for
 * Argon2, and for limits a searchable prefix followed by the parameter word.
 */
#include "keepass/format/crypto_error.hpp"

namespace tolvane::keepass {

std::string format_keepass_crypto_error(const KeePassCryptoError& error) {
  switch (error.kind) {
    case KeePassCryptoError::Kind::InvalidLength: return "Invalid Length";
    case KeePassCryptoError::Kind::InvalidPadding: return "Padding error";
    case KeePassCryptoError::Kind::Argon2: return std::string(error.detail);
    case KeePassCryptoError::Kind::ResourceLimit:
      return std::string(kKdfResourceLimitPrefix) + std::string(error.detail);
  }
  return {};
}

}  // namespace tolvane::keepass
