/*
 * Gives each decoded request payload its own plain struct and gathers the payload structs in the
 * variant PayloadRecord. The structs hold data and defaults only; the presence rule and secrecy of
 * each member stand in the matching Schema entry, so a member added, renamed or moved here needs
 * the same change there. An initialiser acts as a fallback only where the schema marks the member
 * Defaulted; on a Required member it merely gives the object a definite value before decoding. Two
 * structs may have the same members and still be separate types, because the variant tells
 * operations apart by type.
 */
#pragma once
// The typed payload records of the operations.
//
// Every text is a SecureString moved out of the request's JsonValue, so no text
// of a payload is ever copied into memory that is released unwiped. Members
// hold their defaults from the initialisers below; a decoded record always
// holds a value in every member that is not std::optional. The member names
// are the JSON member names; the member order is the order of the array form.
// How each record is read is described once, in payload_schema.hpp.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "authenticators/generator_options.hpp"
#include "core/document/vault_plaintext.hpp"
#include "items/recovery_policy_record.hpp"
#include "platform/payloads/payload_enums.hpp"
#include "support/json/json_value.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::platform {

using TextList = std::vector<SecureString>;

// A map from text to V, read from a JSON object: one entry per member name, in
// ascending byte order of the names.
template <class V>
struct TextMap {
  // Must be sorted by name in ascending byte order with no name repeated, since find searches it
  // by halving. The vector is public and nothing here sorts it, so whatever fills it has to keep
  // that order.
  std::vector<std::pair<SecureString, V>> entries;

  // Returns a pointer into entries, or null when the name is absent, so a stored zero or empty
  // text can be told from a missing entry. The pointer stays valid only until entries is changed
  // or destroyed.
  const V* find(std::string_view key) const noexcept {
    // Finds the first entry whose name is not less than key. With the names "a" and "c", the key
    // "b" lands on "c" and the key "d" lands on the end. The string_view comparison treats bytes
    // as unsigned, so names beyond ASCII must be sorted the same way.
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const auto& entry, std::string_view k) { return entry.first.view() < k; });
    // The end test has to come first, as the end iterator must not be dereferenced. The equality
    // test then rejects a neighbour: for "b" above, the entry "c" is found, differs, and the
    // result is null.
    return it != entries.end() && it->first.view() == key ? &it->second : nullptr;
  }
  std::size_t size() const noexcept { return entries.size(); }
  bool empty() const noexcept { return entries.empty(); }
};

// ---- system, vault, session and settings ----

struct EmptyPayload {};

struct InspectPayload {
  SecureString encryptedVault;
};

// Carries no session handle. The document arrives already typed as plaintext, while the password
// and the optional keyfile are the members that the schema marks Secret.
struct VaultCreatePayload {
  core::TolvaneVaultPlaintext plaintext;
  SecureString password;
  std::optional<SecureString> keyfileBase64;
};

struct UnlockPayload {
  SecureString encryptedVault;
  SecureString password;
  std::optional<SecureString> keyfileBase64;
  // A request that leaves this out gets reject, so prepareV3 has to be asked for by name.
  LegacyMigration legacyMigration = LegacyMigration::reject;
  bool unpersisted = false;
};

struct SessionPayload {
  SecureString sessionHandle;
};

// Has the same member as SessionPayload but stays its own type: std::get and
// std::holds_alternative by type need each alternative to occur once in PayloadRecord.
struct DeviceUnlockEnrollPayload {
  SecureString sessionHandle;
};

struct LockPayload {
  SecureString sessionHandle;
  // Defaulted in the schema, so discarding happens only on a request that says true; leaving the
  // member out means false.
  bool discardChanges = false;
};

struct ConfirmPersistedPayload {
  SecureString sessionHandle;
  SecureString saveToken;
};

// In the array form the positions are sessionHandle 0, currentPassword 1, currentKeyfileBase64 2,
// newPassword 3 and newKeyfileBase64 4. The current and new credentials have the same types, so
// swapping two of them would still compile and would change which one a position means.
struct RewrapCredentialsPayload {
  SecureString sessionHandle;
  SecureString currentPassword;
  std::optional<SecureString> currentKeyfileBase64;
  SecureString newPassword;
  std::optional<SecureString> newKeyfileBase64;
};

