#include "core/vault_file/record_body.hpp"

#include <array>
#include <string_view>

#include "core/vault_file/file_v3.hpp"
#include "core/vault_file/file_v3_internal.hpp"
#include "support/json/json_reader.hpp"

namespace tolvane::core {

namespace {

constexpr std::size_t kPayloadMembers = 6;
constexpr std::array<std::string_view, kPayloadMembers> kPayloadNames{"schemaVersion", "entityType", "entityId",
                                                                      "deleted",       "deletedAt",  "data"};

// Reads a record body member by member straight from the text. Unknown names
// may repeat and their values are dropped; they are still read within the
// depth budget, which covers the whole body. A known name is taken once only.
class RecordPayloadReader final : public JsonRecordVisitor {
 public:
  RecordPayloadV3 payload;

  Status<JsonReadError> on_begin(JsonRecordForm form) override {
    form_ = form;
    return ok_value;
  }

  Result<JsonMemberAction, JsonReadError> on_member(std::string_view name) override {
    std::size_t index = 0;
    while (index < kPayloadMembers && kPayloadNames[index] != name) ++index;
    next_ = index;
    if (index == kPayloadMembers) return JsonMemberAction::Read;
    if (seen_[index]) return fail(JsonReadError::RepeatedName);
    seen_[index] = true;
    return JsonMemberAction::Read;
  }

  Status<JsonReadError> on_value(JsonValue value) override {
    if (form_ == JsonRecordForm::Array) {
      if (elements_ == kPayloadMembers) return fail(JsonReadError::WrongShape);
      next_ = elements_++;
    } else if (next_ == kPayloadMembers) {
      return ok_value;  // an unknown member: checked, then dropped (and wiped)
    }
    if (!read_member(next_, std::move(value))) return fail(JsonReadError::WrongKind);
    return ok_value;
  }

  Status<JsonReadError> on_end() override {
    if (form_ == JsonRecordForm::Array) {
      if (elements_ != kPayloadMembers) return fail(JsonReadError::WrongShape);
    } else if (!seen_[0] || !seen_[1] || !seen_[2]) {
      return fail(JsonReadError::MissingMember);
    }
    return ok_value;
  }

 private:
  bool read_member(std::size_t index, JsonValue value) {
    switch (index) {
      case 0: {
        const std::uint64_t* version = value.as_unsigned();
        if (version == nullptr || *version > 255) return false;
        payload.schema_version = static_cast<std::uint8_t>(*version);
        return true;
      }
      case 1: return take_text(value, payload.entity_type);
      case 2: return take_text(value, payload.entity_id);
      case 3: {
        const bool* deleted = value.as_bool();
        if (deleted == nullptr) return false;
        payload.deleted = *deleted;
        return true;
      }
      case 4:
        if (value.is_null()) return true;
        return take_text(value, payload.deleted_at.emplace());
      default:
        if (!value.is_null()) payload.data.emplace(std::move(value));
        return true;
    }
  }

  static bool take_text(JsonValue& value, SecureString& out) {
    SecureString* text = value.as_string();
    if (text == nullptr) return false;
    out = std::move(*text);
    return true;
  }

  JsonRecordForm form_ = JsonRecordForm::Object;
  std::array<bool, kPayloadMembers> seen_{};
  std::size_t next_ = 0;
  std::size_t elements_ = 0;
};

}  // namespace

Result<RecordPayloadV3, CoreError> parse_record_payload(std::string_view bytes) {
  RecordPayloadReader reader;
  if (!read_json_record(bytes, reader)) return fail(CoreError::json());
  return std::move(reader.payload);
}

JsonValue record_payload_to_value(const RecordPayloadV3& payload) {
  JsonObject object;
  object.set("schemaVersion", JsonValue(std::uint64_t{payload.schema_version}));
  object.set("entityType", JsonValue(payload.entity_type.clone()));
  object.set("entityId", JsonValue(payload.entity_id.clone()));
  if (payload.deleted) object.set("deleted", JsonValue(true));
  if (payload.deleted_at) object.set("deletedAt", JsonValue(payload.deleted_at->clone()));
  if (payload.data) object.set("data", payload.data->clone());
  return JsonValue(std::move(object));
}

JsonValue manifest_record_entry_to_value(const ManifestRecordEntryV3& entry) {
  JsonObject object;
  object.set("recordId", JsonValue(entry.record_id.clone()));
  object.set("revisionId", JsonValue(entry.revision_id.clone()));
  return JsonValue(std::move(object));
}

JsonValue manifest_attachment_entry_to_value(const ManifestAttachmentEntryV3& entry) {
  JsonObject object;
  object.set("attachmentId", JsonValue(entry.attachment_id.clone()));
  object.set("ownerRecordId", JsonValue(entry.owner_record_id.clone()));
  object.set("chunkSize", JsonValue(entry.chunk_size));
  object.set("plaintextSize", JsonValue(entry.plaintext_size));
  object.set("chunkDigests", strings_to_json_array(entry.chunk_digests));
  return JsonValue(std::move(object));
}

JsonValue manifest_record_entries_to_value(std::span<const ManifestRecordEntryV3> entries) {
  return vault_file_detail::list_to_array(entries, manifest_record_entry_to_value);
}

JsonValue manifest_attachment_entries_to_value(std::span<const ManifestAttachmentEntryV3> entries) {
  return vault_file_detail::list_to_array(entries, manifest_attachment_entry_to_value);
}

JsonValue manifest_plaintext_to_value(const ManifestPlaintextV3& manifest) {
  JsonObject object;
  object.set("schemaVersion", JsonValue(std::uint64_t{manifest.schema_version}));
  object.set("vaultId", JsonValue(manifest.vault_id.clone()));
  object.set("updatedAt", JsonValue(manifest.updated_at.clone()));
  object.set("deviceGrantDigest", JsonValue(manifest.device_grant_digest.clone()));
  object.set("records", manifest_record_entries_to_value(manifest.records));
  object.set("attachments", manifest_attachment_entries_to_value(manifest.attachments));
  return JsonValue(std::move(object));
}

JsonValue manifest_plaintext_value(ManifestPlaintextV3&& manifest) {
  // Every text of the manifest lives in zeroing storage, so releasing the
  // taken-over manifest here wipes it.
  const ManifestPlaintextV3 taken = std::move(manifest);
  return manifest_plaintext_to_value(taken);
}

}  // namespace tolvane::core
