/*
 * Builds, seals and checks the encrypted summary of a vault file. Sealing and checking both go
 * through build_manifest_plaintext: the first encrypts its result, the second decrypts the stored
 * one and demands that a fresh rebuild be equal. The cipher key comes from the root key and the
 * vault id, and the header members that the plaintext leaves out are bound as associated data.
 * Digests kept in the chunks are shared state: note_chunk_digests fills them and later builds read
 * them instead of the ciphertext, so they must be noted again after a ciphertext changes.
 */
#include "core/vault/manifest.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/shared/strict_base64url.hpp"
#include "support/codec.hpp"
#include "support/crypto/gcm.hpp"
#include "support/crypto/hash.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::core {
namespace {

constexpr std::uint8_t kManifestSchemaVersion = 3;

// The manifest key, keyed into a cipher; the derived bytes are wiped on return.
Result<crypto::Aes256Gcm, CoreError> manifest_cipher(const RootKey& root_key, std::string_view vault_id) {
  auto key = derive_subkey(vault_id, root_key, as_bytes(labels::kManifestKeyInfo));
  if (!key) return fail(key.error());
  return crypto::Aes256Gcm::create(*key);
}

// The digest the chunk keeps, else the one of its decoded ciphertext.
Result<crypto::Sha256Digest, CoreError> chunk_digest(const AttachmentChunkV3& chunk) {
  // A kept digest ends the work here and the ciphertext is not looked at, so the two must be
  // changed together.
  if (chunk.ciphertext_digest) return *chunk.ciphertext_digest;
  auto ciphertext = decode_base64url_strict(chunk.ciphertext.view());
  if (!ciphertext) return fail(ciphertext.error());
  return crypto::sha256(*ciphertext);
}

}  // namespace

Status<CoreError> note_chunk_digests(std::span<AttachmentV3> attachments) {
  for (AttachmentV3& a : attachments) {
    for (AttachmentChunkV3& chunk : a.chunks) {
      // Without this reset chunk_digest would hand back the old digest and never read the
      // ciphertext.
      chunk.ciphertext_digest.reset();
      auto digest = chunk_digest(chunk);
      // On failure this chunk is left with no digest, and the chunks after it keep whatever they
      // held.
      if (!digest) return fail(digest.error());
      chunk.ciphertext_digest = *digest;
    }
  }
  return ok_value;
}

SecureString device_grant_digest(std::span<const DeviceGrantV3> grants) {
  std::vector<const DeviceGrantV3*> sorted;
  sorted.reserve(grants.size());
  for (const DeviceGrantV3& g : grants) sorted.push_back(&g);
  // Pointers are sorted, so the caller's grants stay in their own order. Grants listed as b, a
  // give the same digest as a, b; grants that share an id keep their relative order, so that order
  // still counts.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const DeviceGrantV3* a, const DeviceGrantV3* b) { return a->device_id < b->device_id; });
  JsonArray values;
  values.reserve(sorted.size());
  for (const DeviceGrantV3* g : sorted) values.push_back(device_grant_to_value(*g));
  // JsonObject keeps its members in ascending byte order: written as built,
  // the value is in canonical form.
  const SecureString bytes = to_json_text(JsonValue(std::move(values)));
  return base64url_encode_secret(crypto::sha256(as_bytes(bytes.view())));
}

Result<ManifestPlaintextV3, CoreError> build_manifest_plaintext(const ManifestHeaderView& header,
                                                                std::span<const RecordRevisionV3> records,
                                                                std::span<const AttachmentV3> attachments) {
  ManifestPlaintextV3 out;
  std::vector<const AttachmentV3*> order;
  order.reserve(attachments.size());
  for (const AttachmentV3& a : attachments) order.push_back(&a);
  // Attachments are put in id order, so listing distinct ones in another order gives the same
  // plaintext. Records and chunks are taken as they come, and moving one of those changes it.
  std::stable_sort(order.begin(), order.end(),
                   [](const AttachmentV3* a, const AttachmentV3* b) { return a->attachment_id < b->attachment_id; });
  out.attachments.reserve(order.size());
  for (const AttachmentV3* a : order) {
    ManifestAttachmentEntryV3 entry{
        a->attachment_id.clone(), a->owner_record_id.clone(), a->chunk_size, a->plaintext_size, {}};
    entry.chunk_digests.reserve(a->chunks.size());
    for (const AttachmentChunkV3& chunk : a->chunks) {
      auto digest = chunk_digest(chunk);
      if (!digest) return fail(digest.error());
      // No chunk number is written: the place in this list is the number, so two swapped chunks
      // with different ciphertexts give a different list.
      entry.chunk_digests.push_back(base64url_encode_secret(*digest));
    }
    out.attachments.push_back(std::move(entry));
  }
  out.vault_id = SecureString(header.vault_id);
  out.updated_at = SecureString(header.updated_at);
  out.device_grant_digest = device_grant_digest(header.devices);
  out.records.reserve(records.size());
  for (const RecordRevisionV3& r : records) out.records.push_back({r.record_id.clone(), r.revision_id.clone()});
  // The version of the manifest itself, not the header's schema_version, which manifest_aad
  // covers.
  out.schema_version = kManifestSchemaVersion;
  return out;
}

