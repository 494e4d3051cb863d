#pragma once
// Device unlock: a session's device identity sealed under a key of its own
// into an enrolment record, which the host keeps as unpadded base64url text
// and later hands back with the vault file instead of the password. Whoever
// holds the text holds the identity; nothing of it is kept here.
//
// The enrolment record, integers big-endian:
//
//   0   8  "TOLVDUK1"
//   8   1  version, 1
//   9   1  22, then the vault id's 22 characters
//  32   1  22, then the device id's 22 characters
//  55  32  AES-256 key
//  87  12  AES-GCM nonce
//  99   4  n
// 103   n  the sealed identity blob, its 16-byte tag last
//
// A record is at most 4,096 bytes, its text 1 to 8,192 characters. The seal
// binds both identifiers as associated data (device_unlock_associated_data).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/devices/device_identity.hpp"
#include "core/vault/vault_open.hpp"
#include "core/vault_file/file_v3.hpp"
#include "support/crypto/gcm.hpp"
#include "support/crypto/secret_array.hpp"
#include "support/errors.hpp"
#include "support/random_source.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core {

inline constexpr std::size_t kEnrollmentRecordMaxSize = 4096;
inline constexpr std::size_t kEnrollmentTextMaxSize = 8192;

// A record as read from its text; its secrets are wiped when it is released.
struct DeviceUnlockEnrollment {
  SecureString vault_id;
  SecureString device_id;
  crypto::Key32 key;
  crypto::SecretArray<crypto::kGcmNonceSize> nonce;
  SecureBytes sealed;  // ciphertext, then the tag
};

// What an enrolment hands the host.
struct DeviceUnlockEnrolled {
  SecureString vault_id;
  SecureString device_id;
  SecureString enrollment_base64;
};

// A vault or device id as the vault format writes it: 22 characters of
// unpadded base64url that decode to 16 bytes in their one canonical spelling.
// InvalidInput "invalid device-unlock identifier" otherwise.
Status<CoreError> validate_device_unlock_identifier(std::string_view text);

// "tolvane/device-unlock/v1", then each id's length in one byte and its text.
SecureBytes device_unlock_associated_data(std::string_view vault_id, std::string_view device_id);

// The record behind an enrolment text, every length and identifier checked as
// it is read; nothing is sized from the record's own count before the count
// fits. Every refusal is GenericUnlock.
Result<DeviceUnlockEnrollment, CoreError> read_device_unlock_enrollment(std::string_view text);

// Seals `identity` for the vault `vault_id`, drawing from `random` the key,
// then the nonce. InvalidInput for an id of the wrong shape (the vault's
// first) or an identity that cannot be encoded; RandomFailure for a failed
// draw; Crypto for a cipher failure.
Result<DeviceUnlockEnrolled, CoreError> handle_device_unlock_enroll(std::string_view vault_id,
                                                                    const DeviceIdentity& identity,
                                                                    RandomSource& random);

// Opens `file` with the identity sealed in `enrollment_text`. A text or record
// that does not read, belongs to another vault, does not authenticate, or
// holds an identity that is not the record's device is GenericUnlock, all
// alike; then unlock_with_device's answer (with `now` and `random`) as it comes.
Result<OpenedVault, CoreError> handle_device_unlock_unlock(VaultFileV3 file, std::string_view enrollment_text,
                                                           std::string_view now, RandomSource& random);

}  // namespace tolvane::core
