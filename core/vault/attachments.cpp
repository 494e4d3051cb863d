/*
 * Seals the bytes of attachments into an unlocked vault's file in separately encrypted chunks, and
 * opens them again for a live item. Adding runs in a fixed order: the document is validated, the
 * requests are checked against metadata and stored attachments, the owners' records are staged,
 * each payload is sealed against those staged records, and the stage is installed last. Reading
 * goes from the item's metadata to its record id, then to the stored attachment and its chunks.
 * Both directions share the key derivation and the associated data, so a change to either makes
 * attachments already stored unreadable.
 */
#include "core/vault/attachments.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/document/document_view.hpp"
#include "core/document/members.hpp"
#include "core/document/validation.hpp"
#include "core/shared/core_texts.hpp"
#include "core/shared/strict_base64url.hpp"
#include "core/vault/file_rebuild.hpp"
#include "core/vault/key_hierarchy.hpp"
#include "core/vault/record_revision.hpp"
#include "support/codec.hpp"
#include "support/crypto/gcm.hpp"

namespace tolvane::core {
namespace {

using IdSet = std::set<std::string_view, std::less<>>;

CoreError invalid(std::string_view text) { return CoreError::invalid_input(std::string(text)); }

// Stops at the largest 64-bit value instead of wrapping, so a huge sum still compares as over the
// limit. With a five below the maximum and b = 10, b exceeds the remaining 5 and the maximum is
// returned; a wrapped sum would be 4 and pass.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The first item, in document order, whose `id` is the text `item_id`.
const JsonValue* find_owner(const TolvaneVaultPlaintext& document, std::string_view item_id) {
  for (const JsonValue& item : document.items) {
    const SecureString* id = doc::text(item, member::kId);
    // The pointer returned leads into the document's own items, so it is usable only while they
    // are left unchanged.
    if (id && id->view() == item_id) return &item;
  }
  return nullptr;
}

// The first element of the item's own `attachments` whose `id` is the text.
const JsonValue* own_metadata(const JsonValue& item, std::string_view attachment_id) {
  if (const JsonArray* list = doc::array(item, member::kAttachments)) {
    for (const JsonValue& a : *list) {
      const SecureString* id = doc::text(a, member::kId);
      if (id && id->view() == attachment_id) return &a;
    }
  }
  return nullptr;
}

// The size the item's metadata gives the attachment: its own first match when
// that holds an unsigned size, else the first found in its history's items,
// depth first, in order.
std::optional<std::uint64_t> metadata_size(const JsonValue& item, std::string_view attachment_id) {
  if (const JsonValue* own = own_metadata(item, attachment_id)) {
    // A match without an unsigned size does not end the search: control falls through to the
    // history below.
    if (const std::uint64_t* size = doc::count(*own, member::kSize)) return *size;
  }
  if (const JsonArray* history = doc::array(item, member::kHistory)) {
    for (const JsonValue& entry : *history) {
      if (const JsonValue* snapshot = entry.find(member::kItem)) {
        // The recursion looks at the snapshot's own attachments first, then at any history nested
        // in that snapshot, and the first size found ends the whole search.
        if (auto size = metadata_size(*snapshot, attachment_id)) return size;
      }
    }
  }
  return std::nullopt;
}

bool has_record(std::span<const RecordRevisionV3> records, std::string_view record_id) {
  return std::any_of(records.begin(), records.end(),
                     [&](const RecordRevisionV3& r) { return r.record_id.view() == record_id; });
}

// The record id of the item's record, which must be in `records`.
Result<SecureString, CoreError> owner_record_id(const RootKey& root_key, std::string_view vault_id,
                                                std::span<const RecordRevisionV3> records, std::string_view item_id) {
  // The record id is computed from the root key, the vault id and the item id rather than read
  // from the item, so the lookup that follows is what shows that the record exists.
  auto id = compute_record_id(root_key, vault_id, "item", item_id);
  if (!id) return fail(id.error());
  if (!has_record(records, id->view())) return fail(invalid(texts::kAttachmentOwnerRecordNotFound));
  return std::move(*id);
}

// The owner record id as 32 decoded bytes; its decoder's CorruptVault, or
// `wrong_size` for another length.
Status<CoreError> check_owner_record_id(std::string_view text, const CoreError& wrong_size) {
  auto bytes = decode_base64url_strict(text);
  if (!bytes) return fail(bytes.error());
  if (bytes->size() != 32) return fail(wrong_size);
  return ok_value;
}

// The attachment id goes into the derivation, so each attachment has its own key, while all chunks
// of one attachment share it. Sealing the same id again in the same vault gives the same key,
// which is why nonces must be fresh each time.
Result<crypto::Aes256Gcm, CoreError> attachment_cipher(const RootKey& root_key, std::string_view vault_id,
                                                       std::string_view attachment_id) {
  auto key = derive_subkey(vault_id, root_key, labels::kAttachmentKeyInfo, attachment_id);
  if (!key) return fail(key.error());
  return crypto::Aes256Gcm::create(*key);
}

// Steps 1 to 6 of an addition: every request against the document's
// metadata and the stored attachments, then the totals.
Status<CoreError> check_requests(const VaultFileV3& file, const TolvaneVaultPlaintext& document,
                                 std::span<const AttachmentRequest> requests) {
  if (requests.empty()) return fail(invalid(texts::kInvalidAttachmentPayload));
  // The sets in this function hold views into the file, the requests and the document, none of
  // which may change while they are in use.
  IdSet stored;
  for (const AttachmentV3& a : file.attachments) stored.insert(a.attachment_id.view());
  IdSet requested;
  std::uint64_t new_total = 0;
  for (const AttachmentRequest& r : requests) {
    if (r.bytes.size() > kMaxAttachmentBytes) return fail(invalid(texts::kInvalidAttachmentPayload));
    // An insertion that adds nothing means the id was already requested in this call, even if for
    // another item.
    if (!requested.insert(r.attachment_id).second) return fail(invalid(texts::kInvalidAttachmentPayload));
    const JsonValue* owner = find_owner(document, r.item_id);
    // The presence of the deletion member alone puts the item in the trash; its value is not
    // looked at.
    if (owner == nullptr || owner->find(member::kDeletedAt) != nullptr) {
      return fail(invalid(texts::kAttachmentMetadataNotFound));
    }
    // The size may come from a history snapshot, so bytes that only an earlier version of the item
    // mentions can be supplied too.
    const std::optional<std::uint64_t> size = metadata_size(*owner, r.attachment_id);
    if (!size) return fail(invalid(texts::kAttachmentMetadataNotFound));
    if (*size != r.bytes.size()) return fail(invalid(texts::kInvalidAttachmentPayload));
    // A stored attachment is never replaced under its id. This also keeps the totals below from
    // counting the same id as both new and stored.
    if (stored.contains(r.attachment_id)) return fail(invalid(texts::kInvalidAttachmentPayload));
    new_total = saturating_add(new_total, r.bytes.size());
  }

  IdSet referenced;
  // Items in the trash are gathered as well, so their attachments must be present and count
  // towards the limit.
  for (const JsonValue& item : document.items) collect_attachment_ids(item, referenced);
  for (std::string_view id : referenced) {
    // One call has to supply every referenced attachment that is not yet stored; adding them one
    // call at a time is refused while another is still lacking.
    if (!stored.contains(id) && !requested.contains(id)) return fail(invalid(texts::kAttachmentPayloadMissing));
  }
  std::uint64_t total = new_total;
  for (const AttachmentV3& a : file.attachments) {
    // Stored attachments that no item references are left out of the total. With 60 MiB stored and
    // referenced, 30 MiB stored but unreferenced and 40 MiB new, the total is exactly 100 MiB,
    // which the strict comparison below accepts.
    if (referenced.contains(a.attachment_id.view())) total = saturating_add(total, a.plaintext_size);
  }
  if (total > kMaxVaultAttachmentBytes) return fail(invalid(texts::kVaultAttachmentLimitExceeded));
  return ok_value;
}

}  // namespace

// Binds a chunk to its vault, attachment, owner record, sizes, position, chunk count and nonce, so
// a chunk moved elsewhere or read under altered sizes fails authentication. Numbers enter as
// decimal text and the nonce as its encoded text: the second of three chunks has index "1" and
// count "3". The order and form of the fields must stay the same for sealing and opening.
std::vector<std::uint8_t> attachment_chunk_aad(std::string_view vault_id, const AttachmentV3& attachment,
                                               std::uint64_t index, std::uint64_t chunk_count, std::string_view nonce) {
  const std::string chunk_size = std::to_string(attachment.chunk_size);
  const std::string plaintext_size = std::to_string(attachment.plaintext_size);
  const std::string at = std::to_string(index);
  const std::string count = std::to_string(chunk_count);
  return encode_transcript(
      labels::kAttachmentChunk,
      {as_bytes(vault_id), as_bytes(attachment.attachment_id.view()), as_bytes(attachment.owner_record_id.view()),
       as_bytes(chunk_size), as_bytes(plaintext_size), as_bytes(at), as_bytes(count), as_bytes(nonce)});
}

Result<AttachmentV3, CoreError> seal_attachment(const RootKey& root_key, std::string_view vault_id,
                                                std::span<const RecordRevisionV3> records,
                                                std::string_view attachment_id, std::string_view owner_record_id,
                                                ByteSpan bytes, std::uint64_t chunk_size, RandomSource& random) {
  const CoreError bad_parameters = invalid(texts::kInvalidAttachmentParameters);
  if (attachment_id.empty()) return fail(bad_parameters);
  if (auto owner = check_owner_record_id(owner_record_id, bad_parameters); !owner) return fail(owner.error());
  if (chunk_size < 1 || chunk_size > kAttachmentChunkSize) return fail(bad_parameters);
  if (!has_record(records, owner_record_id)) return fail(bad_parameters);
  auto gcm = attachment_cipher(root_key, vault_id, attachment_id);
  if (!gcm) return fail(gcm.error());

  // The ids and sizes are filled in before the loop because the associated data of each chunk is
  // built from them.
  AttachmentV3 out;
  out.attachment_id = SecureString(attachment_id);
  out.owner_record_id = SecureString(owner_record_id);
  out.chunk_size = chunk_size;
  out.plaintext_size = bytes.size();
  // For 2,500,000 bytes in chunks of 1,048,576 the count is 2,499,999 / 1,048,576 + 1 = 3, with
  // lengths 1,048,576, 1,048,576 and 402,848. Empty input gives a count of 0 and an attachment
  // without chunks.
  const std::uint64_t count = attachment_chunk_count(bytes.size(), chunk_size);
  out.chunks.reserve(count);
  // One buffer takes each chunk's ciphertext and tag in turn; only its text
  // is kept.
  std::vector<std::uint8_t> sealed(static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, bytes.size())) +
                                   crypto::kGcmTagSize);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t begin = static_cast<std::size_t>(i * chunk_size);
    // An index below the count keeps begin below the input's size, so the subtraction cannot wrap;
    // only the last chunk can be shorter than the chunk size.
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(chunk_size), bytes.size() - begin);
    std::array<std::uint8_t, crypto::kGcmNonceSize> nonce{};
    // A new nonce is drawn for every chunk because they share one key, and GCM loses its
    // protection when a nonce repeats under a key.
    if (!random.fill(nonce)) return fail(CoreError::random_failure());
    // Encoded before sealing, since the associated data takes the nonce as text; the same text is
    // then stored, so opening can rebuild identical data.
    SecureString nonce_text = base64url_encode_secret(nonce);
    // Limited to this chunk's length plus the tag, so that a shorter last chunk does not carry
    // along bytes left from the one before.
    const std::span<std::uint8_t> ciphertext(sealed.data(), length + crypto::kGcmTagSize);
    if (auto done = gcm->seal_into(nonce, attachment_chunk_aad(vault_id, out, i, count, nonce_text.view()),
                                   bytes.subspan(begin, length), ciphertext);
        !done) {
      return fail(done.error());
    }
    AttachmentChunkV3 chunk(i, std::move(nonce_text), base64url_encode_secret(ciphertext));
    // The digest covers the raw ciphertext with its tag, not the encoded text.
    chunk.ciphertext_digest = crypto::sha256(ciphertext);
    out.chunks.push_back(std::move(chunk));
  }
  return out;
}

