#pragma once
// A device: its identifier, creation time and two P-256 key pairs, one for key
// agreement (it receives the root key through a grant) and one that signs the
// record revisions it writes. Its binary form (the identity blob) lets device
// unlock keep it in its own sealed record:
//
//   0   8  "TLVNDI3" and a zero byte
//   8   1  version, 1
//   9  16  the identifier's bytes
//  25   2  L, big-endian, 1 to 128
//  27   L  createdAt, UTF-8
//  27+L 32 encryption scalar, big-endian
//  59+L 32 signing scalar, big-endian
//
// The blob holds no public key: a reader derives both from the scalars.

#include <cstdint>
#include <span>

#include "support/crypto/p256.hpp"
#include "support/errors.hpp"
#include "support/random_source.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core {

// The public half of an identity, as enrollment requests and grants carry it.
struct DeviceDescriptor {
  SecureString device_id;
  SecureString created_at;
  SecureString encryption_public_key;  // unpadded base64url of the DER SubjectPublicKeyInfo
  SecureString signing_public_key;
};

// The secrets are wiped when the identity is released; the signing key is
// kept prepared (its public point computed once) for signing many records.
struct DeviceIdentity {
  SecureString device_id;   // 16 bytes, unpadded base64url
  SecureString created_at;  // RFC 3339, 1 to 128 bytes
  SecureString encryption_public_key;
  SecureString signing_public_key;
  crypto::P256PrivateKey encryption_secret;
  crypto::P256PrivateKey signing_secret;
  crypto::P256SigningKey signing_key;  // prepared from signing_secret
};

inline constexpr std::size_t kDeviceIdentityMinSize = 92;
inline constexpr std::size_t kDeviceIdentityMaxSize = 219;

// Draws from `random` the encryption scalar, then the signing scalar (32
// bytes per try until 1 <= d < n), then the 16-byte identifier.
// RandomFailure when a draw fails; Crypto when a key encoding fails.
Result<DeviceIdentity, CoreError> generate_device_identity(std::string_view created_at, RandomSource& random);

// CorruptVault for an identifier that is not strict base64url; InvalidInput
// "invalid device identity" for one of other than 16 bytes or a createdAt
// that is empty, over 128 bytes or not RFC 3339. The public key texts are
// neither checked nor written.
Result<SecureBytes, CoreError> encode_device_identity(const DeviceIdentity& identity);

// InvalidInput "invalid device identity blob" for any malformed blob; Crypto
// when a public key cannot be encoded.
Result<DeviceIdentity, CoreError> parse_device_identity(std::span<const std::uint8_t> blob);

DeviceDescriptor device_descriptor_of(const DeviceIdentity& identity);

// The shape check of a descriptor: a 16-byte identifier, an RFC 3339
// createdAt of 1 to 128 bytes, two P-256 public keys. Every refusal is
// InvalidInput "invalid device enrollment request".
Status<CoreError> check_enrollment_device_keys(const DeviceDescriptor& descriptor);

// The unpadded base64url of a public key's DER SubjectPublicKeyInfo (91 bytes).
SecureString encode_public_key_text(const crypto::P256PublicKey& key);

}  // namespace tolvane::core
