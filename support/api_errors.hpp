/*
 * Gives each failure a compile-time pair of a code and a message, grouped by the area that raises
 * it, and ends with kCatalogue, which repeats the constants in declaration order. Several
 * constants share one code, so the code tells a client the class of failure and the message tells
 * the particular case. The constant's name is a third label that can differ from its code, so
 * search by both when tracing an error. The constants are immutable and inline, so every file that
 * includes them sees the same objects. The elements of kCatalogue are copies, so look entries up
 * by their text, not by address.
 */
#pragma once
// Every ApiError the system answers with, each a fixed code and message. The
// request interface and the services name these constants; no other file
// spells out a code or a message.

#include "support/errors.hpp"

namespace tolvane::api_errors {

// --- the request envelope and the frame (exports, request processor, dispatcher)
inline constexpr ApiError invalid_request{"invalid_request", "The request envelope is invalid"};
// Has a code of its own, so a client can tell a bad request id from an envelope that is wrong in
// some other way.
inline constexpr ApiError invalid_request_id{"invalid_request_id", "The request id is invalid"};
inline constexpr ApiError unsupported_protocol{"unsupported_protocol", "The native bridge protocol is not supported"};
// The operation itself is refused here; an operation that is known but gets unusable input has
// invalid_payload instead.
inline constexpr ApiError unsupported_operation{"unsupported_operation", "The requested operation is not supported"};
// The code is "invalid_input", not the constant's name. invalid_data, previews_need_authorization,
// invalid_item_ids and invalid_list_scope send the same code, so only the message separates the
// five.
inline constexpr ApiError invalid_payload{"invalid_input", "The request payload is invalid"};
// "internal_failure" is the code for failures that the caller's input does not explain.
// vault_not_serialized, sync_review_failed, enrollment_review_failed, attachment_metadata_failed,
// passkey_registration_unchanged and passkey_assertion_not_encoded use it too, each with a message
// naming the step that failed.
inline constexpr ApiError bridge_failed{"internal_failure", "The native bridge failed safely"};

// --- sessions, revisions and saving
inline constexpr ApiError stale_session{"stale_session", "The vault session is locked or unavailable"};
// Unlike stale_session, this is about opening one more session, and its message names the remedy:
// locking another vault makes room.
inline constexpr ApiError session_limit{"session_limit", "Lock another vault before opening a new session"};
inline constexpr ApiError revision_limit{"revision_limit", "The vault revision limit was reached"};
// Concerns the save token, not the session: a session can still be open while its token has been
// overtaken, so this code must stay distinct from "stale_session".
inline constexpr ApiError stale_save{"stale_save", "The save token is no longer current"};
// The wording turns on confirmation: changes count as unsaved until they are confirmed as
// persisted, so having produced the bytes to write is not enough.
inline constexpr ApiError unsaved_changes{"unsaved_changes",
                                          "The vault has changes that are not confirmed as persisted"};
inline constexpr ApiError vault_not_serialized{"internal_failure", "Could not serialize the vault"};

// --- vault cryptography (also the results of map_vault_error)
inline constexpr ApiError wrong_credentials{"wrong_credentials", "Could not unlock the vault"};
// One code covers both accidental damage and deliberate change, and the message does not say
// which. It stays separate from wrong_credentials, so a client can tell a failed unlock from a
// vault that fails verification.
inline constexpr ApiError corrupt_or_tampered_vault{"corrupt_or_tampered_vault", "The vault could not be verified"};
inline constexpr ApiError unsupported_vault_format{"unsupported_vault_format", "The vault format is not supported"};
// Same code as invalid_payload, but a different message: that one speaks of the request's payload,
// this one of data inside the request.
inline constexpr ApiError invalid_data{"invalid_input", "The request contains invalid data"};
// For the vault's own keyfile. A key file that belongs to an import source has
// invalid_import_keyfile, with its own code, so the two are not confused when importing into an
// open vault.
inline constexpr ApiError invalid_keyfile{"invalid_keyfile", "The keyfile is invalid"};
inline constexpr ApiError invalid_vault_json{"invalid_vault_json", "The encrypted vault is not valid JSON"};
// The first of three errors with the code "migration_required". A client that reacts to the code
// treats all three alike; sync_migration_required and device_unlock_migration_required only add
// which feature asked for V3.
inline constexpr ApiError migration_required{"migration_required", "Explicit V3 migration is required"};

// --- devices and sync
inline constexpr ApiError sync_migration_required{"migration_required", "Encrypted sync requires a canonical V3 vault"};
// Device unlock has two preconditions with separate codes: the vault must be canonical V3, or this
// error applies, and that V3 vault must be saved and verified, or device_unlock_save_required
// applies. Migrating alone therefore does not satisfy both.
inline constexpr ApiError device_unlock_migration_required{"migration_required",
                                                           "Device unlock requires a canonical V3 vault"};
// Shares "save_required" with passkey_backup_save_required. In both cases the cure is to save
// first and then repeat the action, so a client can handle the code once and show the message for
// the detail.
inline constexpr ApiError device_unlock_save_required{
    "save_required", "Save and verify the canonical V3 vault before enabling device unlock"};
// The message is two adjacent string literals that the compiler joins into one. The space that
// ends the first literal is part of the text; without it the message would read "enableWindows
// Hello".
inline constexpr ApiError user_verification_required{
    "user_verification_required",
    "Prompt-free device grants are disabled on Windows. Unlock with the master password and explicitly enable "
    "Windows Hello in Settings."};
// Only the message separates this from enrollment_review_failed, since both carry
// "internal_failure".
inline constexpr ApiError sync_review_failed{"internal_failure", "Could not review sync state"};
inline constexpr ApiError enrollment_review_failed{"internal_failure", "Could not review the request"};

// --- items, attachments, settings, tags
inline constexpr ApiError previews_need_authorization{
    "invalid_input", "Collection previews require explicit user-visible authorization"};
// The payload is the attachment's content as sent, while invalid_attachment below concerns its
// metadata. Both send the code "invalid_attachment", so a client that needs to know which part was
// refused has to read the message.
inline constexpr ApiError invalid_attachment_payload{"invalid_attachment", "The attachment payload is invalid"};
inline constexpr ApiError invalid_attachment{"invalid_attachment", "The attachment metadata is invalid"};
inline constexpr ApiError attachment_metadata_failed{"internal_failure", "Could not create attachment metadata"};
// For settings of the wrong JSON type: an array or a string gets this message. invalid_settings
// has the same code and is worded for settings that are wrong in any other way.
inline constexpr ApiError settings_not_object{"invalid_settings", "Vault settings must be a JSON object"};
inline constexpr ApiError invalid_settings{"invalid_settings", "The vault settings are invalid"};
// Two codes keep the undo cases apart: here a tag action exists but the vault has moved on since,
// while tag_undo_unavailable means there is no action to undo at all.
inline constexpr ApiError stale_tag_undo{"stale_tag_undo", "The vault changed after the tag action"};
inline constexpr ApiError tag_undo_unavailable{"tag_undo_unavailable", "There is no tag action to undo"};
inline constexpr ApiError tag_not_found{"tag_not_found", "The tag was not found"};
// Renaming onto a name already in use is refused instead of being turned into a merge, because a
// merge joins two tags into one. The message sends the user to the merge as a separate, explicit
// step.
inline constexpr ApiError tag_exists{"tag_exists", "Merge the tags instead of renaming over an existing tag"};

// --- passkeys
inline constexpr ApiError passkey_registration_unchanged{"internal_failure",
                                                         "The passkey registration did not change the vault"};
// The backup evidence may be recorded only after the encrypted generation is confirmed as durably
// persisted. Recording it earlier would claim a backup of data that might never have reached
// storage.
inline constexpr ApiError passkey_backup_save_required{
    "save_required", "Confirm a durably persisted encrypted generation before recording passkey backup evidence"};
inline constexpr ApiError invalid_passkey_request{"invalid_passkey_request", "The passkey request is invalid"};
// The three codes here answer different questions: passkey_not_found says the chosen passkey is
// not there, passkey_match_required says it is there but belongs to another relying party, and
// passkey_credential_excluded says a new one is refused because a matching one exists.
inline constexpr ApiError passkey_not_found{"passkey_not_found", "The selected passkey is not available"};
inline constexpr ApiError passkey_match_required{"passkey_match_required",
                                                 "The selected passkey does not match the relying party request"};
inline constexpr ApiError passkey_credential_excluded{"passkey_credential_excluded",
                                                      "A matching passkey already exists"};
inline constexpr ApiError passkey_assertion_not_encoded{"internal_failure",
                                                        "The passkey assertion could not be encoded"};

// --- import
inline constexpr ApiError import_credentials_too_large{"import_credentials_too_large",
                                                       "The KeePass password exceeds the 1 MiB character limit"};
// The code "import_source_too_large" is the shared one for size and count limits on a source. Key
// file, database, collection, CSV, Bitwarden and most KeePass limits use it, so the message has to
// name the limit that was hit.
inline constexpr ApiError import_source_too_large{"import_source_too_large",
                                                  "The import source exceeds its size limit"};
// The limit appears as plain text, as in the other messages that give a figure, and nothing ties
// it to the check. Whoever changes a limit must change the wording as well. By this wording a key
// file of exactly 10 MiB, 10,485,760 bytes, still passes.
inline constexpr ApiError import_keyfile_too_large{"import_source_too_large",
                                                   "The KeePass key file exceeds the 10 MiB limit"};
inline constexpr ApiError invalid_import{"invalid_import", "The import source is invalid"};
inline constexpr ApiError invalid_import_keyfile{"invalid_import_keyfile", "The KeePass key file is invalid"};
// Reports a mismatch between options and format, not a bad option value: a password, key file or
// folder option sent along with a CSV source is the kind of request it describes.
inline constexpr ApiError invalid_import_options{"invalid_import_options",
                                                 "KeePass credentials and folder options require the KeePass format"};
// An import can outlast the state it started from. This error and import_session_changed reuse the
// code "stale_session", so a client that already handles a lost session handles these too. Only
// the message of the second offers a retry, because there the vault is still open.
inline constexpr ApiError import_session_locked{"stale_session", "The vault was locked while importing"};
inline constexpr ApiError import_session_changed{"stale_session", "The vault changed while importing; retry"};
// the import operation and the merge
inline constexpr ApiError import_database_too_large{"import_source_too_large",
                                                    "The KeePass database exceeds the 50 MiB limit"};
inline constexpr ApiError corrupt_import{"corrupt_import", "The source is not a valid KeePass KDBX database"};
// Kept apart from corrupt_import, so a file of another KDBX version is reported as unsupported and
// not as damaged.
inline constexpr ApiError unsupported_import_version{"unsupported_import_version",
                                                     "Only KDBX 3 and KDBX 4 databases are supported"};
// No password and no key file was given. Compare wrong_import_credentials, where what was given is
// incorrect, and missing_import_keyfile, where decryption failed and a key file might be the
// missing part.
inline constexpr ApiError missing_import_credentials{"missing_import_credentials",
                                                     "A KeePass password or key file is required"};
inline constexpr ApiError import_collection_too_large{"import_source_too_large",
                                                      "The KeePass database exceeds the collection limit"};
// Differs from no_importable_items only in its message, which speaks of a KeePass database; the
// code is "no_importable_items" for both.
inline constexpr ApiError no_importable_entries{"no_importable_items",
                                                "The KeePass database contains no importable entries"};
inline constexpr ApiError no_importable_items{"no_importable_items",
                                              "The source contains no importable items or folders"};
// The code "import_quota" covers two outcomes: the vault that results is too large, here without a
// figure, or it exceeds the 50 MiB logical size limit in import_quota. Both concern the vault
// after the import, not the source, which has "import_source_too_large".
inline constexpr ApiError import_not_writable{"import_quota", "The imported vault is too large"};
inline constexpr ApiError import_quota{"import_quota", "The imported vault exceeds the 50 MiB logical size limit"};
// the Google CSV reader
inline constexpr ApiError csv_content_too_large{"import_source_too_large",
                                                "The CSV content exceeds its character limit"};
// CSV limits on fields and rows carry "invalid_import", while the limit on the whole content,
// csv_content_too_large, carries "import_source_too_large". A client that offers advice about file
// size should expect only the latter.
inline constexpr ApiError csv_field_too_long{"invalid_import", "A CSV field exceeds the character limit"};
inline constexpr ApiError csv_row_too_wide{"invalid_import", "A CSV row exceeds the field limit"};
// A total over the whole file, separate from the limit per row: a source whose rows are each
// narrow enough can still fail here, because the fields of all its rows add up.
inline constexpr ApiError csv_too_many_fields{"invalid_import", "The CSV source exceeds the total field limit"};
inline constexpr ApiError csv_too_many_rows{"invalid_import", "The CSV source exceeds the row limit"};
inline constexpr ApiError csv_unbalanced_quotes{"invalid_import", "The CSV source contains unbalanced quotes"};
// The three header errors share "unsupported_import_schema". Unknown, repeated and missing headers
// are told apart, so the message shows whether a column has to be removed or added.
inline constexpr ApiError csv_unknown_header{"unsupported_import_schema", "The Google CSV contains an unknown header"};
inline constexpr ApiError csv_duplicate_header{"unsupported_import_schema",
                                               "The Google CSV contains a duplicate header"};
inline constexpr ApiError csv_missing_header{"unsupported_import_schema",
                                             "The Google CSV is missing a required header"};
// one-time-password URIs and secrets
inline constexpr ApiError totp_uri_too_long{"invalid_import_totp", "An imported TOTP URI exceeds the character limit"};
// The imported one-time-password errors all carry "invalid_import_totp". Codes for configurations
// already in the vault use "invalid_totp" instead, so a client can tell a bad source from a bad
// item.
inline constexpr ApiError totp_uri_invalid{"invalid_import_totp", "An imported TOTP URI is invalid"};
inline constexpr ApiError totp_uri_not_totp{"invalid_import_totp", "Only TOTP authentication URIs are supported"};
inline constexpr ApiError totp_uri_no_secret{"invalid_import_totp", "An imported TOTP URI has no secret"};
inline constexpr ApiError totp_algorithm_unsupported{"invalid_import_totp",
                                                     "An imported TOTP algorithm is unsupported"};
inline constexpr ApiError totp_digits_unsupported{"invalid_import_totp", "An imported TOTP digit count is unsupported"};
inline constexpr ApiError totp_period_unsupported{"invalid_import_totp", "An imported TOTP period is unsupported"};
inline constexpr ApiError totp_secret_too_long{"invalid_import_totp",
                                               "An imported TOTP secret exceeds the character limit"};
inline constexpr ApiError totp_secret_invalid{"invalid_import_totp", "An imported TOTP secret is invalid"};
// the Bitwarden reader
inline constexpr ApiError bitwarden_encrypted{"encrypted_import_unsupported",
                                              "Encrypted Bitwarden exports are not supported"};
inline constexpr ApiError bitwarden_too_many{"import_source_too_large",
                                             "The Bitwarden export exceeds the collection limit"};
// the KeePass source: opening it and walking its groups and entries
inline constexpr ApiError wrong_import_credentials{"wrong_import_credentials",
                                                   "The KeePass password or key file is incorrect"};
// The wording is tentative because a failed decryption does not prove that a key file is missing.
// It has its own code so that a client can ask for a key file instead of asking for the password
// again.
inline constexpr ApiError missing_import_keyfile{"missing_import_keyfile",
                                                 "Decryption failed; a KeePass key file might be required"};
// Measured on the expanded data, not on the file: a database below the 50 MiB limit of
// import_database_too_large can still grow past 64 MiB once it is decompressed.
inline constexpr ApiError keepass_expanded_too_large{"import_source_too_large",
                                                     "KeePass expanded data exceeds the 64 MiB limit"};
// The database itself states the cost of its key derivation, so a small file can demand a great
// deal of memory or time. That is why the size limits do not cover this case and it has its own
// code.
inline constexpr ApiError import_kdf_too_expensive{"import_kdf_too_expensive",
                                                   "The KeePass database requests excessive key-derivation resources"};
inline constexpr ApiError keepass_group_limit{"import_source_too_large",
                                              "The KeePass database exceeds the group or nesting limit"};
inline constexpr ApiError keepass_entry_limit{"import_source_too_large",
                                              "The KeePass database contains more than 100,000 entries"};
// Counts history as well as current entries, so it can fail where keepass_entry_limit does not:
// 40,000 entries with two older versions each make 120,000, although the entries alone are well
// below 100,000.
inline constexpr ApiError keepass_version_limit{
    "import_source_too_large", "The KeePass database contains more than 100,000 current or historical entries"};
inline constexpr ApiError keepass_folder_limit{"import_source_too_large",
                                               "The KeePass database exceeds the folder limit"};
inline constexpr ApiError keepass_history_limit{"import_source_too_large", "A KeePass entry exceeds the history limit"};
inline constexpr ApiError keepass_custom_field_limit{"import_source_too_large",
                                                     "A KeePass entry exceeds the custom-field limit"};
inline constexpr ApiError keepass_text_too_long{"import_source_too_large",
                                                "A KeePass field exceeds the 1 MiB character limit"};
// Works together with the limit per field in keepass_text_too_long: 50 fields of 1 MiB each just
// reach the total, and any further text exceeds it although no field is too long.
inline constexpr ApiError keepass_text_total{"import_source_too_large",
                                             "KeePass text content exceeds the 50 MiB aggregate limit"};
// The one KeePass size limit with a code of its own, "import_attachment_too_large", so a client
// can point at a single file instead of the whole source.
inline constexpr ApiError keepass_attachment_too_large{"import_attachment_too_large",
                                                       "A KeePass attachment exceeds the 25 MiB per-file limit"};
// Sums the attachments after expansion. Two files of 25 MiB make 50 MiB and fit; a third makes 75
// MiB and exceeds 64 MiB, although each file passes the limit per file.
inline constexpr ApiError keepass_attachments_total{"import_source_too_large",
                                                    "KeePass attachments exceed the 64 MiB expanded-data limit"};

// --- one-time codes and the password generator
inline constexpr ApiError totp_not_found{"totp_not_found", "The TOTP configuration was not found"};
// The general case of three errors with the code "invalid_totp"; the next two narrow it to the
// secret or the algorithm. totp_not_found is separate, since there is no configuration to correct.
inline constexpr ApiError invalid_totp_config{"invalid_totp", "The TOTP configuration is invalid"};
inline constexpr ApiError invalid_totp_secret{"invalid_totp", "The TOTP secret is invalid"};
inline constexpr ApiError invalid_totp_algorithm{"invalid_totp", "The TOTP algorithm is invalid"};
inline constexpr ApiError invalid_generator_options{"invalid_generator_options",
                                                    "The password generator options are invalid"};
// --- security analysis and the password reuse check
inline constexpr ApiError invalid_security_options{"invalid_security_options",
                                                   "The Security Center options are invalid"};

// --- autofill (credential-provider requests)
inline constexpr ApiError autofill_too_many_identifiers{
    "invalid_autofill_request", "The credential-provider request has too many service identifiers"};
// Shares "invalid_autofill_request" with the errors before and after it: too many identifiers, one
// unusable identifier, and a reveal without a definite purpose are all mistakes in the request,
// not in the chosen item.
inline constexpr ApiError autofill_identifier_invalid{"invalid_autofill_request",
                                                      "A credential-provider service identifier is invalid"};
// A reveal has to name one secret. Of the AutofillPurpose values, Password and OneTimeCode fit
// this message, while Any does not, since it leaves open which of the two to hand out.
inline constexpr ApiError autofill_reveal_purpose_invalid{
    "invalid_autofill_request", "A credential reveal must request a password or one-time code"};
inline constexpr ApiError unsupported_autofill_item{"unsupported_autofill_item",
                                                    "Only login items can satisfy a credential-provider request"};
// The item exists and is a login, but none of its addresses fits the service that asks. A match
// over the wrong transport is a different refusal, autofill_downgrade_blocked.
inline constexpr ApiError autofill_match_required{"autofill_match_required",
                                                  "The selected credential does not match the requesting service"};
// Protects a credential stored for HTTPS from being sent over plain HTTP, even though the host
// matches. AutofillTransport has the value DowngradeBlocked for this same case.
inline constexpr ApiError autofill_downgrade_blocked{"autofill_downgrade_blocked",
                                                     "Tolvane will not release an HTTPS credential to an HTTP request"};
inline constexpr ApiError credential_unavailable{"credential_unavailable", "The selected item has no password"};
// --- item access, create and update, history, listing, favourites and trash
inline constexpr ApiError invalid_item{"invalid_item", "The vault item is invalid"};
inline constexpr ApiError item_not_found{"item_not_found", "The vault item was not found"};
// Same code as item_not_found. The message says "A vault item" because it speaks of one among
// several named items, where "the" item would be unclear.
inline constexpr ApiError listed_item_not_found{"item_not_found", "A vault item was not found"};
// The four trash errors share the code "item_in_trash" and the same remedy, restoring the item.
// They differ only in the action the message names, so a client can offer the restore on the code
// alone.
inline constexpr ApiError item_in_trash{"item_in_trash", "Restore the vault item before editing it"};
inline constexpr ApiError item_in_trash_mark_used{"item_in_trash", "Restore the vault item before marking it used"};
inline constexpr ApiError item_in_trash_add_attachment{"item_in_trash",
                                                       "Restore the vault item before adding an attachment"};
inline constexpr ApiError item_in_trash_remove_attachment{"item_in_trash",
                                                          "Restore the vault item before removing an attachment"};
inline constexpr ApiError invalid_item_ids{"invalid_input", "The item ID list is invalid"};
// Some item fields are managed by the native side, and a request that supplies one is refused, so
// the caller learns that its value was not taken.
inline constexpr ApiError reserved_item_field{"reserved_item_field", "A native-managed item field was supplied"};
// Attachments have their own operation and cannot be changed through a plain item edit; the code
// tells the client to switch operations instead of correcting its data.
inline constexpr ApiError attachment_operation_required{"attachment_operation_required",
                                                        "Encrypted attachments require the attachment operation"};
inline constexpr ApiError version_not_found{"version_not_found", "The item history version was not found"};
inline constexpr ApiError invalid_list_scope{"invalid_input", "The item list scope is invalid"};

// --- folders and the recovery policy
inline constexpr ApiError invalid_organization{"invalid_organization", "The organization data is invalid"};
inline constexpr ApiError folder_not_found{"folder_not_found", "The folder was not found"};
// Covers an unusable parent. A parent that is valid in itself but lies below the folder being
// moved belongs to folder_cycle: with B inside A, moving A into B would make each the ancestor of
// the other.
inline constexpr ApiError invalid_folder_parent{"invalid_folder_parent", "The parent folder is invalid"};
inline constexpr ApiError folder_cycle{"folder_cycle", "The folder hierarchy would contain a cycle"};
// A folder with child folders is not deleted along with them; the caller has to move or delete the
// children first, so nested folders are emptied from the innermost outwards.
inline constexpr ApiError folder_has_children{"folder_has_children", "Move or delete child folders first"};
// A new error has to be declared above kCatalogue, because the array's initialiser names the
// constants and a name must be declared before it is used.
inline constexpr ApiError invalid_recovery_policy{"invalid_recovery_policy", "The recovery policy is invalid"};

// --- every error above, once: the list a reader of the catalogue as a whole
// (the operations reference's check of its error tables) looks codes and
// messages up in. A new error joins it too; the reference's self-test fails
// while one is missing.
inline constexpr ApiError kCatalogue[] = {invalid_request,
                                          invalid_request_id,
                                          unsupported_protocol,
                                          unsupported_operation,
                                          invalid_payload,
                                          bridge_failed,
                                          stale_session,
                                          session_limit,
                                          revision_limit,
                                          stale_save,
                                          unsaved_changes,
                                          vault_not_serialized,
                                          wrong_credentials,
                                          corrupt_or_tampered_vault,
                                          unsupported_vault_format,
                                          invalid_data,
                                          invalid_keyfile,
                                          invalid_vault_json,
                                          migration_required,
                                          sync_migration_required,
                                          device_unlock_migration_required,
                                          device_unlock_save_required,
                                          user_verification_required,
                                          sync_review_failed,
                                          enrollment_review_failed,
                                          previews_need_authorization,
                                          invalid_attachment_payload,
                                          invalid_attachment,
                                          attachment_metadata_failed,
                                          settings_not_object,
                                          invalid_settings,
                                          stale_tag_undo,
                                          tag_undo_unavailable,
                                          tag_not_found,
                                          tag_exists,
                                          passkey_registration_unchanged,
                                          passkey_backup_save_required,
                                          invalid_passkey_request,
                                          passkey_not_found,
                                          passkey_match_required,
                                          passkey_credential_excluded,
                                          passkey_assertion_not_encoded,
                                          import_credentials_too_large,
                                          import_source_too_large,
                                          import_keyfile_too_large,
                                          invalid_import,
                                          invalid_import_keyfile,
                                          invalid_import_options,
                                          import_session_locked,
                                          import_session_changed,
                                          import_database_too_large,
                                          corrupt_import,
                                          unsupported_import_version,
                                          missing_import_credentials,
                                          import_collection_too_large,
                                          no_importable_entries,
                                          no_importable_items,
                                          import_not_writable,
                                          import_quota,
                                          csv_content_too_large,
                                          csv_field_too_long,
                                          csv_row_too_wide,
                                          csv_too_many_fields,
                                          csv_too_many_rows,
                                          csv_unbalanced_quotes,
                                          csv_unknown_header,
                                          csv_duplicate_header,
                                          csv_missing_header,
                                          totp_uri_too_long,
                                          totp_uri_invalid,
                                          totp_uri_not_totp,
                                          totp_uri_no_secret,
                                          totp_algorithm_unsupported,
                                          totp_digits_unsupported,
                                          totp_period_unsupported,
                                          totp_secret_too_long,
                                          totp_secret_invalid,
                                          bitwarden_encrypted,
                                          bitwarden_too_many,
                                          wrong_import_credentials,
                                          missing_import_keyfile,
                                          keepass_expanded_too_large,
                                          import_kdf_too_expensive,
                                          keepass_group_limit,
                                          keepass_entry_limit,
                                          keepass_version_limit,
                                          keepass_folder_limit,
                                          keepass_history_limit,
                                          keepass_custom_field_limit,
                                          keepass_text_too_long,
                                          keepass_text_total,
                                          keepass_attachment_too_large,
                                          keepass_attachments_total,
                                          totp_not_found,
                                          invalid_totp_config,
                                          invalid_totp_secret,
                                          invalid_totp_algorithm,
                                          invalid_generator_options,
                                          invalid_security_options,
                                          autofill_too_many_identifiers,
                                          autofill_identifier_invalid,
                                          autofill_reveal_purpose_invalid,
                                          unsupported_autofill_item,
                                          autofill_match_required,
                                          autofill_downgrade_blocked,
                                          credential_unavailable,
                                          invalid_item,
                                          item_not_found,
                                          listed_item_not_found,
                                          item_in_trash,
                                          item_in_trash_mark_used,
                                          item_in_trash_add_attachment,
                                          item_in_trash_remove_attachment,
                                          invalid_item_ids,
                                          reserved_item_field,
                                          attachment_operation_required,
                                          version_not_found,
                                          invalid_list_scope,
                                          invalid_organization,
                                          folder_not_found,
                                          invalid_folder_parent,
                                          folder_cycle,
                                          folder_has_children,
                                          invalid_recovery_policy};

}  // namespace tolvane::api_errors
