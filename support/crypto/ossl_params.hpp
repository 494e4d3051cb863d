#pragma once
// OSSL_PARAM builders for the module's libcrypto calls. libcrypto reads the
// parameters during the call only.

#include <openssl/params.h>

#include <cstdint>
#include <span>

namespace tolvane::crypto {

// libcrypto refuses a null pointer even for an empty octet string.
inline void* octets_or_dummy(std::span<const std::uint8_t> bytes) noexcept {
  static std::uint8_t empty = 0;
  return bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
}

inline OSSL_PARAM octet_param(const char* name, std::span<const std::uint8_t> bytes) noexcept {
  return OSSL_PARAM_construct_octet_string(name, octets_or_dummy(bytes), bytes.size());
}

inline OSSL_PARAM utf8_param(const char* name, const char* text) noexcept {
  return OSSL_PARAM_construct_utf8_string(name, const_cast<char*>(text), 0);
}

}  // namespace tolvane::crypto
