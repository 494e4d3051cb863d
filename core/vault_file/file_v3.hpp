#pragma once
// Format-3 vault file: header, signed record revisions, chunked attachments
// and the encrypted manifest. `write_vault_file_v3_json` gives the exact bytes
// the host stores; reading then writing a file yields its canonical form.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/vault_file/header_v3.hpp"
#include "support/crypto/hash.hpp"
#include "support/errors.hpp"
#include "support/json/json_tree.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core {

// One signed, encrypted revision of a logical record. An absent
// `parent_revision_id` (first revision) is written as null; an empty one is
// present.
struct RecordRevisionV3 {
  SecureString record_id;
  SecureString revision_id;
  SecureString device_id;
  std::optional<SecureString> parent_revision_id;
  SecureString timestamp;
  SecureString nonce;
  SecureString ciphertext;
  SecureString signature;
  friend bool operator==(const RecordRevisionV3&, const RecordRevisionV3&) = default;
};

struct AttachmentChunkV3 {
  AttachmentChunkV3() = default;
  AttachmentChunkV3(std::uint64_t at, SecureString nonce_text, SecureString ciphertext_text)
      : index(at), nonce(std::move(nonce_text)), ciphertext(std::move(ciphertext_text)) {}

  std::uint64_t index = 0;
  SecureString nonce;
  SecureString ciphertext;
  // SHA-256 of the decoded `ciphertext`, kept from when the chunk was sealed
  // or its file was opened, so that a manifest is sealed without decoding
  // every chunk again. Not part of the file and not compared; whoever writes
  // `ciphertext` drops it (a chunk is never changed after sealing).
  std::optional<crypto::Sha256Digest> ciphertext_digest;
  friend bool operator==(const AttachmentChunkV3& a, const AttachmentChunkV3& b) {
    return a.index == b.index && a.nonce == b.nonce && a.ciphertext == b.ciphertext;
  }
};

struct AttachmentV3 {
  SecureString attachment_id;
  SecureString owner_record_id;
  std::uint64_t chunk_size = 0;
  std::uint64_t plaintext_size = 0;
  std::vector<AttachmentChunkV3> chunks;
  friend bool operator==(const AttachmentV3&, const AttachmentV3&) = default;
};

struct ManifestV3 {
  SecureString nonce;
  SecureString ciphertext;
  friend bool operator==(const ManifestV3&, const ManifestV3&) = default;
};

struct VaultFileV3 {
  VaultFileHeaderV3 header;
  std::vector<RecordRevisionV3> records;
  std::vector<AttachmentV3> attachments;
  ManifestV3 manifest;
  friend bool operator==(const VaultFileV3&, const VaultFileV3&) = default;
};

// Readers: a failure is always the Json kind and keeps nothing of the record.
Result<RecordRevisionV3, CoreError> read_record_revision_v3(JsonNode node);
Result<AttachmentChunkV3, CoreError> read_attachment_chunk_v3(JsonNode node);
Result<AttachmentV3, CoreError> read_attachment_v3(JsonNode node);
Result<ManifestV3, CoreError> read_manifest_v3(JsonNode node);
Result<VaultFileV3, CoreError> read_vault_file_v3(JsonNode node);

// Writer: appends compact JSON in declaration order.
void write_vault_file_v3_json(const VaultFileV3& file, SecureString& out);
// The length of the writer's text once escaped as the body of a JSON string,
// as a request carrying the file back holds it; counted in one walk over the
// file, without writing it.
std::size_t embedded_vault_file_v3_size(const VaultFileV3& file);

// Position-by-position equality of two lists; the callers compare lengths
// first, and lists of different lengths are simply unequal here.
bool eq_revision_slices(std::span<const RecordRevisionV3> a, std::span<const RecordRevisionV3> b);
bool eq_attachment_slices(std::span<const AttachmentV3> a, std::span<const AttachmentV3> b);
bool eq_chunk_slices(std::span<const AttachmentChunkV3> a, std::span<const AttachmentChunkV3> b);
bool eq_grant_slices(std::span<const DeviceGrantV3> a, std::span<const DeviceGrantV3> b);

// Lists as JSON arrays, element order kept.
JsonValue strings_to_json_array(std::span<const SecureString> texts);
JsonValue device_grants_to_value(std::span<const DeviceGrantV3> grants);

}  // namespace tolvane::core
