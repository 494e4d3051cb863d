#pragma once
// Plaintext bodies of format-3 records and of the manifest. Both become JSON
// values and are written by the sorted writer, so their members (and those of
// every object inside) come out in ascending byte order of their names.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core {

// The body of one record revision.
struct RecordPayloadV3 {
  std::uint8_t schema_version = 0;
  SecureString entity_type;
  SecureString entity_id;
  bool deleted = false;
  std::optional<SecureString> deleted_at;
  std::optional<JsonValue> data;
  friend bool operator==(const RecordPayloadV3&, const RecordPayloadV3&) = default;
};

// A payload copied member by member (its texts and data are secrets: no implicit copy).
RecordPayloadV3 clone_record_payload(const RecordPayloadV3& payload);

struct ManifestRecordEntryV3 {
  SecureString record_id;
  SecureString revision_id;
  friend bool operator==(const ManifestRecordEntryV3&, const ManifestRecordEntryV3&) = default;
};

struct ManifestAttachmentEntryV3 {
  SecureString attachment_id;
  SecureString owner_record_id;
  std::uint64_t chunk_size = 0;
  std::uint64_t plaintext_size = 0;
  std::vector<SecureString> chunk_digests;
  friend bool operator==(const ManifestAttachmentEntryV3&, const ManifestAttachmentEntryV3&) = default;
};

struct ManifestPlaintextV3 {
  std::uint8_t schema_version = 0;
  SecureString vault_id;
  SecureString updated_at;
  SecureString device_grant_digest;
  std::vector<ManifestRecordEntryV3> records;
  std::vector<ManifestAttachmentEntryV3> attachments;
  friend bool operator==(const ManifestPlaintextV3&, const ManifestPlaintextV3&) = default;
};

// Reads decrypted record bytes (object or six-value array form). Unknown
// names are skipped and may repeat; a known name twice is refused even when
// its first value was null. Every failure is the Json kind.
Result<RecordPayloadV3, CoreError> parse_record_payload(std::string_view bytes);

// `deleted` is put only when true; `deletedAt` and `data` only when present.
JsonValue record_payload_to_value(const RecordPayloadV3& payload);

JsonValue manifest_record_entry_to_value(const ManifestRecordEntryV3& entry);
JsonValue manifest_attachment_entry_to_value(const ManifestAttachmentEntryV3& entry);
JsonValue manifest_record_entries_to_value(std::span<const ManifestRecordEntryV3> entries);
JsonValue manifest_attachment_entries_to_value(std::span<const ManifestAttachmentEntryV3> entries);
JsonValue manifest_plaintext_to_value(const ManifestPlaintextV3& manifest);
// Same value; takes the manifest over and wipes it once the value is built.
JsonValue manifest_plaintext_value(ManifestPlaintextV3&& manifest);

}  // namespace tolvane::core
