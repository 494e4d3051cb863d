#pragma once
// Binary fields and identifiers of vault formats 2 and 3 are unpadded
// base64url in their one canonical spelling. support/codec's decoder already
// refuses "=", foreign symbols, a length of 1 modulo 4, non-zero unused bits
// and any non-canonical text; here its refusal becomes CorruptVault.

#include <string_view>

#include "support/codec.hpp"
#include "support/errors.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core {

inline Result<SecureBytes, CoreError> decode_base64url_strict(std::string_view text) {
  auto bytes = base64url_decode(text);
  if (!bytes) return fail(CoreError::corrupt_vault());
  return std::move(*bytes);
}

}  // namespace tolvane::core
