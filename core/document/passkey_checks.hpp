#pragma once
// The rules a stored passkey keeps: the relying party ID rule, its binary
// members' lengths and its private key. The document's validation checks every
// stored passkey with them, and the passkey code (core/passkey/) checks what it
// creates and signs with.
//
// Every refusal is CoreError InvalidInput "invalid passkey: <detail>"; key
// material decoded on the way is zeroed on every path.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/document/vault_passkey.hpp"
#include "support/crypto/p256.hpp"
#include "support/errors.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core {

// The one algorithm a stored passkey holds: ES256 by its COSE number.
inline constexpr std::int64_t kCoseEs256 = -7;

// CoreError InvalidInput "invalid passkey: <detail>".
CoreError invalid_passkey(std::string_view detail);

Status<CoreError> validate_relying_party_id(std::string_view rp_id);

// Strict unpadded base64url of min..max bytes; else "invalid passkey: <detail>".
Result<SecureBytes, CoreError> decode_passkey_bytes(std::string_view text, std::size_t min_length,
                                                    std::size_t max_length, std::string_view detail);

// The stored key read once: the private scalar and the public point its
// document carries, if any; "invalid passkey: private key" on any refusal.
Result<crypto::P256PrivateKeyDocument, CoreError> stored_passkey_private_key(const VaultPasskeyRef& passkey);

// Every rule but the key's: metadata, relying party ID, credential ID, user
// handle, in that order.
Status<CoreError> check_stored_passkey_members(const VaultPasskeyRef& passkey);

// check_stored_passkey_members, then the key.
Status<CoreError> check_stored_passkey(const VaultPasskeyRef& passkey);

}  // namespace tolvane::core
