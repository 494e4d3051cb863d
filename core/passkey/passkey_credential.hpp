#pragma once
// The passkey credential core: the soundness check of a stored passkey, the
// relying party ID rule, new credentials and assertion signatures.
//
// Pure functions of their arguments and the OS random source. Every refusal is
// CoreError InvalidInput "invalid passkey: <detail>"; key material decoded on
// the way (private key bytes, scalars) is zeroed on every path.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/document/vault_passkey.hpp"
#include "support/codec.hpp"
#include "support/errors.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core {

struct PasskeyCreationRequest {
  std::string rp_id;
  std::string username;
  std::string user_display_name;
  std::string user_handle;  // unpadded base64url
  std::string created_at;
  bool user_verified = false;
};

struct NewPasskeyCredential {
  VaultPasskey passkey;
  std::string public_key_cose;     // unpadded base64url of the 77-byte COSE key
  std::string authenticator_data;  // unpadded base64url of the 164 bytes
  std::string attestation_object;  // unpadded base64url of the 194 bytes
};

struct PasskeyAssertion {
  std::string credential_id;
  std::string user_handle;
  std::string authenticator_data;  // unpadded base64url of 37 bytes
  std::string signature;           // unpadded base64url of the DER signature
  std::uint32_t sign_count = 0;
};

Status<CoreError> validate_relying_party_id(std::string_view rp_id);

// Strict unpadded base64url of min..max bytes; else "invalid passkey: <detail>".
Result<SecureBytes, CoreError> decode_passkey_bytes(std::string_view text, std::size_t min_length,
                                                    std::size_t max_length, std::string_view detail);

Status<CoreError> check_stored_passkey(const VaultPasskey& passkey);

Result<NewPasskeyCredential, CoreError> create_passkey_credential(const PasskeyCreationRequest& request);

Result<PasskeyAssertion, CoreError> sign_passkey_assertion(const VaultPasskey& passkey, ByteSpan client_data_hash,
                                                           bool user_verified);

}  // namespace tolvane::core