// The nonce goes in as its base64url text, not as raw bytes, so sealing and checking must both
// pass the text that stands in the file.
std::vector<std::uint8_t> manifest_aad(const ManifestHeaderView& header, std::string_view nonce) {
  const std::string schema = std::to_string(header.schema_version);
  return encode_transcript(
      labels::kManifest, {as_bytes(header.vault_id), as_bytes(schema), as_bytes(header.cipher_suite), as_bytes(nonce)});
}

Result<ManifestV3, CoreError> seal_manifest(const RootKey& root_key, const ManifestHeaderView& header,
                                            std::span<const RecordRevisionV3> records,
                                            std::span<const AttachmentV3> attachments, RandomSource& random) {
  // The key depends on nothing but root key and vault id, so each save of a vault encrypts under
  // the same one. GCM requires a nonce that never repeats under a key, hence a new draw for each
  // seal.
  std::array<std::uint8_t, crypto::kGcmNonceSize> nonce{};
  if (!random.fill(nonce)) return fail(CoreError::random_failure());
  ManifestV3 out{base64url_encode_secret(nonce), {}};
  auto gcm = manifest_cipher(root_key, header.vault_id);
  if (!gcm) return fail(gcm.error());
  auto plaintext = build_manifest_plaintext(header, records, attachments);
  if (!plaintext) return fail(plaintext.error());
  const SecureString bytes = to_json_text(manifest_plaintext_value(std::move(*plaintext)));
  auto sealed = gcm->seal(nonce, manifest_aad(header, out.nonce.view()), as_bytes(bytes.view()));
  if (!sealed) return fail(sealed.error());
  out.ciphertext = base64url_encode_secret(*sealed);
  return out;
}

Status<CoreError> verify_manifest(const RootKey& root_key, const VaultFileV3& file) {
  const ManifestHeaderView header = ManifestHeaderView::of(file.header);
  auto nonce = decode_base64url_strict(file.manifest.nonce.view());
  if (!nonce) return fail(CoreError::corrupt_vault());
  auto gcm = manifest_cipher(root_key, header.vault_id);
  if (!gcm) return fail(gcm.error());
  // Strict decoding says nothing about length; a nonce of another size stops here, before it
  // reaches the cipher.
  if (nonce->size() != crypto::kGcmNonceSize) return fail(CoreError::corrupt_vault());
  auto ciphertext = decode_base64url_strict(file.manifest.ciphertext.view());
  if (!ciphertext) return fail(CoreError::corrupt_vault());
  // The associated data is rebuilt from the header as it now stands, so a changed schema version,
  // cipher suite or nonce text makes the decryption fail.
  auto plaintext = gcm->open(*nonce, manifest_aad(header, file.manifest.nonce.view()), *ciphertext);
  if (!plaintext) return fail(CoreError::corrupt_vault());
  auto stored = parse_json_value(as_text(*plaintext));
  if (!stored) return fail(CoreError::json());
  // Chunks that keep a digest are judged by it, so note_chunk_digests must have run over the
  // ciphertexts now in the file for this comparison to speak about them.
  auto expected = build_manifest_plaintext(header, file.records, file.attachments);
  if (!expected) return fail(expected.error());
  // Both values hold their object members in ascending byte order, so they
  // are already canonical; equality is by kind (3.0 is not 3).
  if (!(*stored == manifest_plaintext_value(std::move(*expected)))) return fail(CoreError::corrupt_vault());
  return ok_value;
}

// Text order is time order only when both timestamps have the same fixed-width form and zone: as
// text, "9" is greater than "10".
SecureString later_timestamp(std::string_view a, std::string_view b) { return SecureString(b > a ? b : a); }

}  // namespace tolvane::core
