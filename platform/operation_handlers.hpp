#pragma once
// The adapters of the operations and their session-free checks, grouped by the
// file that holds them. Each is named in the one row of its operation in
// operation_rows.hpp, which checks its signature against the row's record
// and lock kind.

#include <optional>
#include <string_view>

#include "core/sync/sync_comparison.hpp"
#include "core/vault_file/file_v3.hpp"
#include "platform/operation_row.hpp"
#include "platform/payloads/payload_records.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"
#include "support/service_context.hpp"

namespace tolvane::platform {

// An optional text of a payload as the optional view the services take.
inline std::optional<std::string_view> view_of(const std::optional<SecureString>& text) {
  if (!text) return std::nullopt;
  return text->view();
}

// system_operations.cpp
Result<JsonValue, ApiError> handle_system_info(EmptyPayload& payload, const ServiceContext& context);
Result<JsonValue, ApiError> handle_system_lock_all(EmptyPayload& payload, LockedCall& call);

// vault_operations.cpp
Result<JsonValue, ApiError> handle_vault_summary(SessionPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_vault_confirm_persisted(ConfirmPersistedPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_vault_lock(LockPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_vault_inspect(InspectPayload& payload, const ServiceContext& context);
Result<SessionToOpen, ApiError> handle_vault_create(VaultCreatePayload& payload, const ServiceContext& context);
Result<SessionToOpen, ApiError> handle_vault_unlock(UnlockPayload& payload, const ServiceContext& context);
// vault.rewrapCredentials' two key files, decoded once by the row's check.
struct RewrapKeyfiles {
  std::optional<SecureBytes> current;
  std::optional<SecureBytes> next;
};
Result<JsonValue, ApiError> handle_vault_rewrap_credentials(RewrapCredentialsPayload& payload, RewrapKeyfiles& keyfiles,
                                                            LockedCall& call);
Result<JsonValue, ApiError> handle_vault_prepare_save(SessionPayload& payload, LockedCall& call);
// vault.prepareSave's work, for every operation that hands its vault out for
// saving: the document resealed, a token issued from the call's fresh token,
// {encryptedVault, saveToken, summary}. A failure leaves the document as it is.
Result<JsonObject, ApiError> prepare_session_save(LockedCall& call);
// An absent key file is none; a present one is canonical standard base64
// (the empty text is an empty key file), else invalid_keyfile.
Result<std::optional<SecureBytes>, ApiError> decode_keyfile(const std::optional<SecureString>& text);
Status<ApiError> check_vault_create_keyfile(const VaultCreatePayload& payload);
Status<ApiError> check_vault_unlock_keyfile(const UnlockPayload& payload);
Result<RewrapKeyfiles, ApiError> check_rewrap_keyfiles(RewrapCredentialsPayload& payload);
// The tail of every operation that opens a session: the vault text with a new
// save token (or null without one) and the summary; the frame adds the handle
// when it enters the session.
Result<SessionToOpen, ApiError> session_to_open(VaultSession session, bool issue_token, RandomSource& random);

// settings_operations.cpp
Status<ApiError> check_settings_update(const SettingsUpdatePayload& payload);
Result<JsonValue, ApiError> handle_settings_get(SessionPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_settings_update(SettingsUpdatePayload& payload, LockedCall& call);

// sync_operations.cpp
// Both read the other copy before the lock: migration_required for a file of
// an earlier generation, the inspection's errors mapped; the parsed file is
// the row's product.
Result<core::VaultFileV3, ApiError> check_sync_review(SyncReviewPayload& payload);
Result<core::VaultFileV3, ApiError> check_sync_resolve(SyncResolvePayload& payload);
Result<JsonValue, ApiError> handle_sync_review(SyncReviewPayload& payload, core::VaultFileV3& remote, LockedCall& call);
Result<JsonValue, ApiError> handle_sync_resolve(SyncResolvePayload& payload, core::VaultFileV3& remote,
                                                LockedCall& call);
// The review's JSON (consumed): the status with its conflicts in list order;
// sync_review_failed for a text that is not UTF-8.
Result<JsonValue, ApiError> write_sync_status(core::SyncStatusV3&& status);
Result<JsonValue, ApiError> write_sync_record_conflict(core::SyncRecordConflict&& conflict);

// item_operations.cpp
Status<ApiError> check_item_list_reveal(const ItemListPayload& payload);
Result<JsonValue, ApiError> handle_item_list(ItemListPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_item_reveal(ItemRevealPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_item_create(ItemCreatePayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_item_update(ItemUpdatePayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_item_mark_used(ItemIdPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_item_set_favorite(FavoriteItemsPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_item_trash(ItemIdsPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_item_restore(ItemIdsPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_item_purge(ItemIdsPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_item_restore_version(ItemVersionPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_item_clear_history(ItemIdPayload& payload, LockedCall& call);

// folder_operations.cpp
Result<JsonValue, ApiError> handle_folder_create(FolderCreatePayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_folder_update(FolderUpdatePayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_folder_delete(FolderDeletePayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_folder_move_items(FolderMoveItemsPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_organization_list(SessionPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_recovery_get_policy(SessionPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_recovery_update_policy(RecoveryUpdatePayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_recovery_apply_trash_retention(SessionPayload& payload, LockedCall& call);

// tag_operations.cpp
Result<JsonValue, ApiError> handle_tag_create(TagPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_tag_rename(TagRenamePayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_tag_merge(TagMergePayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_tag_delete(TagPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_tag_undo_last(SessionPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_tag_update_metadata(TagMetadataPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_tag_add_to_items(TagItemsPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_tag_remove_from_items(TagRemoveItemsPayload& payload, LockedCall& call);

// authenticator_operations.cpp
Result<JsonValue, ApiError> handle_totp_generate(TotpGeneratePayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_totp_generate_raw(RawTotpGeneratePayload& payload, const ServiceContext& context);
Result<JsonValue, ApiError> handle_generator_generate(GeneratorPayload& payload, const ServiceContext& context);

// passkey_operations.cpp
Result<JsonValue, ApiError> handle_passkey_provider_query(PasskeyQueryPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_passkey_provider_index(SessionPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_passkey_provider_assert(AssertPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_passkey_provider_create(PasskeyCreatePayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_passkey_lifecycle_list(SessionPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_passkey_lifecycle_set_state(SetStatePayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_passkey_lifecycle_delete(DeletePayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_passkey_confirm_backup(ConfirmBackupPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_passkey_signal_unknown_credential(SignalUnknownPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_passkey_signal_all_accepted_credentials(SignalAcceptedPayload& payload,
                                                                           LockedCall& call);
Result<JsonValue, ApiError> handle_passkey_signal_current_user_details(SignalUserDetailsPayload& payload,
                                                                       LockedCall& call);
// "sha256:" and the lower-case hexadecimal SHA-256 of exactly the bytes
// serialize_vault_file gives for the session's vault (wiped after).
Result<SecureString, ApiError> generation_sha256(const VaultSession& session);

// security_operations.cpp
Result<JsonValue, ApiError> handle_autofill_query(AutofillQueryPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_autofill_reveal(RevealPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_security_analyze(SecurityAnalyzePayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_security_password_reuse(SecurityPasswordReusePayload& payload, LockedCall& call);

// attachment_operations.cpp
Result<SecureBytes, ApiError> check_attachment_add(AttachmentAddPayload& payload);
Result<JsonValue, ApiError> handle_attachment_add(AttachmentAddPayload& payload, SecureBytes& bytes, LockedCall& call);
Result<JsonValue, ApiError> handle_attachment_read(AttachmentRevealPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_attachment_remove(AttachmentRemovePayload& payload, LockedCall& call);

// import_operations.cpp
Status<ApiError> check_import_apply(const ImportApplyPayload& payload);
Result<MergedDocument, ApiError> merge_import_apply(ImportApplyPayload& payload, VaultDocument&& copy,
                                                    const ServiceContext& context);
Result<JsonValue, ApiError> commit_import_apply(ImportApplyPayload& payload, MergedDocument&& merged, LockedCall& call);

// device_operations.cpp
Result<JsonValue, ApiError> handle_prompt_free_device_grant(std::monostate& payload, const ServiceContext& context);
Result<JsonValue, ApiError> handle_device_enrollment_list(SessionPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_device_enrollment_review(DeviceEnrollmentReviewPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_device_enrollment_approve(DeviceEnrollmentReviewPayload& payload, LockedCall& call);
Result<JsonValue, ApiError> handle_device_enrollment_revoke(DeviceRevokePayload& payload, LockedCall& call);

// device_unlock_operations.cpp
Result<JsonValue, ApiError> handle_device_unlock_enroll(DeviceUnlockEnrollPayload& payload, LockedCall& call);
Result<SessionToOpen, ApiError> handle_device_unlock_unlock(DeviceUnlockPayload& payload,
                                                            const ServiceContext& context);

}  // namespace tolvane::platform