struct SettingsUpdatePayload {
  SecureString sessionHandle;
  // Kept as raw JSON: this record fixes no shape for it, so the code that uses it has to check its
  // contents.
  JsonValue settings;
};

// ---- devices and sync ----

struct DeviceUnlockPayload {
  SecureString encryptedVault;
  // Marked Secret in the schema, unlike enrollmentCode in the review payload below.
  SecureString enrollmentBase64;
  bool unpersisted = false;
};

struct DeviceEnrollmentReviewPayload {
  SecureString sessionHandle;
  SecureString enrollmentCode;
};

struct DeviceRevokePayload {
  SecureString sessionHandle;
  SecureString deviceId;
};

struct SyncReviewPayload {
  SecureString sessionHandle;
  SecureString encryptedRemote;
};

// The caller's choices for the conflicts that sync.review reported.
struct SyncResolutionV3 {
  // Defaulted, so a resolution without choices decodes to an empty map and find then returns null
  // for every name.
  TextMap<SecureString> recordChoices;
  std::optional<SecureString> credentialWrapChoice;
};

struct SyncResolvePayload {
  SecureString sessionHandle;
  SecureString encryptedRemote;
  SyncResolutionV3 resolution;
};

// ---- generator, security, import and recovery ----

// The generator's own record.
using authenticators::GeneratorOptions;

struct GeneratorPayload {
  GeneratorOptions options;
  // Required although the enumeration has a single variant: the request has to write "userVisible"
  // itself, and the initialiser does not stand in for it. The same holds for the other
  // non-optional reveal members below.
  RevealAuthorization reveal = RevealAuthorization::userVisible;
};

struct SecurityAnalyzePayload {
  SecureString sessionHandle;
  // Maps a text to an unsigned 64-bit number. An entry holding 0 is still an entry, so test the
  // pointer from find before reading the number.
  TextMap<std::uint64_t> compromisedPasswords;
  // Signed, unlike the unsigned atUnixSeconds of the code payloads below. Empty means that the
  // request gave no time, which is not the same as 0.
  std::optional<std::int64_t> nowUnixMs;
  std::optional<std::uint32_t> staleThresholdDays;
  std::optional<std::uint32_t> expiringSoonDays;
  RevealAuthorization reveal = RevealAuthorization::userVisible;
};

struct SecurityPasswordReusePayload {
  SecureString sessionHandle;
  SecureString password;
  std::optional<SecureString> currentItemId;
  RevealAuthorization reveal = RevealAuthorization::userVisible;
};

struct ImportApplyPayload {
  SecureString sessionHandle;
  // Required, so googleCsv is never assumed for a request that names no format. Its text in JSON
  // is "google-csv", not the enumerator's spelling.
  ImportFormat format = ImportFormat::googleCsv;
  SecureString sourceBase64;
  std::optional<SecureString> password;
  std::optional<SecureString> keyfileBase64;
  // Has three states: absent, false and true. Reading it with value_or merges the first with one
  // of the others.
  std::optional<bool> keepFolderStructure;
  RevealAuthorization reveal = RevealAuthorization::userVisible;
};

// The recovery services' own record; all five members are required.
using items::RecoveryPolicy;

struct RecoveryUpdatePayload {
  SecureString sessionHandle;
  RecoveryPolicy policy;
};

// ---- items and attachments ----

struct ItemListPayload {
  SecureString sessionHandle;
  // A free text and not an enumeration, so decoding does not limit it to known words; the code
  // that uses it must handle an unknown scope. It reads "active" when left out.
  SecureString scope{std::string_view("active")};
  bool includeCollectionPreviews = false;
  // Optional here, whereas the reveal payloads require it, so a listing can be asked for without
  // any reveal authorization. Test for a value before using it.
  std::optional<RevealAuthorization> reveal;
  std::optional<SecureString> searchQuery;
};

struct ItemRevealPayload {
  SecureString sessionHandle;
  SecureString itemId;
  RevealAuthorization reveal = RevealAuthorization::userVisible;
};

struct ItemCreatePayload {
  SecureString sessionHandle;
  JsonValue item;
};

struct ItemUpdatePayload {
  SecureString sessionHandle;
  SecureString itemId;
  JsonValue item;
};