Result<SecureBytes, CoreError> open_attachment(const RootKey& root_key, std::string_view vault_id,
                                               std::span<const RecordRevisionV3> records,
                                               const AttachmentV3& attachment) {
  const CoreError corrupt = CoreError::corrupt_vault();
  if (attachment.attachment_id.empty()) return fail(corrupt);
  if (auto owner = check_owner_record_id(attachment.owner_record_id.view(), corrupt); !owner) {
    return fail(owner.error());
  }
  // Tested before the chunk count is worked out, because that division needs a size of at least 1.
  if (attachment.chunk_size < 1 || attachment.chunk_size > kAttachmentChunkSize) return fail(corrupt);
  if (!has_record(records, attachment.owner_record_id.view())) return fail(corrupt);
  const std::uint64_t count = attachment_chunk_count(attachment.plaintext_size, attachment.chunk_size);
  // The loop below indexes the chunks up to the count, so the two must agree first.
  if (attachment.chunks.size() != count) return fail(corrupt);
  // The output is sized from the ciphertexts present (their lengths tell
  // their decoded sizes; the symbols are checked as each is decoded), never
  // from the stored plaintextSize, and may not outgrow it.
  std::uint64_t capacity = 0;
  std::size_t longest = 0;
  for (std::uint64_t j = 0; j < count; ++j) {
    const AttachmentChunkV3& chunk = attachment.chunks[static_cast<std::size_t>(j)];
    // Each chunk must state its own position, which refuses reordered, repeated or skipped chunks
    // before any key is derived.
    if (chunk.index != j) return fail(corrupt);
    const std::optional<std::size_t> sealed = base64url_decoded_size_of_length(chunk.ciphertext.size());
    // Anything shorter than the tag is refused here, as the subtraction on the next line would
    // otherwise wrap.
    if (!sealed || *sealed < crypto::kGcmTagSize) return fail(corrupt);
    capacity += *sealed - crypto::kGcmTagSize;
    // Tested after every addition, so the sum stops at the first chunk that takes it past the
    // stated size.
    if (capacity > attachment.plaintext_size) return fail(corrupt);
    longest = std::max(longest, *sealed);
  }
  if (capacity != attachment.plaintext_size) return fail(corrupt);
  auto gcm = attachment_cipher(root_key, vault_id, attachment.attachment_id.view());
  if (!gcm) return fail(gcm.error());

  // Each chunk is decoded into one buffer and opened straight into its place
  // in the output; a refusal wipes both on the way out.
  SecureBytes out(static_cast<std::size_t>(capacity));
  // Sized for the longest chunk found in the first pass, so every chunk fits in it.
  SecureBytes sealed(longest);
  std::size_t written = 0;
  for (const AttachmentChunkV3& chunk : attachment.chunks) {
    std::array<std::uint8_t, crypto::kGcmNonceSize> nonce{};
    if (!base64url_decode_into(chunk.nonce.view(), nonce)) return fail(corrupt);
    // The size has a value here because the first pass already refused any chunk whose length
    // gives none.
    const std::span<std::uint8_t> ciphertext(sealed.data(), *base64url_decoded_size_of_length(chunk.ciphertext.size()));
    if (!base64url_decode_into(chunk.ciphertext.view(), ciphertext)) return fail(corrupt);
    // The plaintext lengths add up to the capacity computed above, so each span ends within the
    // output and the last one fills it exactly.
    const std::span<std::uint8_t> plain(out.data() + written, ciphertext.size() - crypto::kGcmTagSize);
    if (!gcm->open_into(nonce, attachment_chunk_aad(vault_id, attachment, chunk.index, count, chunk.nonce.view()),
                        ciphertext, plain)) {
      return fail(corrupt);
    }
    written += plain.size();
  }
  return out;
}

