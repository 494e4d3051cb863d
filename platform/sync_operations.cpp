// The sync operations: the session's copy of the vault compared with, or
// merged with, another copy of it that the host obtained elsewhere.
//
// Both compare the file as a save would hand it out: when the session's
// document holds edits its file lacks, the rebuilt file is put in place for
// the call (apply_unsaved_edits). A review gives it back; a resolve keeps it
// when the merge succeeds, so those edits are part of the merged generation.
#include <utility>

#include "core/sync/sync_merge.hpp"
#include "core/vault/vault_structure.hpp"
#include "platform/error_catalogue.hpp"
#include "platform/operation_handlers.hpp"
#include "platform/save_protocol.hpp"
#include "platform/vault_summary.hpp"
#include "support/text.hpp"

namespace tolvane::platform {

namespace {

// The other copy, read before the session is looked up: only a format-3
// file can be compared, whatever the handle.
Result<core::VaultFileV3, ApiError> read_other_copy(std::string_view text) {
  auto file = core::inspect_vault(text);
  if (!file) return fail(map_vault_error(std::move(file).error()));
  auto* v3 = std::get_if<core::VaultFileV3>(&*file);
  if (v3 == nullptr) return fail(api_errors::sync_migration_required);
  return std::move(*v3);
}

bool all_utf8(std::initializer_list<const SecureString*> texts) {
  for (const SecureString* text : texts) {
    if (!is_valid_utf8(text->view())) return false;
  }
  return true;
}

}  // namespace

Result<JsonValue, ApiError> write_sync_record_conflict(core::SyncRecordConflict&& conflict) {
  // The writer copies bytes as they are; a text that is not UTF-8 would make
  // the reply something other than JSON.
  if (!all_utf8({&conflict.id, &conflict.record_id, &conflict.entity_type, &conflict.entity_id, &conflict.label,
                 &conflict.local_timestamp, &conflict.remote_timestamp})) {
    return fail(api_errors::sync_review_failed);
  }
  JsonObject out;
  out.set("id", JsonValue(std::move(conflict.id)));
  out.set("recordId", JsonValue(std::move(conflict.record_id)));
  out.set("entityType", JsonValue(std::move(conflict.entity_type)));
  out.set("entityId", JsonValue(std::move(conflict.entity_id)));
  out.set("label", JsonValue(std::move(conflict.label)));
  out.set("localTimestamp", JsonValue(std::move(conflict.local_timestamp)));
  out.set("remoteTimestamp", JsonValue(std::move(conflict.remote_timestamp)));
  return JsonValue(std::move(out));
}

Result<JsonValue, ApiError> write_sync_status(core::SyncStatusV3&& status) {
  if (!all_utf8({&status.vault_id, &status.local_updated_at, &status.remote_updated_at})) {
    return fail(api_errors::sync_review_failed);
  }
  JsonArray conflicts;
  conflicts.reserve(status.record_conflicts.size());
  for (core::SyncRecordConflict& conflict : status.record_conflicts) {
    auto written = write_sync_record_conflict(std::move(conflict));
    if (!written) return fail(written.error());
    conflicts.push_back(std::move(written.value()));
  }
  JsonObject out;
  out.set("vaultId", JsonValue(std::move(status.vault_id)));
  out.set("relationship", JsonValue(core::sync_relationship_text(status.relationship)));
  out.set("localUpdatedAt", JsonValue(std::move(status.local_updated_at)));
  out.set("remoteUpdatedAt", JsonValue(std::move(status.remote_updated_at)));
  out.set("recordConflicts", JsonValue(std::move(conflicts)));
  out.set("credentialWrapConflict", JsonValue(status.credential_wrap_conflict));
  out.set("localDeviceRevoked", JsonValue(status.local_device_revoked));
  return JsonValue(std::move(out));
}

// The text is released once read: the parsed copy is all the adapter uses.
Result<core::VaultFileV3, ApiError> check_sync_review(SyncReviewPayload& payload) {
  auto remote = read_other_copy(payload.encryptedRemote.view());
  payload.encryptedRemote = SecureString();
  return remote;
}

Result<core::VaultFileV3, ApiError> check_sync_resolve(SyncResolvePayload& payload) {
  auto remote = read_other_copy(payload.encryptedRemote.view());
  payload.encryptedRemote = SecureString();
  return remote;
}

Result<JsonValue, ApiError> handle_sync_review(SyncReviewPayload&, core::VaultFileV3& remote, LockedCall& call) {
  VaultSession& session = *call.session;
  // Given back when this returns: the session is not changed.
  auto local = apply_unsaved_edits(session, call.context);
  if (!local) return fail(map_vault_error(std::move(local).error()));
  auto status = core::review_sync(session.unlocked(), remote);
  if (!status) return fail(map_vault_error(std::move(status).error()));
  return write_sync_status(std::move(status.value()));
}

Result<JsonValue, ApiError> handle_sync_resolve(SyncResolvePayload& p, core::VaultFileV3& remote, LockedCall& call) {
  VaultSession& session = *call.session;
  // The merge replaces the file before the document is adopted: a revision
  // that could not rise is refused before anything changes.
  if (auto can_rise = check_revision_can_rise(session); !can_rise) return fail(can_rise.error());
  // Given back on every failure below, kept under the merge on success.
  auto local = apply_unsaved_edits(session, call.context);
  if (!local) return fail(map_vault_error(std::move(local).error()));
  const core::SyncResolution resolution{std::move(p.resolution.recordChoices.entries),
                                        std::move(p.resolution.credentialWrapChoice)};
  auto merged = core::merge_sync(session.unlocked(), std::move(remote), resolution, call.context.now,
                                 call.context.reopening_bound, call.context.random);
  if (!merged) return fail(map_vault_error(std::move(merged).error()));
  if (local.value()) core::keep_file_rebuild(*local.value());
  adopt_merged_document(session, std::move(merged.value()));
  // A failure here leaves the merge applied with no token pending.
  auto prepared = prepare_save_token(session, std::move(*call.fresh_save_token));
  if (!prepared) return fail(prepared.error());
  JsonObject::Members members;
  members.reserve(4);
  members.emplace_back("changed", true);
  members.emplace_back("encryptedVault", JsonValue(std::move(prepared->encrypted_vault)));
  members.emplace_back("saveToken", JsonValue(std::move(prepared->save_token)));
  members.emplace_back("summary", vault_summary_of(session));
  return JsonValue(JsonObject::from_members(std::move(members)));
}

}  // namespace tolvane::platform
