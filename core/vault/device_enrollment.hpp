#pragma once
// Devices joining and leaving a vault. A new device shows an enrollment code
// ("tolvane-enroll-v1:" and the unpadded base64url of its request's JSON): its
// descriptor, a time window and a proof signed with its signing key. An open
// session reviews the code, approves it (the device gets an active grant of
// the root key) or later revokes a device (its grant loses the root key for
// good; its identifier can never be enrolled again).

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/devices/device_identity.hpp"
#include "core/vault/unlocked_vault.hpp"
#include "core/vault_file/enrollment_request.hpp"
#include "support/errors.hpp"
#include "support/random_source.hpp"
#include "support/reopening_bound.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core {

inline constexpr std::string_view kEnrollmentCodePrefix = "tolvane-enroll-v1:";
inline constexpr std::size_t kMaxEnrollmentCodeSize = 4'096;
// The longest a request may stay valid, and how far ahead of this device's
// clock its times may lie, in whole seconds.
inline constexpr std::int64_t kMaxEnrollmentWindowSeconds = 900;
inline constexpr std::int64_t kMaxEnrollmentClockAheadSeconds = 120;

// What a valid code holds: the request as read, the device it describes and
// the fingerprint both devices show their user.
struct DeviceEnrollmentReview {
  DeviceEnrollmentRequestV1 request;
  DeviceDescriptor public_identity;
  SecureString fingerprint;
};

// The message the proof signs: the transcript "tolvane/device-enrollment-
// request/v1" of protocolVersion in decimal, vaultId, requestId, requestedAt,
// expiresAt, deviceId, deviceCreatedAt, encryptionPublicKey and
// signingPublicKey, each text as the request holds it (JSON escapes undone).
std::vector<std::uint8_t> enrollment_request_transcript(const DeviceEnrollmentRequestV1& request);

// The first 15 bytes of the transcript's SHA-256 as unpadded base64url, its
// letters in upper case, in four groups of five joined by "-" (23 characters).
SecureString enrollment_fingerprint(const DeviceEnrollmentRequestV1& request);

// Checks a code against the open vault's id and the current time text, in a
// fixed order: size and prefix, the base64url and the JSON, kind, version and
// vault, identifiers and keys, the four times, the time window (compared to
// the nanosecond written), the signing key, the DER proof and its signature.
// Every refusal is InvalidInput "invalid device enrollment request"; nothing
// is read but the arguments.
Result<DeviceEnrollmentReview, CoreError> verify_enrollment_request(std::string_view code, std::string_view vault_id,
                                                                    std::string_view now);

// Grants the vault's root key to `device` in the session's file: the grant at
// its sorted place, the header's updatedAt carried forward to `now`, a new
// manifest. True when the file changed; false when the device already holds
// an active grant with its two keys. Errors, the file unchanged: InvalidInput
// "invalid device enrollment request" (malformed descriptor or time), "device
// identifier cannot be re-enrolled" (its id has a grant that is revoked or of
// other keys), "device registry is full" (before any key work), "vault file
// too large to reopen" (the grant would take the file past
// `reopening_bound`); the grant's and the manifest's errors (RandomFailure for
// a failed draw).
Result<bool, CoreError> approve_enrollment(UnlockedVaultV3& vault, const DeviceDescriptor& device, std::string_view now,
                                           ReopeningBound reopening_bound, RandomSource& random);

// Revokes every grant of `device_id`: status "revoked", revokedAt `now`, no
// root-key grant; updatedAt carried forward and a new manifest. When the id is
// the session's own device, a new identity created `now` is granted in the
// same change and replaces it (the old one's secrets are wiped once the change
// is in place). True when the file changed; false when the id's first grant
// is already revoked. Errors, the vault unchanged: InvalidInput "device grant
// not found"; "device registry is full" when the session's own device is
// revoked with no room for its successor (before any key work); "vault file
// too large to reopen" when the successor's grant would take the file past
// `reopening_bound`; the identity's, grant's and manifest's errors
// (RandomFailure for a failed draw).
Result<bool, CoreError> revoke_device(UnlockedVaultV3& vault, std::string_view device_id, std::string_view now,
                                      ReopeningBound reopening_bound, RandomSource& random);

}  // namespace tolvane::core
