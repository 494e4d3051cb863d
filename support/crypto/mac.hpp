#pragma once
// HMAC (RFC 2104) over the hash a caller names, with the MAC written straight
// into zeroing storage: one-time codes and key derivations treat it as secret.

#include <cstddef>
#include <cstdint>
#include <span>

#include "support/crypto/hash.hpp"
#include "support/errors.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::crypto {

// The MAC's length in bytes: 20, 32 or 64.
std::size_t mac_length(HashKind hash) noexcept;

// HMAC of `message` under `key` (any length, the empty key included);
// CoreError Crypto when libcrypto cannot provide or compute it.
Result<SecureBytes, CoreError> hmac(HashKind hash, ByteSpan key, ByteSpan message);

}  // namespace tolvane::crypto
