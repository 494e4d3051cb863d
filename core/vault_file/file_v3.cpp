#include "core/vault_file/file_v3.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/vault_file/file_v3_internal.hpp"
#include "core/vault_file/header_v3_internal.hpp"
#include "core/vault_file/record_text_writer.hpp"
#include "core/vault_file/tree_record_reader.hpp"

namespace tolvane::core {

namespace vault_file_detail {

namespace {

constexpr std::array<std::string_view, 8> kRevisionNames{"recordId",  "revisionId", "deviceId",   "parentRevisionId",
                                                         "timestamp", "nonce",      "ciphertext", "signature"};
constexpr std::uint32_t kRevisionOptional = 1U << 3;
constexpr std::array<std::string_view, 3> kChunkNames{"index", "nonce", "ciphertext"};
constexpr std::array<std::string_view, 5> kAttachmentNames{"attachmentId", "ownerRecordId", "chunkSize",
                                                           "plaintextSize", "chunks"};
constexpr std::array<std::string_view, 2> kManifestNames{"nonce", "ciphertext"};
constexpr std::array<std::string_view, 4> kFileNames{"header", "records", "attachments", "manifest"};

}  // namespace

bool read_record_revision_v3_into(JsonNode node, RecordRevisionV3& out) {
  return read_record(node, kRevisionNames, kRevisionOptional, out, [](RecordRevisionV3& r, std::size_t i, JsonNode v) {
    switch (i) {
      case 0: return read_text(v, r.record_id);
      case 1: return read_text(v, r.revision_id);
      case 2: return read_text(v, r.device_id);
      case 3: return read_optional_text(v, r.parent_revision_id);
      case 4: return read_text(v, r.timestamp);
      case 5: return read_text(v, r.nonce);
      case 6: return read_text(v, r.ciphertext);
      default: return read_text(v, r.signature);
    }
  });
}

bool read_attachment_chunk_v3_into(JsonNode node, AttachmentChunkV3& out) {
  return read_record(node, kChunkNames, 0, out, [](AttachmentChunkV3& r, std::size_t i, JsonNode v) {
    switch (i) {
      case 0: return read_unsigned(v, r.index);
      case 1: return read_text(v, r.nonce);
      default: return read_text(v, r.ciphertext);
    }
  });
}

bool read_attachment_v3_into(JsonNode node, AttachmentV3& out) {
  return read_record(node, kAttachmentNames, 0, out, [](AttachmentV3& r, std::size_t i, JsonNode v) {
    switch (i) {
      case 0: return read_text(v, r.attachment_id);
      case 1: return read_text(v, r.owner_record_id);
      case 2: return read_unsigned(v, r.chunk_size);
      case 3: return read_unsigned(v, r.plaintext_size);
      default: return read_list(v, r.chunks, read_attachment_chunk_v3_into);
    }
  });
}

bool read_manifest_v3_into(JsonNode node, ManifestV3& out) {
  return read_record(node, kManifestNames, 0, out, [](ManifestV3& r, std::size_t i, JsonNode v) {
    return i == 0 ? read_text(v, r.nonce) : read_text(v, r.ciphertext);
  });
}

bool read_vault_file_v3_into(JsonNode node, VaultFileV3& out) {
  return read_record(node, kFileNames, 0, out, [](VaultFileV3& r, std::size_t i, JsonNode v) {
    switch (i) {
      case 0: return read_vault_file_header_v3_into(v, r.header);
      case 1: return read_list(v, r.records, read_record_revision_v3_into);
      case 2: return read_list(v, r.attachments, read_attachment_v3_into);
      default: return read_manifest_v3_into(v, r.manifest);
    }
  });
}

}  // namespace vault_file_detail

using vault_file_detail::read_whole;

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

void write_record_revision_v3_json(const RecordRevisionV3& revision, SecureString& out) {
  vault_file_detail::RecordTextWriter w(out);
  w.text("recordId", revision.record_id);
  w.text("revisionId", revision.revision_id);
  w.text("deviceId", revision.device_id);
  if (revision.parent_revision_id) {
    w.text("parentRevisionId", *revision.parent_revision_id);
  } else {
    w.null("parentRevisionId");
  }
  w.text("timestamp", revision.timestamp);
  w.text("nonce", revision.nonce);
  w.text("ciphertext", revision.ciphertext);
  w.text("signature", revision.signature);
  w.close();
}

void write_attachment_chunk_v3_json(const AttachmentChunkV3& chunk, SecureString& out) {
  vault_file_detail::RecordTextWriter w(out);
  w.unsigned_integer("index", chunk.index);
  w.text("nonce", chunk.nonce);
  w.text("ciphertext", chunk.ciphertext);
  w.close();
}

void write_attachment_v3_json(const AttachmentV3& attachment, SecureString& out) {
  vault_file_detail::RecordTextWriter w(out);
  w.text("attachmentId", attachment.attachment_id);
  w.text("ownerRecordId", attachment.owner_record_id);
  w.unsigned_integer("chunkSize", attachment.chunk_size);
  w.unsigned_integer("plaintextSize", attachment.plaintext_size);
  vault_file_detail::write_list(attachment.chunks, w.member("chunks"), write_attachment_chunk_v3_json);
  w.close();
}

void write_manifest_v3_json(const ManifestV3& manifest, SecureString& out) {
  vault_file_detail::RecordTextWriter w(out);
  w.text("nonce", manifest.nonce);
  w.text("ciphertext", manifest.ciphertext);
  w.close();
}

void write_vault_file_v3_json(const VaultFileV3& file, SecureString& out) {
  vault_file_detail::RecordTextWriter w(out);
  write_vault_file_header_v3_json(file.header, w.member("header"));
  vault_file_detail::write_list(file.records, w.member("records"), write_record_revision_v3_json);
  vault_file_detail::write_list(file.attachments, w.member("attachments"), write_attachment_v3_json);
  write_manifest_v3_json(file.manifest, w.member("manifest"));
  w.close();
}

// Position by position through the records' own operator== (every member,
// optional ones absent on both sides or equal on both).
bool eq_revision_slices(std::span<const RecordRevisionV3> a, std::span<const RecordRevisionV3> b) {
  return std::ranges::equal(a, b);
}
bool eq_attachment_slices(std::span<const AttachmentV3> a, std::span<const AttachmentV3> b) {
  return std::ranges::equal(a, b);
}
bool eq_chunk_slices(std::span<const AttachmentChunkV3> a, std::span<const AttachmentChunkV3> b) {
  return std::ranges::equal(a, b);
}
bool eq_grant_slices(std::span<const DeviceGrantV3> a, std::span<const DeviceGrantV3> b) {
  return std::ranges::equal(a, b);
}

JsonValue strings_to_json_array(std::span<const SecureString> texts) {
  return vault_file_detail::list_to_array(texts, [](const SecureString& text) { return JsonValue(text); });
}

JsonValue device_grants_to_value(std::span<const DeviceGrantV3> grants) {
  return vault_file_detail::list_to_array(grants, device_grant_to_value);
}

}  // namespace tolvane::core
