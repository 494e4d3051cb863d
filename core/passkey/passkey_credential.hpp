#pragma once
// The passkey credential core: new credentials and assertion signatures. Both
// hold to the stored passkey's rules (core/document/passkey_checks.hpp).
//
// Pure functions of their arguments and the random source they are handed. Every refusal is
// CoreError InvalidInput "invalid passkey: <detail>"; key material decoded on
// the way (private key bytes, scalars) is zeroed on every path.

#include <cstddef>
#include <cstdint>

#include "core/document/vault_passkey.hpp"
#include "support/codec.hpp"
#include "support/errors.hpp"
#include "support/random_source.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core {

// The size of the hash of the client data that an assertion or a creation signs.
inline constexpr std::size_t kClientDataHashSize = 32;

// The records below hold the user's account texts and key-bound values, so
// every text is zeroing storage that copies only through clone().
struct PasskeyCreationRequest {
  SecureString rp_id;
  SecureString username;
  SecureString user_display_name;
  SecureString user_handle;  // unpadded base64url
  SecureString created_at;
  bool user_verified = false;
};

struct NewPasskeyCredential {
  VaultPasskey passkey;
  SecureString public_key_cose;     // unpadded base64url of the 77-byte COSE key
  SecureString authenticator_data;  // unpadded base64url of the 164 bytes
  SecureString attestation_object;  // unpadded base64url of the 194 bytes
};

struct PasskeyAssertion {
  SecureString credential_id;
  SecureString user_handle;
  SecureString authenticator_data;  // unpadded base64url of 37 bytes
  SecureString signature;           // unpadded base64url of the DER signature
  std::uint32_t sign_count = 0;
};

// Draws from `random` the key's scalar, then the credential id, then the
// passkey id; RandomFailure when a draw fails.
Result<NewPasskeyCredential, CoreError> create_passkey_credential(const PasskeyCreationRequest& request,
                                                                  RandomSource& random);

// The stored key is read once, at the check's place in the order, and the
// signer is set up from that reading: from the public point the key's document
// carries, and only for a document without one from d*G. A signer that cannot
// be set up or cannot sign is CoreError Crypto, never a refusal of the key.
Result<PasskeyAssertion, CoreError> sign_passkey_assertion(const VaultPasskeyRef& passkey, ByteSpan client_data_hash,
                                                           bool user_verified);

}  // namespace tolvane::core
