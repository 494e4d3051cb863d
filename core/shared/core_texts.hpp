#pragma once
// Every text the vault cryptography puts into CoreError InvalidInput or
// InvalidKeyfile. No other text goes into those two kinds.

#include <string_view>

namespace tolvane::core::texts {

// InvalidInput
inline constexpr std::string_view kPasswordTooLong = "password too long";
inline constexpr std::string_view kNewVaultAttachmentBytesMissing = "new vault attachment bytes are missing";
inline constexpr std::string_view kInvalidAttachmentParameters = "invalid attachment parameters";
inline constexpr std::string_view kInvalidAttachmentPayload = "invalid attachment payload";
inline constexpr std::string_view kAttachmentPayloadMissing = "attachment payload missing";
inline constexpr std::string_view kVaultAttachmentLimitExceeded = "vault attachment limit exceeded";
inline constexpr std::string_view kAttachmentMetadataNotFound = "attachment metadata not found";
inline constexpr std::string_view kAttachmentOwnerNotFound = "attachment owner not found";
inline constexpr std::string_view kAttachmentOwnerRecordNotFound = "attachment owner record not found";
inline constexpr std::string_view kDeviceIdentityConflicts = "device identity conflicts with the registry";
inline constexpr std::string_view kInvalidDeviceEnrollmentRequest = "invalid device enrollment request";
inline constexpr std::string_view kDeviceCannotBeReEnrolled = "device identifier cannot be re-enrolled";
inline constexpr std::string_view kDeviceRegistryFull = "device registry is full";
// A rebuilt file that the structure check's counts would refuse.
inline constexpr std::string_view kVaultFileLimitsExceeded = "vault file exceeds the format's limits";
// A file past the reopening bound: its text would not fit the request that carries it back.
inline constexpr std::string_view kVaultFileTooLargeToReopen = "vault file too large to reopen";
inline constexpr std::string_view kDeviceGrantNotFound = "device grant not found";
inline constexpr std::string_view kInvalidDeviceIdentityBlob = "invalid device identity blob";
inline constexpr std::string_view kInvalidDeviceIdentity = "invalid device identity";
inline constexpr std::string_view kRemoteVaultIdDiffers = "remote encrypted vault has a different vault id";
// Followed by the record's label.
inline constexpr std::string_view kChooseRecordVersionPrefix = "choose the local or remote version for ";
inline constexpr std::string_view kChooseCredentialWrap = "choose the local or remote credential wrap";
inline constexpr std::string_view kDeviceCannotSignResolved = "current device cannot sign the resolved generation";
inline constexpr std::string_view kDeviceRevokedByPeer = "this device was revoked by an authenticated sync peer";

// InvalidKeyfile
inline constexpr std::string_view kKeyfileTooLarge = "keyfile exceeds maximum size";
inline constexpr std::string_view kV1NoKeyfiles = "V1 vaults do not support keyfiles";

}  // namespace tolvane::core::texts
