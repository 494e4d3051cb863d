/*
 * Converts the decrypted body of a record between JSON and its struct, and turns the plaintext
 * manifest into a JSON value. The record body is driven in both directions by one member table,
 * while the manifest is built by hand from the inside out: entries, lists of entries, then the
 * whole object. Texts are cloned on the way into a value, so the value does not depend on the
 * source struct.
 */
#include "core/vault_file/record_body.hpp"

#include "core/vault_file/file_v3.hpp"
#include "core/vault_file/file_v3_internal.hpp"
#include "support/json/value_record.hpp"

namespace tolvane::core {

namespace {

using Payload = RecordPayloadV3;
using namespace value_member;

// Each entry gives the name, a flag, the reader, the test for writing the member and the
// conversion to a value. The three entries flagged true are also the ones written unconditionally.
// The limit of 255 matches the `std::uint8_t` field: 256 is refused, where a plain narrowing would
// store 0.
constexpr ValueMember<Payload> kPayloadMembers[] = {
    {"schemaVersion", true, [](JsonValue& v, Payload& p) { return take_unsigned(v, p.schema_version, 255); },
     always<Payload>, [](const Payload& p) { return JsonValue(std::uint64_t{p.schema_version}); }},
    {"entityType", true, read_text<&Payload::entity_type>, always<Payload>, text_value<&Payload::entity_type>},
    {"entityId", true, read_text<&Payload::entity_id>, always<Payload>, text_value<&Payload::entity_id>},
    {"deleted", false,
     [](JsonValue& v, Payload& p) {
       // A value that is not a boolean fails the whole body, and so does null, unlike in the two
       // members below.
       const bool* deleted = v.as_bool();
       if (deleted == nullptr) return false;
       // An explicit false is accepted but not kept as such: it equals the default, so writing the
       // payload again leaves the member out.
       p.deleted = *deleted;
       return true;
     },
     [](const Payload& p) { return p.deleted; }, [](const Payload&) { return JsonValue(true); }},
    // null reads as absent.
    {"deletedAt", false, [](JsonValue& v, Payload& p) { return v.is_null() || take_text(v, p.deleted_at.emplace()); },
     [](const Payload& p) { return p.deleted_at.has_value(); },
     [](const Payload& p) { return JsonValue(p.deleted_at->clone()); }},
    {"data", false,
     [](JsonValue& v, Payload& p) {
       // Null leaves `data` absent, so a body with "data": null is written back without the
       // member. Any other kind of value is taken over unchecked.
       if (!v.is_null()) p.data.emplace(std::move(v));
       return true;
     },
     [](const Payload& p) { return p.data.has_value(); }, [](const Payload& p) { return p.data->clone(); }},
};

// Unknown names may repeat and their values are dropped; they are still read
// within the depth budget, which covers the whole body. A known name is taken
// once only. The array form holds exactly the six values.
constexpr auto kPayload = describe_values(kRecordPayloadNames, 6, kPayloadMembers);

}  // namespace

Result<RecordPayloadV3, CoreError> parse_record_payload(std::string_view bytes) {
  RecordPayloadV3 payload;
  // A failure may come after some fields are set; a number under `deletedAt`, for instance, has
  // already emplaced an empty text. The payload is a local and is dropped, so the caller gets only
  // the error.
  if (!read_described_text(bytes, kPayload, payload)) return fail(CoreError::json());
  return payload;
}

JsonValue record_payload_to_value(const RecordPayloadV3& payload) { return described_to_value(payload, kPayload); }

JsonValue manifest_record_entry_to_value(const ManifestRecordEntryV3& entry) {
  JsonObject object;
  object.set("recordId", JsonValue(entry.record_id.clone()));
  object.set("revisionId", JsonValue(entry.revision_id.clone()));
  return JsonValue(std::move(object));
}

// The digests keep their list order, and an attachment without chunks still gets `chunkDigests`,
// as an empty array.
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

// The order of the `set` calls does not affect the written bytes, since the writer sorts members
// by name. The names do: they decide both content and position.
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
  // The value is complete before `taken` is destroyed and holds clones, so the wipe does not reach
  // it.
  return manifest_plaintext_to_value(taken);
}

// The initializers are positional and must follow the field order of `RecordPayloadV3`. A field
// added at the end of the struct but not here would still compile and leave the clone with its
// default value.
RecordPayloadV3 clone_record_payload(const RecordPayloadV3& payload) {
  return {payload.schema_version,
          payload.entity_type.clone(),
          payload.entity_id.clone(),
          payload.deleted,
          payload.deleted_at ? std::optional(payload.deleted_at->clone()) : std::nullopt,
          payload.data ? std::optional(payload.data->clone()) : std::nullopt};
}

}  // namespace tolvane::core
