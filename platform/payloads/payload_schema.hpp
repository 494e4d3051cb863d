/*
 * Specialises Schema for every payload and nested record, so that generic code can walk a record's
 * members without knowing its type. Each specialisation offers two constants: members, a tuple
 * pairing every member pointer with its name and rules, and fields, computed from that tuple. The
 * entries are compile-time data and hold no state. Reordering a list changes the meaning of
 * requests in array form, even when the struct is untouched. Nested records stand first so that
 * their specialisations exist before a holder's fields are computed. The two helper macros are
 * undefined at the end and do not reach files that include this one.
 */
#pragma once
// The description of every payload record: its members in order, each with
// its JSON name, presence and secrecy. The order is the array form's order.
// Nested records come before the records that hold them.

#include <tuple>

#include "platform/payloads/payload_engine.hpp"
#include "platform/payloads/payload_records.hpp"

namespace tolvane::platform::payloads {

// A member's JSON name is its C++ name.
#define TOLVANE_MEMBER(name, ...) member<&R::name, __VA_ARGS__>(#name)
// Builds one specialisation. The alias R is what TOLVANE_MEMBER points into, so that macro works
// only inside this one, and the using enum lines let the lists write Required or Secret
// unqualified. InspectPayload's entry becomes member<&InspectPayload::encryptedVault,
// Required>("encryptedVault"); a second rule, such as Secret, becomes the next template argument,
// and without it member's own default applies. A misspelt member fails to compile, but a struct
// member missing from the list does not, so extend both together. Renaming a C++ member also
// renames it in JSON. members must precede fields, whose initialiser reads it.
#define TOLVANE_RECORD(Record, ...)                       \
  template <>                                             \
  struct Schema<Record> {                                 \
    using R = Record;                                     \
    using enum Presence;                                  \
    using enum Secrecy;                                   \
    static constexpr std::tuple members{__VA_ARGS__};     \
    static constexpr auto fields = fields_of<R>(members); \
  };

// Written out by hand, as there is no member to list and so no need for the alias R or the
// enumerator names that the macro brings in. It offers the same two constants as the other
// specialisations, which lets generic code treat an empty payload like the rest. EmptyPayload is
// not the same as std::monostate in PayloadRecord: it is a payload that is described and has no
// members, while monostate stands for operations that do not read theirs and has no entry here.
template <>
struct Schema<EmptyPayload> {
  // The type is spelled out as the empty tuple, where the macro lets the compiler deduce the
  // element types from the listed members. Keep the name members, since code that reads a Schema
  // by name relies on each specialisation having it.
  static constexpr std::tuple<> members{};
  // Names EmptyPayload explicitly, because an empty tuple holds no member pointer from which the
  // record type could be told. It has to follow members: the initialiser of a static member can
  // use only what is declared above it in the class.
  static constexpr auto fields = fields_of<EmptyPayload>(members);
};

// ---- nested records ----

TOLVANE_RECORD(ServiceIdentifier,  //
               TOLVANE_MEMBER(kind, Required), TOLVANE_MEMBER(identifier, Required))

TOLVANE_RECORD(GeneratorOptions,  //
               TOLVANE_MEMBER(generatorType, Required), TOLVANE_MEMBER(length, Optional),
               TOLVANE_MEMBER(lowercase, Defaulted), TOLVANE_MEMBER(uppercase, Defaulted),
               TOLVANE_MEMBER(numbers, Defaulted), TOLVANE_MEMBER(symbols, Defaulted),
               TOLVANE_MEMBER(ambiguous, Defaulted), TOLVANE_MEMBER(dicewareWords, Optional),
               TOLVANE_MEMBER(dicewareSeparator, Optional))

TOLVANE_RECORD(RecoveryPolicy,  //
               TOLVANE_MEMBER(trashRetentionDays, Required), TOLVANE_MEMBER(automaticSnapshotIntervalHours, Required),
               TOLVANE_MEMBER(automaticSnapshotRetentionDays, Required),
               TOLVANE_MEMBER(maxAutomaticSnapshots, Required),
               TOLVANE_MEMBER(restoreVerificationIntervalDays, Required))

TOLVANE_RECORD(SyncResolutionV3,  //
               TOLVANE_MEMBER(recordChoices, Defaulted), TOLVANE_MEMBER(credentialWrapChoice, OptionalPositional))

// ---- system, vault, session and settings ----

TOLVANE_RECORD(InspectPayload, TOLVANE_MEMBER(encryptedVault, Required))

TOLVANE_RECORD(VaultCreatePayload,  //
               TOLVANE_MEMBER(plaintext, Required), TOLVANE_MEMBER(password, Required, Secret),
               TOLVANE_MEMBER(keyfileBase64, Optional, Secret))

TOLVANE_RECORD(UnlockPayload,  //
               TOLVANE_MEMBER(encryptedVault, Required), TOLVANE_MEMBER(password, Required, Secret),
               TOLVANE_MEMBER(keyfileBase64, Optional, Secret), TOLVANE_MEMBER(legacyMigration, Defaulted),
               TOLVANE_MEMBER(unpersisted, Defaulted))

TOLVANE_RECORD(SessionPayload, TOLVANE_MEMBER(sessionHandle, Required))

TOLVANE_RECORD(DeviceUnlockEnrollPayload, TOLVANE_MEMBER(sessionHandle, Required))

TOLVANE_RECORD(LockPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(discardChanges, Defaulted))

TOLVANE_RECORD(ConfirmPersistedPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(saveToken, Required))

TOLVANE_RECORD(RewrapCredentialsPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(currentPassword, Required, Secret),
               TOLVANE_MEMBER(currentKeyfileBase64, Optional, Secret), TOLVANE_MEMBER(newPassword, Required, Secret),
               TOLVANE_MEMBER(newKeyfileBase64, Optional, Secret))

TOLVANE_RECORD(SettingsUpdatePayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(settings, Required))

// ---- devices and sync ----

TOLVANE_RECORD(DeviceUnlockPayload,  //
               TOLVANE_MEMBER(encryptedVault, Required), TOLVANE_MEMBER(enrollmentBase64, Required, Secret),
               TOLVANE_MEMBER(unpersisted, Defaulted))

TOLVANE_RECORD(DeviceEnrollmentReviewPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(enrollmentCode, Required))

TOLVANE_RECORD(DeviceRevokePayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(deviceId, Required))

TOLVANE_RECORD(SyncReviewPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(encryptedRemote, Required))

TOLVANE_RECORD(SyncResolvePayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(encryptedRemote, Required),
               TOLVANE_MEMBER(resolution, Required))

// ---- generator, security, import and recovery ----

TOLVANE_RECORD(GeneratorPayload,  //
               TOLVANE_MEMBER(options, Required), TOLVANE_MEMBER(reveal, Required))

TOLVANE_RECORD(SecurityAnalyzePayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(compromisedPasswords, Defaulted),
               TOLVANE_MEMBER(nowUnixMs, Optional), TOLVANE_MEMBER(staleThresholdDays, Optional),
               TOLVANE_MEMBER(expiringSoonDays, Optional), TOLVANE_MEMBER(reveal, Required))

TOLVANE_RECORD(SecurityPasswordReusePayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(password, Required, Secret),
               TOLVANE_MEMBER(currentItemId, Optional), TOLVANE_MEMBER(reveal, Required))

TOLVANE_RECORD(ImportApplyPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(format, Required),
               TOLVANE_MEMBER(sourceBase64, Required, Secret), TOLVANE_MEMBER(password, Optional, Secret),
               TOLVANE_MEMBER(keyfileBase64, Optional, Secret), TOLVANE_MEMBER(keepFolderStructure, Optional),
               TOLVANE_MEMBER(reveal, Required))

TOLVANE_RECORD(RecoveryUpdatePayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(policy, Required))

// ---- items and attachments ----

TOLVANE_RECORD(ItemListPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(scope, Defaulted),
               TOLVANE_MEMBER(includeCollectionPreviews, Defaulted), TOLVANE_MEMBER(reveal, Optional),
               TOLVANE_MEMBER(searchQuery, Optional))

TOLVANE_RECORD(ItemRevealPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(itemId, Required),
               TOLVANE_MEMBER(reveal, Required))

TOLVANE_RECORD(ItemCreatePayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(item, Required))

TOLVANE_RECORD(ItemUpdatePayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(itemId, Required),
               TOLVANE_MEMBER(item, Required))

TOLVANE_RECORD(ItemIdsPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(itemIds, Required))

TOLVANE_RECORD(FavoriteItemsPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(itemIds, Required),
               TOLVANE_MEMBER(favorite, Required))

TOLVANE_RECORD(ItemVersionPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(itemId, Required),
               TOLVANE_MEMBER(versionId, Required))

TOLVANE_RECORD(ItemIdPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(itemId, Required))

TOLVANE_RECORD(AttachmentAddPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(itemId, Required),
               TOLVANE_MEMBER(name, Required), TOLVANE_MEMBER(mimeType, Defaulted),
               TOLVANE_MEMBER(bytesBase64, Required, Secret))

TOLVANE_RECORD(AttachmentRevealPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(itemId, Required),
               TOLVANE_MEMBER(attachmentId, Required), TOLVANE_MEMBER(reveal, Required))

TOLVANE_RECORD(AttachmentRemovePayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(itemId, Required),
               TOLVANE_MEMBER(attachmentId, Required))

// ---- one-time codes, folders and tags ----

TOLVANE_RECORD(TotpGeneratePayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(itemId, Required),
               TOLVANE_MEMBER(totpId, Optional), TOLVANE_MEMBER(atUnixSeconds, Optional),
               TOLVANE_MEMBER(reveal, Required))

TOLVANE_RECORD(RawTotpGeneratePayload,  //
               TOLVANE_MEMBER(totp, Required), TOLVANE_MEMBER(atUnixSeconds, Optional),
               TOLVANE_MEMBER(reveal, Required))

TOLVANE_RECORD(FolderCreatePayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(name, Required),
               TOLVANE_MEMBER(parentId, Optional), TOLVANE_MEMBER(icon, Optional))

TOLVANE_RECORD(FolderUpdatePayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(folderId, Required),
               TOLVANE_MEMBER(name, Required), TOLVANE_MEMBER(parentId, Optional), TOLVANE_MEMBER(icon, Optional))

TOLVANE_RECORD(FolderDeletePayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(folderId, Required))

TOLVANE_RECORD(FolderMoveItemsPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(itemIds, Required),
               TOLVANE_MEMBER(folderId, Optional))

TOLVANE_RECORD(TagPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(tag, Required))

TOLVANE_RECORD(TagRenamePayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(oldTag, Required),
               TOLVANE_MEMBER(newTag, Required))

TOLVANE_RECORD(TagMergePayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(sourceTags, Required),
               TOLVANE_MEMBER(targetTag, Required))

TOLVANE_RECORD(TagItemsPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(itemIds, Required),
               TOLVANE_MEMBER(tags, Required))

TOLVANE_RECORD(TagRemoveItemsPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(itemIds, Required),
               TOLVANE_MEMBER(tag, Required))

TOLVANE_RECORD(TagMetadataPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(tag, Required),
               TOLVANE_MEMBER(deprecated, Optional), TOLVANE_MEMBER(icon, Optional), TOLVANE_MEMBER(aliases, Optional))

// ---- autofill and passkeys ----

TOLVANE_RECORD(AutofillQueryPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(serviceIdentifiers, Required),
               TOLVANE_MEMBER(purpose, Required), TOLVANE_MEMBER(allowUnmatched, Defaulted))

TOLVANE_RECORD(RevealPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(itemId, Required),
               TOLVANE_MEMBER(serviceIdentifiers, Required), TOLVANE_MEMBER(purpose, Required),
               TOLVANE_MEMBER(allowUnmatched, Defaulted), TOLVANE_MEMBER(interaction, Required))

TOLVANE_RECORD(PasskeyQueryPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(rpId, Required),
               TOLVANE_MEMBER(allowedCredentialIds, Defaulted))

TOLVANE_RECORD(AssertPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(itemId, Required),
               TOLVANE_MEMBER(passkeyId, Required), TOLVANE_MEMBER(rpId, Required),
               TOLVANE_MEMBER(allowedCredentialIds, Defaulted), TOLVANE_MEMBER(clientDataHash, Required),
               TOLVANE_MEMBER(authorization, Required))

TOLVANE_RECORD(PasskeyCreatePayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(rpId, Required),
               TOLVANE_MEMBER(username, Required), TOLVANE_MEMBER(userDisplayName, Required),
               TOLVANE_MEMBER(userHandle, Required), TOLVANE_MEMBER(supportedAlgorithms, Required),
               TOLVANE_MEMBER(excludedCredentialIds, Defaulted), TOLVANE_MEMBER(clientDataHash, Required),
               TOLVANE_MEMBER(authorization, Required))

TOLVANE_RECORD(SetStatePayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(itemId, Required),
               TOLVANE_MEMBER(passkeyId, Required), TOLVANE_MEMBER(state, Required))

TOLVANE_RECORD(DeletePayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(itemId, Required),
               TOLVANE_MEMBER(passkeyId, Required))

TOLVANE_RECORD(SignalUnknownPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(rpId, Required),
               TOLVANE_MEMBER(credentialId, Required))

TOLVANE_RECORD(SignalAcceptedPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(rpId, Required),
               TOLVANE_MEMBER(userHandle, Required), TOLVANE_MEMBER(acceptedCredentialIds, Required))

TOLVANE_RECORD(SignalUserDetailsPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(rpId, Required),
               TOLVANE_MEMBER(userHandle, Required), TOLVANE_MEMBER(username, Required),
               TOLVANE_MEMBER(userDisplayName, Optional))

TOLVANE_RECORD(ConfirmBackupPayload,  //
               TOLVANE_MEMBER(sessionHandle, Required), TOLVANE_MEMBER(kind, Required),
               TOLVANE_MEMBER(backedUpGenerationSha256, Required))

#undef TOLVANE_RECORD
#undef TOLVANE_MEMBER

}  // namespace tolvane::platform::payloads
