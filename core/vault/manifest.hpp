#pragma once
// The manifest: an encrypted summary that binds a file's identity, change
// time, device registry, the current revision of every record (in file order)
// and every attachment chunk together, so that records or attachments that
// were removed, added, reordered or swapped for older ones, or a registry or
// change time that was altered, are refused when the file is opened.
// Not covered: the header's createdAt, fileFormatVersion and credential wrap
// (which authenticates itself).

#include <span>
#include <string_view>
#include <vector>

#include "core/vault/key_hierarchy.hpp"
#include "core/vault_file/file_v3.hpp"
#include "core/vault_file/record_body.hpp"
#include "support/random_source.hpp"

namespace tolvane::core {

// The header members a manifest covers, read in place: an operation that
// changes the file seals its manifest over the new values before it swaps
// them into the header.
struct ManifestHeaderView {
  std::string_view vault_id;
  std::uint8_t schema_version = 0;
  std::string_view cipher_suite;
  std::string_view updated_at;
  std::span<const DeviceGrantV3> devices;

  static ManifestHeaderView of(const VaultFileHeaderV3& header) {
    return {header.vault_id.view(), header.schema_version, header.cipher_suite.view(), header.updated_at.view(),
            header.devices};
  }
};

// SHA-256 over the canonical JSON of the grants, sorted by deviceId (stable),
// as unpadded base64url.
SecureString device_grant_digest(std::span<const DeviceGrantV3> grants);

// Notes in every chunk the digest of its ciphertext, as read now (the file
// was just read or handed in). CorruptVault when a ciphertext is not strict
// base64url; the chunks before it keep their digests.
Status<CoreError> note_chunk_digests(std::span<AttachmentV3> attachments);

// The plaintext a file's manifest must hold; each chunk's digest is the one
// it keeps, else computed from its ciphertext. CorruptVault when such a
// ciphertext is not strict base64url.
Result<ManifestPlaintextV3, CoreError> build_manifest_plaintext(const ManifestHeaderView& header,
                                                                std::span<const RecordRevisionV3> records,
                                                                std::span<const AttachmentV3> attachments);

// vaultId, schemaVersion in decimal, cipherSuite, the nonce text.
std::vector<std::uint8_t> manifest_aad(const ManifestHeaderView& header, std::string_view nonce);

// A new manifest under a nonce drawn from `random` (RandomFailure when the
// draw fails); the inputs are only read.
Result<ManifestV3, CoreError> seal_manifest(const RootKey& root_key, const ManifestHeaderView& header,
                                            std::span<const RecordRevisionV3> records,
                                            std::span<const AttachmentV3> attachments, RandomSource& random);

// Decrypts the file's manifest and compares it, value by value and kind by
// kind, with the one rebuilt from the file.
Status<CoreError> verify_manifest(const RootKey& root_key, const VaultFileV3& file);

// b when b is bytewise greater than a, else a.
SecureString later_timestamp(std::string_view a, std::string_view b);

}  // namespace tolvane::core