struct ItemIdsPayload {
  SecureString sessionHandle;
  // The vector keeps order and repeats and may be empty; the type itself promises neither distinct
  // nor existing ids.
  TextList itemIds;
};

struct FavoriteItemsPayload {
  SecureString sessionHandle;
  TextList itemIds;
  // Required, unlike flags such as discardChanges: a request that omits it is not taken to mean
  // false.
  bool favorite = false;
};

struct ItemVersionPayload {
  SecureString sessionHandle;
  SecureString itemId;
  SecureString versionId;
};

struct ItemIdPayload {
  SecureString sessionHandle;
  SecureString itemId;
};

struct AttachmentAddPayload {
  SecureString sessionHandle;
  SecureString itemId;
  SecureString name;
  // Defaulted without an initialiser, so an omitted type leaves a default-constructed text rather
  // than an empty optional.
  SecureString mimeType;
  SecureString bytesBase64;
};

struct AttachmentRevealPayload {
  SecureString sessionHandle;
  SecureString itemId;
  SecureString attachmentId;
  RevealAuthorization reveal = RevealAuthorization::userVisible;
};

struct AttachmentRemovePayload {
  SecureString sessionHandle;
  SecureString itemId;
  SecureString attachmentId;
};

// ---- one-time codes, folders and tags ----

struct TotpGeneratePayload {
  SecureString sessionHandle;
  SecureString itemId;
  std::optional<SecureString> totpId;
  std::optional<std::uint64_t> atUnixSeconds;
  RevealAuthorization reveal = RevealAuthorization::userVisible;
};

// Works without a session or item id, because the code's parameters come in the request itself as
// raw JSON.
struct RawTotpGeneratePayload {
  JsonValue totp;
  std::optional<std::uint64_t> atUnixSeconds;
  RevealAuthorization reveal = RevealAuthorization::userVisible;
};

struct FolderCreatePayload {
  SecureString sessionHandle;
  SecureString name;
  std::optional<SecureString> parentId;
  std::optional<SecureString> icon;
};

// An optional member has only two states, empty or holding a text, so parentId and icon cannot
// carry a third one such as "leave unchanged".
struct FolderUpdatePayload {
  SecureString sessionHandle;
  SecureString folderId;
  SecureString name;
  std::optional<SecureString> parentId;
  std::optional<SecureString> icon;
};

struct FolderDeletePayload {
  SecureString sessionHandle;
  SecureString folderId;
};

struct FolderMoveItemsPayload {
  SecureString sessionHandle;
  TextList itemIds;
  std::optional<SecureString> folderId;
};

struct TagPayload {
  SecureString sessionHandle;
  SecureString tag;
};

struct TagRenamePayload {
  SecureString sessionHandle;
  SecureString oldTag;
  SecureString newTag;
};

struct TagMergePayload {
  SecureString sessionHandle;
  TextList sourceTags;
  SecureString targetTag;
};

struct TagItemsPayload {
  SecureString sessionHandle;
  TextList itemIds;
  TextList tags;
};

struct TagRemoveItemsPayload {
  SecureString sessionHandle;
  TextList itemIds;
  SecureString tag;
};

struct TagMetadataPayload {
  SecureString sessionHandle;
  SecureString tag;
  std::optional<bool> deprecated;
  std::optional<SecureString> icon;
  // An absent list and a present but empty list are different values here, so test has_value
  // before testing empty.
  std::optional<TextList> aliases;
};

// ---- autofill and passkeys ----

// One requesting service.
struct ServiceIdentifier {
  ServiceIdentifierKind kind = ServiceIdentifierKind::domain;
  SecureString identifier;
};

struct AutofillQueryPayload {
  SecureString sessionHandle;
  std::vector<ServiceIdentifier> serviceIdentifiers;
  AutofillPurpose purpose = AutofillPurpose::any;
  bool allowUnmatched = false;
};

// Repeats the matching members of AutofillQueryPayload and adds the chosen item and the
// interaction, so a change to the matching rules usually concerns both records.
struct RevealPayload {
  SecureString sessionHandle;
  SecureString itemId;
  std::vector<ServiceIdentifier> serviceIdentifiers;
  AutofillPurpose purpose = AutofillPurpose::any;
  bool allowUnmatched = false;
  AutofillInteraction interaction = AutofillInteraction::systemCredentialPicker;
};