Status<CoreError> add_attachments(UnlockedVaultV3& vault, const TolvaneVaultPlaintext& document,
                                  DocumentChanges& changed, std::span<const AttachmentRequest> requests,
                                  ReopeningBound reopening_bound, RandomSource& random) {
  // The checks on the requests read ids, sizes and histories from the document, so its validation
  // comes first.
  if (auto valid = validate_vault_model(document, changed); !valid) return fail(std::move(valid).error());
  if (auto checked = check_requests(vault.file, document, requests); !checked) return fail(checked.error());

  // The file is rebuilt with the records the attachments name (their owners'),
  // the new attachments added to the stage; it is given back on every failure.
  std::vector<std::string_view> owners;
  owners.reserve(requests.size());
  // An item with several requested attachments appears here once for each of them.
  for (const AttachmentRequest& r : requests) owners.push_back(r.item_id);
  auto stage = stage_attachment_owners(vault, document, changed, owners, random);
  if (!stage) return fail(stage.error());
  for (const AttachmentRequest& r : requests) {
    // The owner is looked up among the stage's records, not those of the vault's file, because
    // staging is what provides the record for the document's current item.
    auto owner = owner_record_id(vault.root_key, vault.vault_id.view(), stage->records(), r.item_id);
    if (!owner) return fail(owner.error());
    auto sealed = seal_attachment(vault.root_key, vault.vault_id.view(), stage->records(), r.attachment_id,
                                  owner->view(), r.bytes, kAttachmentChunkSize, random);
    if (!sealed) return fail(sealed.error());
    stage->add_attachment(std::move(*sealed));
  }
  auto installed = install_file_rebuild(*stage, reopening_bound, random);
  // A file too large to reopen holds too many attachment bytes: nothing is
  // lost, removing attachments or items makes room again.
  if (!installed && installed.error().kind == CoreErrorKind::InvalidInput &&
      installed.error().text.view() == texts::kVaultFileTooLargeToReopen) {
    // The refusal is recognised by both its kind and its text, since InvalidInput alone covers
    // many others; any other error is returned unchanged.
    return fail(invalid(texts::kVaultAttachmentLimitExceeded));
  }
  return installed;
}

