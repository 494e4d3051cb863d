/*
 * Describes the parts of a format-3 vault file as constexpr member tables and runs reading,
 * writing and size calculation from them. The tables nest: the file table refers to the header,
 * revision, attachment and manifest tables, and the attachment table to the chunk table. Reading a
 * node goes through a fill function that reports yes or no, which a public wrapper turns into a
 * Result. The tables settle names and types only; sizes, counts and unique ids are the work of
 * check_vault_structure. Helpers for comparing lists and turning them into JSON arrays complete
 * it.
 */
#include "core/vault_file/file_v3.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/vault_file/file_v3_internal.hpp"
#include "core/vault_file/header_v3_internal.hpp"
#include "core/vault_file/record_description.hpp"

namespace tolvane::core {

namespace vault_file_detail {

namespace {

// The quoted names are the file format, so renaming one makes existing files unreadable.
// parent_revision_id is the one optional member of a revision and the only one given a rule for
// absence.
constexpr auto kRevision = describe<RecordRevisionV3>(
    kVaultFileNames, {
                         member<&RecordRevisionV3::record_id>("recordId"),
                         member<&RecordRevisionV3::revision_id>("revisionId"),
                         member<&RecordRevisionV3::device_id>("deviceId"),
                         member<&RecordRevisionV3::parent_revision_id>("parentRevisionId", Absent::null),
                         member<&RecordRevisionV3::timestamp>("timestamp"),
                         member<&RecordRevisionV3::nonce>("nonce"),
                         member<&RecordRevisionV3::ciphertext>("ciphertext"),
                         member<&RecordRevisionV3::signature>("signature"),
                     });

// Must be defined before kAttachment, which takes it as a template argument.
constexpr auto kChunk =
    describe<AttachmentChunkV3>(kVaultFileNames, {
                                                     member<&AttachmentChunkV3::index>("index"),
                                                     member<&AttachmentChunkV3::nonce>("nonce"),
                                                     member<&AttachmentChunkV3::ciphertext>("ciphertext"),
                                                 });

// chunk_size and plaintext_size are read as they stand here; that they fit the number of chunks is
// tested later, in attachments_ok.
constexpr auto kAttachment =
    describe<AttachmentV3>(kVaultFileNames, {
                                                member<&AttachmentV3::attachment_id>("attachmentId"),
                                                member<&AttachmentV3::owner_record_id>("ownerRecordId"),
                                                member<&AttachmentV3::chunk_size>("chunkSize"),
                                                member<&AttachmentV3::plaintext_size>("plaintextSize"),
                                                member<&AttachmentV3::chunks, list_of<nested<kChunk>>>("chunks"),
                                            });

constexpr auto kManifest = describe<ManifestV3>(kVaultFileNames, {
                                                                     member<&ManifestV3::nonce>("nonce"),
                                                                     member<&ManifestV3::ciphertext>("ciphertext"),
                                                                 });

// The root table, used by the reader, the writer and the size calculation alike. A member added
// here reaches all three at once, which keeps them in step. The header's table comes from its own
// internal header.
constexpr auto kFile = describe<VaultFileV3>(
    kVaultFileNames, {
                         member<&VaultFileV3::header, nested<kHeader>>("header"),
                         member<&VaultFileV3::records, list_of<nested<kRevision>>>("records"),
                         member<&VaultFileV3::attachments, list_of<nested<kAttachment>>>("attachments"),
                         member<&VaultFileV3::manifest, nested<kManifest>>("manifest"),
                     });

}  // namespace

// These fill an object the caller owns and answer only yes or no, which is the form read_whole
// takes as its second argument below.
bool read_record_revision_v3_into(JsonNode node, RecordRevisionV3& out) { return read_described(node, kRevision, out); }
bool read_attachment_chunk_v3_into(JsonNode node, AttachmentChunkV3& out) { return read_described(node, kChunk, out); }
bool read_attachment_v3_into(JsonNode node, AttachmentV3& out) { return read_described(node, kAttachment, out); }
bool read_manifest_v3_into(JsonNode node, ManifestV3& out) { return read_described(node, kManifest, out); }
bool read_vault_file_v3_into(JsonNode node, VaultFileV3& out) { return read_described(node, kFile, out); }

}  // namespace vault_file_detail

using vault_file_detail::read_whole;

// The public readers hand read_whole the matching fill function and return either a complete
// object or an error, so callers do not see a half-filled one.
Result<RecordRevisionV3, CoreError> read_record_revision_v3(JsonNode node) {
  return read_whole<RecordRevisionV3>(node, vault_file_detail::read_record_revision_v3_into);
}
Result<AttachmentChunkV3, CoreError> read_attachment_chunk_v3(JsonNode node) {
  return read_whole<AttachmentChunkV3>(node, vault_file_detail::read_attachment_chunk_v3_into);
}
Result<AttachmentV3, CoreError> read_attachment_v3(JsonNode node) {
  return read_whole<AttachmentV3>(node, vault_file_detail::read_attachment_v3_into);
}
Result<ManifestV3, CoreError> read_manifest_v3(JsonNode node) {
  return read_whole<ManifestV3>(node, vault_file_detail::read_manifest_v3_into);
}
Result<VaultFileV3, CoreError> read_vault_file_v3(JsonNode node) {
  return read_whole<VaultFileV3>(node, vault_file_detail::read_vault_file_v3_into);
}

using vault_file_detail::write_described_text;

// Writes the members as they stand, with no structural check, so a caller that builds a file has
// to check it separately.
void write_vault_file_v3_json(const VaultFileV3& file, SecureString& out) {
  write_described_text(file, vault_file_detail::kFile, out);
}

// Works from the same table as the writer, so a change to the table changes both the text and its
// computed size.
std::size_t embedded_vault_file_v3_size(const VaultFileV3& file) {
  return vault_file_detail::described_embedded_size(file, vault_file_detail::kFile);
}

// Position by position through the records' own operator== (every member,
// optional ones absent on both sides or equal on both).
bool eq_revision_slices(std::span<const RecordRevisionV3> a, std::span<const RecordRevisionV3> b) {
  // Lists of different lengths are unequal and two empty ones are equal. Order counts: the same
  // revisions in another order do not match.
  return std::ranges::equal(a, b);
}
// Compares whole attachments, so a difference in a single chunk makes the lists unequal.
bool eq_attachment_slices(std::span<const AttachmentV3> a, std::span<const AttachmentV3> b) {
  return std::ranges::equal(a, b);
}
bool eq_chunk_slices(std::span<const AttachmentChunkV3> a, std::span<const AttachmentChunkV3> b) {
  return std::ranges::equal(a, b);
}
bool eq_grant_slices(std::span<const DeviceGrantV3> a, std::span<const DeviceGrantV3> b) {
  return std::ranges::equal(a, b);
}

// The span is read-only, so each text is cloned and the JSON value owns its copy; the source
// strings stay as they were.
JsonValue strings_to_json_array(std::span<const SecureString> texts) {
  return vault_file_detail::list_to_array(texts, [](const SecureString& text) { return JsonValue(text.clone()); });
}

// Keeps the order of the grants, and an empty span gives an empty array. The form of each grant is
// decided by device_grant_to_value alone.
JsonValue device_grants_to_value(std::span<const DeviceGrantV3> grants) {
  return vault_file_detail::list_to_array(grants, device_grant_to_value);
}

}  // namespace tolvane::core
