#pragma once
// Byte layouts handed to relying parties: authenticator data, the COSE form
// of a P-256 public key and the "none" attestation object (CBOR).

#include <array>
#include <cstdint>
#include <vector>

#include "core/document/vault_passkey.hpp"
#include "support/codec.hpp"
#include "support/crypto/p256.hpp"

namespace tolvane::core {

inline constexpr std::size_t kAssertionAuthenticatorDataSize = 37;
inline constexpr std::size_t kCoseP256KeySize = 77;

// SHA-256 of rpId, flags (UP, UV, BE, BS), counter 0.
std::array<std::uint8_t, kAssertionAuthenticatorDataSize> build_assertion_authenticator_data(
    const VaultPasskeyRef& passkey);

// As above with AT set, then a zero AAGUID, the credential ID and the COSE key.
std::vector<std::uint8_t> build_creation_authenticator_data(const VaultPasskeyRef& passkey, ByteSpan credential_id,
                                                            ByteSpan cose_key);

// A5 01 02 03 26 20 01 21 58 20 <x> 22 58 20 <y>.
std::array<std::uint8_t, kCoseP256KeySize> encode_cose_p256_key(const crypto::P256PublicKey& key);

// {"fmt": "none", "attStmt": {}, "authData": <bytes>}.
std::vector<std::uint8_t> build_none_attestation_object(ByteSpan authenticator_data);

}  // namespace tolvane::core