// Takes the metadata from the document but the records and bytes from the vault's file, and checks
// one against the other. Only the item's current attachments count: unlike when adding, an id
// found solely in its history is refused as metadata not found.
Result<SecureBytes, CoreError> read_attachment(const UnlockedVaultV3& vault, const TolvaneVaultPlaintext& document,
                                               std::string_view item_id, std::string_view attachment_id) {
  const JsonValue* owner = find_owner(document, item_id);
  if (owner == nullptr || owner->find(member::kDeletedAt) != nullptr) {
    return fail(invalid(texts::kAttachmentOwnerNotFound));
  }
  const JsonValue* metadata = own_metadata(*owner, attachment_id);
  const std::uint64_t* size = metadata ? doc::count(*metadata, member::kSize) : nullptr;
  if (size == nullptr) return fail(invalid(texts::kAttachmentMetadataNotFound));
  auto owner_id = owner_record_id(vault.root_key, vault.vault_id.view(), vault.file.records, item_id);
  if (!owner_id) return fail(owner_id.error());
  const auto stored = std::find_if(vault.file.attachments.begin(), vault.file.attachments.end(),
                                   [&](const AttachmentV3& a) { return a.attachment_id.view() == attachment_id; });
  // The stored owner must be this item's record, so listing another item's attachment id in the
  // metadata does not give access to its bytes.
  if (stored == vault.file.attachments.end() || stored->owner_record_id.view() != owner_id->view()) {
    return fail(CoreError::corrupt_vault());
  }
  auto bytes = open_attachment(vault.root_key, vault.vault_id.view(), vault.file.records, *stored);
  if (!bytes) return fail(bytes.error());
  // Opening has already matched the bytes to the size stored with the attachment; this compares
  // them with the size the item itself states.
  if (bytes->size() != *size) return fail(CoreError::corrupt_vault());
  return std::move(*bytes);
}

}  // namespace tolvane::core