struct PasskeyQueryPayload {
  SecureString sessionHandle;
  SecureString rpId;
  // Defaulted, so an omitted list and an empty list both arrive as an empty vector and cannot be
  // told apart.
  TextList allowedCredentialIds;
};

struct AssertPayload {
  SecureString sessionHandle;
  SecureString itemId;
  SecureString passkeyId;
  SecureString rpId;
  TextList allowedCredentialIds;
  SecureString clientDataHash;
  ProviderAuthorization authorization = ProviderAuthorization::systemCredentialProviderForeground;
};

struct PasskeyCreatePayload {
  SecureString sessionHandle;
  SecureString rpId;
  SecureString username;
  SecureString userDisplayName;
  SecureString userHandle;
  // Signed, so it can hold COSE algorithm identifiers, many of which are negative, such as -7 for
  // ES256.
  std::vector<std::int64_t> supportedAlgorithms;
  TextList excludedCredentialIds;
  SecureString clientDataHash;
  ProviderAuthorization authorization = ProviderAuthorization::systemCredentialProviderForeground;
};

struct SetStatePayload {
  SecureString sessionHandle;
  SecureString itemId;
  SecureString passkeyId;
  // Required, so active is not a fallback: the request must write "active" or "hidden".
  LifecycleState state = LifecycleState::active;
};

struct DeletePayload {
  SecureString sessionHandle;
  SecureString itemId;
  SecureString passkeyId;
};

struct SignalUnknownPayload {
  SecureString sessionHandle;
  SecureString rpId;
  SecureString credentialId;
};

struct SignalAcceptedPayload {
  SecureString sessionHandle;
  SecureString rpId;
  SecureString userHandle;
  // Required, unlike allowedCredentialIds: leaving it out is not read as an empty list of accepted
  // credentials.
  TextList acceptedCredentialIds;
};

struct SignalUserDetailsPayload {
  SecureString sessionHandle;
  SecureString rpId;
  SecureString userHandle;
  SecureString username;
  // Optional here but required in PasskeyCreatePayload, so an update can carry a username alone.
  std::optional<SecureString> userDisplayName;
};

struct ConfirmBackupPayload {
  SecureString sessionHandle;
  // Required; the kind of evidence is not assumed to be encryptedBackup when the request omits it.
  BackupEvidenceKind kind = BackupEvidenceKind::encryptedBackup;
  SecureString backedUpGenerationSha256;
};

// The decoded payload of an operation: std::monostate for the two operations
// that never read theirs, otherwise the operation's record. The nested records
// (ServiceIdentifier, GeneratorOptions, RecoveryPolicy, SyncResolutionV3) are
// never a payload by themselves and live inside their payload records.
using PayloadRecord = std::variant<  //
    std::monostate, EmptyPayload, InspectPayload, VaultCreatePayload, UnlockPayload, SessionPayload,
    DeviceUnlockEnrollPayload, LockPayload, ConfirmPersistedPayload, RewrapCredentialsPayload, SettingsUpdatePayload,
    DeviceUnlockPayload, DeviceEnrollmentReviewPayload, DeviceRevokePayload, SyncReviewPayload, SyncResolvePayload,
    GeneratorPayload, SecurityAnalyzePayload, SecurityPasswordReusePayload, ImportApplyPayload, RecoveryUpdatePayload,
    ItemListPayload, ItemRevealPayload, ItemCreatePayload, ItemUpdatePayload, ItemIdsPayload, FavoriteItemsPayload,
    ItemVersionPayload, ItemIdPayload, AttachmentAddPayload, AttachmentRevealPayload, AttachmentRemovePayload,
    TotpGeneratePayload, RawTotpGeneratePayload, FolderCreatePayload, FolderUpdatePayload, FolderDeletePayload,
    FolderMoveItemsPayload, TagPayload, TagRenamePayload, TagMergePayload, TagItemsPayload, TagRemoveItemsPayload,
    TagMetadataPayload, AutofillQueryPayload, RevealPayload, PasskeyQueryPayload, AssertPayload, PasskeyCreatePayload,
    SetStatePayload, DeletePayload, SignalUnknownPayload, SignalAcceptedPayload, SignalUserDetailsPayload,
    ConfirmBackupPayload>;

}  // namespace tolvane::platform
