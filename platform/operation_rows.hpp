/*
 * Ties 71 operation names to their payload records, lock kinds, save behaviours, handlers and
 * checks, all fixed at compile time. The rows form a tuple rather than an array because every
 * combination of record, lock kind and product makes a different OperationRow type, so a handler
 * whose signature does not fit its row's lock kind fails to compile here. A row's check, where it
 * has one, judges the record before the lock; the handler then runs in the frame its lock kind
 * selects. Position carries meaning, so a row is not moved for tidiness. payload_decoder.cpp lists
 * the same names in name order, and a new operation needs an entry in both.
 */
#pragma once
// The table of the operations: one typed row per operation (operation_row.hpp),
// in their canonical order (the order `system.info` lists them). The catalogue
// (operation_catalogue.cpp) derives the dispatcher's entries from it; a reader
// that needs the rows' types (the operations reference in tools/) reads it too.

#include <tuple>
#include <variant>

#include "platform/operation_handlers.hpp"
#include "platform/operation_row.hpp"
#include "platform/payloads/payload_records.hpp"

namespace tolvane::platform::operation_rows {

// These short names let a row read as `row<EmptyPayload, none>`; they are constants, so they can
// stand as template arguments. Six rows use `none`. Their handlers receive no LockedCall and so
// cannot reach a session, and a record with a `sessionHandle` is refused by OperationRow's
// assertion: `totp.generateRaw` can be `none`, while `totp.generate`, which works under the lock,
// is `whole`. The two rows with std::monostate share one handler and take whatever payload is
// sent, because it is never read.
inline constexpr LockKind none = LockKind::none;
// Three rows use it: `vault.create`, `vault.unlock` and `deviceUnlock.unlock`. Their handlers
// return a SessionToOpen instead of a finished answer, since the handle does not exist until the
// frame has entered the session. `deviceUnlock.enroll` is `whole` and not `open`, because it works
// under the lock and opens no session. A keyfile check on the first two refuses a bad record
// before the unlocked work begins.
inline constexpr LockKind open = LockKind::open;
// The usual kind, with 61 rows. `system.lockAll` belongs here although its record is EmptyPayload:
// it needs the table, not one session, so its LockedCall carries a null session. Only this kind
// may name a third template argument, the product of its check, as `attachment.add` does with
// SecureBytes; its handler then takes the product between record and call. Naming a product
// without passing a check does not compile, because the `row` overload with a product has no
// default for the check.
inline constexpr LockKind whole = LockKind::whole;
// Used by `import.apply` alone. Its adapter is a pair, so the row passes `{merge_import_apply,
// commit_import_apply}` in braces, in that order: the first works on a copy of the document
// without the lock, the second runs under the lock again. Long work in the merge step therefore
// does not hold up other sessions, at the price that the session may have moved on; the commit
// needs it at the revision that was copied.
inline constexpr LockKind unlocked_merge = LockKind::unlocked_merge;
// Stands for the 65 rows whose answer hands out no vault file. It does not mean that the operation
// leaves the document alone: `passkey.lifecycleDelete` commits a new document and still uses it,
// and the change waits in the session until an operation that does hand out the file, such as
// `vault.prepareSave`. Six rows name another SaveReply, four of them `vault_and_token`.
inline constexpr SaveReply kNoSave = SaveReply::none;

// One row per operation, canonical order.
inline constexpr std::tuple kRows{
    row<EmptyPayload, none>("system.info", kNoSave, handle_system_info),
    row<EmptyPayload, whole>("system.lockAll", kNoSave, handle_system_lock_all),
    row<InspectPayload, none>("vault.inspect", kNoSave, handle_vault_inspect),
    row<VaultCreatePayload, open>("vault.create", SaveReply::vault_and_token, handle_vault_create,
                                  check_vault_create_keyfile),
    row<UnlockPayload, open>("vault.unlock", SaveReply::vault_token_if_migrated, handle_vault_unlock,
                             check_vault_unlock_keyfile),
    row<DeviceUnlockEnrollPayload, whole>("deviceUnlock.enroll", kNoSave, handle_device_unlock_enroll),
    row<DeviceUnlockPayload, open>("deviceUnlock.unlock", SaveReply::vault_without_token, handle_device_unlock_unlock),
    row<std::monostate, none>("deviceEnrollment.request", kNoSave, handle_prompt_free_device_grant),
    row<std::monostate, none>("deviceEnrollment.unlock", kNoSave, handle_prompt_free_device_grant),
    row<SessionPayload, whole>("deviceEnrollment.list", kNoSave, handle_device_enrollment_list),
    row<DeviceEnrollmentReviewPayload, whole>("deviceEnrollment.review", kNoSave, handle_device_enrollment_review),
    row<DeviceEnrollmentReviewPayload, whole>("deviceEnrollment.approve", kNoSave, handle_device_enrollment_approve),
    row<DeviceRevokePayload, whole>("deviceEnrollment.revoke", kNoSave, handle_device_enrollment_revoke),
    row<SyncReviewPayload, whole, core::VaultFileV3>("sync.review", kNoSave, handle_sync_review, check_sync_review),
    row<SyncResolvePayload, whole, core::VaultFileV3>("sync.resolve", SaveReply::vault_and_token, handle_sync_resolve,
                                                      check_sync_resolve),
    row<SessionPayload, whole>("settings.get", kNoSave, handle_settings_get),
    row<SettingsUpdatePayload, whole>("settings.update", kNoSave, handle_settings_update, check_settings_update),
    row<SessionPayload, whole>("vault.summary", kNoSave, handle_vault_summary),
    row<RewrapCredentialsPayload, whole, RewrapKeyfiles>("vault.rewrapCredentials", kNoSave,
                                                         handle_vault_rewrap_credentials, check_rewrap_keyfiles),
    row<SessionPayload, whole>("vault.prepareSave", SaveReply::vault_and_token, handle_vault_prepare_save),
    row<ConfirmPersistedPayload, whole>("vault.confirmPersisted", kNoSave, handle_vault_confirm_persisted),
    row<LockPayload, whole>("vault.lock", kNoSave, handle_vault_lock),
    row<PasskeyQueryPayload, whole>("passkey.providerQuery", kNoSave, handle_passkey_provider_query),
    row<SessionPayload, whole>("passkey.providerIndex", kNoSave, handle_passkey_provider_index),
    row<AssertPayload, whole>("passkey.providerAssert", kNoSave, handle_passkey_provider_assert),
    row<PasskeyCreatePayload, whole>("passkey.providerCreate", SaveReply::vault_and_token,
                                     handle_passkey_provider_create),
    row<SessionPayload, whole>("passkey.lifecycleList", kNoSave, handle_passkey_lifecycle_list),
    row<SetStatePayload, whole>("passkey.lifecycleSetState", kNoSave, handle_passkey_lifecycle_set_state),
    row<DeletePayload, whole>("passkey.lifecycleDelete", kNoSave, handle_passkey_lifecycle_delete),
    row<ConfirmBackupPayload, whole>("passkey.confirmBackup", kNoSave, handle_passkey_confirm_backup),
    row<SignalUnknownPayload, whole>("passkey.signalUnknownCredential", kNoSave,
                                     handle_passkey_signal_unknown_credential),
    row<SignalAcceptedPayload, whole>("passkey.signalAllAcceptedCredentials", kNoSave,
                                      handle_passkey_signal_all_accepted_credentials),
    row<SignalUserDetailsPayload, whole>("passkey.signalCurrentUserDetails", kNoSave,
                                         handle_passkey_signal_current_user_details),
    row<AutofillQueryPayload, whole>("autofill.queryCandidates", kNoSave, handle_autofill_query),
    row<RevealPayload, whole>("autofill.revealCredential", kNoSave, handle_autofill_reveal),
    row<ItemListPayload, whole>("item.list", kNoSave, handle_item_list, check_item_list_reveal),
    row<ItemRevealPayload, whole>("item.reveal", kNoSave, handle_item_reveal),
    row<ItemCreatePayload, whole>("item.create", kNoSave, handle_item_create),
    row<ItemUpdatePayload, whole>("item.update", kNoSave, handle_item_update),
    row<ItemIdPayload, whole>("item.markUsed", kNoSave, handle_item_mark_used),
    row<FavoriteItemsPayload, whole>("item.setFavorite", kNoSave, handle_item_set_favorite),
    row<ItemIdsPayload, whole>("item.trash", kNoSave, handle_item_trash),
    row<ItemIdsPayload, whole>("item.restore", kNoSave, handle_item_restore),
    row<ItemIdsPayload, whole>("item.purge", kNoSave, handle_item_purge),
    row<ItemVersionPayload, whole>("item.restoreVersion", kNoSave, handle_item_restore_version),
    row<ItemIdPayload, whole>("item.clearHistory", kNoSave, handle_item_clear_history),
    row<AttachmentAddPayload, whole, SecureBytes>("attachment.add", kNoSave, handle_attachment_add,
                                                  check_attachment_add),
    row<AttachmentRevealPayload, whole>("attachment.read", kNoSave, handle_attachment_read),
    row<AttachmentRemovePayload, whole>("attachment.remove", kNoSave, handle_attachment_remove),
    row<TotpGeneratePayload, whole>("totp.generate", kNoSave, handle_totp_generate),
    row<RawTotpGeneratePayload, none>("totp.generateRaw", kNoSave, handle_totp_generate_raw),
    row<SessionPayload, whole>("recovery.getPolicy", kNoSave, handle_recovery_get_policy),
    row<RecoveryUpdatePayload, whole>("recovery.updatePolicy", kNoSave, handle_recovery_update_policy),
    row<SessionPayload, whole>("recovery.applyTrashRetention", kNoSave, handle_recovery_apply_trash_retention),
    row<SessionPayload, whole>("organization.list", kNoSave, handle_organization_list),
    row<FolderCreatePayload, whole>("folder.create", kNoSave, handle_folder_create),
    row<FolderUpdatePayload, whole>("folder.update", kNoSave, handle_folder_update),
    row<FolderDeletePayload, whole>("folder.delete", kNoSave, handle_folder_delete),
    row<FolderMoveItemsPayload, whole>("folder.moveItems", kNoSave, handle_folder_move_items),
    row<TagPayload, whole>("tag.create", kNoSave, handle_tag_create),
    row<TagRenamePayload, whole>("tag.rename", kNoSave, handle_tag_rename),
    row<TagMergePayload, whole>("tag.merge", kNoSave, handle_tag_merge),
    row<TagPayload, whole>("tag.delete", kNoSave, handle_tag_delete),
    row<SessionPayload, whole>("tag.undoLast", kNoSave, handle_tag_undo_last),
    row<TagMetadataPayload, whole>("tag.updateMetadata", kNoSave, handle_tag_update_metadata),
    row<TagItemsPayload, whole>("tag.addToItems", kNoSave, handle_tag_add_to_items),
    row<TagRemoveItemsPayload, whole>("tag.removeFromItems", kNoSave, handle_tag_remove_from_items),
    row<GeneratorPayload, none>("generator.generate", kNoSave, handle_generator_generate),
    row<SecurityAnalyzePayload, whole>("security.analyze", kNoSave, handle_security_analyze),
    row<SecurityPasswordReusePayload, whole>("security.checkPasswordReuse", kNoSave, handle_security_password_reuse),
    row<ImportApplyPayload, unlocked_merge>("import.apply", kNoSave, {merge_import_apply, commit_import_apply},
                                            check_import_apply),
};

}  // namespace tolvane::platform::operation_rows
