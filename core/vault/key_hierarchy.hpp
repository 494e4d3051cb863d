#pragma once
// The shared vocabulary of the format-3 cryptography: purpose labels,
// transcripts (the byte strings that every associated-data block, keyed-hash
// input and signed message is built from) and the derivation of sub-keys from
// the vault's root key.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "support/crypto/secret_array.hpp"
#include "support/errors.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core {

using ByteSpan = std::span<const std::uint8_t>;
using RootKey = crypto::Key32;

namespace labels {
// Transcript labels.
inline constexpr std::string_view kRootWrap = "tolvane/root-wrap/v3";
inline constexpr std::string_view kRecordRevision = "tolvane/record-revision/v3";
inline constexpr std::string_view kRecordId = "tolvane/record-id/v3";
inline constexpr std::string_view kManifest = "tolvane/manifest/v3";
inline constexpr std::string_view kDeviceRootGrant = "tolvane/device-root-grant/v3";
inline constexpr std::string_view kDeviceEnrollmentRequest = "tolvane/device-enrollment-request/v1";
inline constexpr std::string_view kAttachmentChunk = "tolvane/attachment-chunk/v3";
// HKDF infos; those ending in "=" are followed by lower hex or an identifier.
inline constexpr std::string_view kVaultKeyV2Info = "tolvane/vault-key/v2|vaultId=";
inline constexpr std::string_view kRootWrapInfo = "tolvane/root-wrap/v3|vaultId=";
inline constexpr std::string_view kRecordIdKeyInfo = "tolvane/record-id-key/v3";
inline constexpr std::string_view kRecordKeyInfo = "tolvane/record-key/v3|recordId=";
inline constexpr std::string_view kManifestKeyInfo = "tolvane/manifest-key/v3";
inline constexpr std::string_view kDeviceGrantInfo = "tolvane/device-grant/v3|vaultId=";
inline constexpr std::string_view kDeviceGrantInfoDevice = "|deviceId=";
inline constexpr std::string_view kAttachmentKeyInfo = "tolvane/attachment-key/v3|attachmentId=";
}  // namespace labels

// label, 0x00, then for each part its length (low 32 bits, big-endian) and
// its bytes. Not secret.
std::vector<std::uint8_t> encode_transcript(std::string_view label, std::initializer_list<ByteSpan> parts);
std::vector<std::uint8_t> encode_transcript(std::string_view label, std::span<const ByteSpan> parts);

// Two lower-case hex digits per byte, high digit first, appended to `out`.
void append_lower_hex(ByteSpan bytes, SecureString& out);

// HKDF-SHA-256 with the strictly decoded vault id (of any length) as salt and
// the root key as input key material, 32 bytes for `info`. CorruptVault for a
// vault id that is not strict base64url, Crypto when the expansion fails.
Result<crypto::Key32, CoreError> derive_subkey(std::string_view vault_id, const RootKey& root_key, ByteSpan info);
// The same for an info made of a label and an identifier, with nothing between.
Result<crypto::Key32, CoreError> derive_subkey(std::string_view vault_id, const RootKey& root_key,
                                               std::string_view label, std::string_view identifier);

}  // namespace tolvane::core
