#include "platform/error_catalogue.hpp"

#include "support/secure_memory.hpp"

namespace tolvane::platform {

ApiError map_vault_error(CoreError&& error) noexcept {
  // The detail text may quote the caller's input; it never leaves this function.
  error.text.wipe();
  switch (error.kind) {
    case CoreErrorKind::WrongPassword:
    case CoreErrorKind::GenericUnlock: return api_errors::wrong_credentials;
    case CoreErrorKind::CorruptVault:
    case CoreErrorKind::Crypto: return api_errors::corrupt_or_tampered_vault;
    case CoreErrorKind::UnsupportedVaultFormat: return api_errors::unsupported_vault_format;
    case CoreErrorKind::InvalidInput: return api_errors::invalid_data;
    case CoreErrorKind::InvalidKeyfile: return api_errors::invalid_keyfile;
    case CoreErrorKind::Json: return api_errors::invalid_vault_json;
    case CoreErrorKind::RandomFailure: return api_errors::bridge_failed;
  }
  // Unreachable for a valid kind; an out-of-range value gets the safest answer.
  return api_errors::corrupt_or_tampered_vault;
}

}  // namespace tolvane::platform
