#pragma once
// Attachments: the bytes of a file attached to an item, stored in the vault
// file apart from the records, in chunks of at most 1 MiB, each sealed with
// AES-256-GCM under a key derived for that attachment alone. The item holds
// only the metadata (id, name, media type, size, time).

#include <cstdint>
#include <span>
#include <string_view>

#include "core/document/document_changes.hpp"
#include "core/document/vault_plaintext.hpp"
#include "core/vault/unlocked_vault.hpp"
#include "support/random_source.hpp"
#include "support/reopening_bound.hpp"

namespace tolvane::core {

inline constexpr std::uint64_t kAttachmentChunkSize = 1'048'576;
inline constexpr std::uint64_t kMaxAttachmentBytes = 26'214'400;
inline constexpr std::uint64_t kMaxVaultAttachmentBytes = 104'857'600;

// One attachment's bytes to store, for metadata the document already holds.
struct AttachmentRequest {
  std::string_view item_id;
  std::string_view attachment_id;
  ByteSpan bytes;
};

// Seals the requested attachments into the vault's file together with the
// records of their owners from `document` (which holds their metadata):
// all or nothing, the vault as it was on any failure. `changed` is the
// session's count of what `document` may differ in from the records
// (DocumentChanges); the document is validated against it once, and the file
// rebuilt as stage_attachment_owners rebuilds it: the other changes stay
// unsealed, named in `changed`, unless the records had to be resealed whole
// (then `changed` is cleared). InvalidInput "invalid
// attachment payload" (no request, more than 25 MiB, an id given twice or
// already stored, bytes that differ from the metadata's size), "attachment
// metadata not found" (no such item, an item in the trash, no size for the
// id in the item or its history), "attachment payload missing" (a referenced
// attachment nobody supplies), "vault attachment limit exceeded" (more than
// 100 MiB referenced, or a file past `reopening_bound`); the document's CorruptVault; the file rebuild's and
// sealing's errors, RandomFailure when a draw from `random` fails.
Status<CoreError> add_attachments(UnlockedVaultV3& vault, const TolvaneVaultPlaintext& document,
                                  DocumentChanges& changed, std::span<const AttachmentRequest> requests,
                                  ReopeningBound reopening_bound, RandomSource& random);

// The bytes of an attachment of a live item, checked against the item's own
// metadata. InvalidInput "attachment owner not found" (no such item, or in
// the trash), "attachment metadata not found", "attachment owner record not
// found"; CorruptVault for stored bytes missing, owned by another record,
// malformed, unauthentic or of the wrong length.
Result<SecureBytes, CoreError> read_attachment(const UnlockedVaultV3& vault, const TolvaneVaultPlaintext& document,
                                               std::string_view item_id, std::string_view attachment_id);

// The chunked encryption. `records` is the record list the owner's record
// must be in. seal: InvalidInput "invalid attachment parameters" for an empty
// id, an owner record id of other than 32 bytes or unknown, a chunk size
// outside 1 to 1 MiB; the owner id's CorruptVault when it is not base64url;
// every nonce drawn from `random`. open: CorruptVault for anything stored
// that does not hold.
Result<AttachmentV3, CoreError> seal_attachment(const RootKey& root_key, std::string_view vault_id,
                                                std::span<const RecordRevisionV3> records,
                                                std::string_view attachment_id, std::string_view owner_record_id,
                                                ByteSpan bytes, std::uint64_t chunk_size, RandomSource& random);
Result<SecureBytes, CoreError> open_attachment(const RootKey& root_key, std::string_view vault_id,
                                               std::span<const RecordRevisionV3> records,
                                               const AttachmentV3& attachment);

// The associated data of one chunk.
std::vector<std::uint8_t> attachment_chunk_aad(std::string_view vault_id, const AttachmentV3& attachment,
                                               std::uint64_t index, std::uint64_t chunk_count, std::string_view nonce);

// The number of chunks of `plaintext_size` bytes in chunks of `chunk_size`
// (at least 1): 0 for none.
constexpr std::uint64_t attachment_chunk_count(std::uint64_t plaintext_size, std::uint64_t chunk_size) noexcept {
  return plaintext_size == 0 ? 0 : (plaintext_size - 1) / chunk_size + 1;
}

}  // namespace tolvane::core
