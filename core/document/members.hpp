/*
 * Spells the JSON member names under which the vault document's data is stored and looked up. The
 * constants are views of string literals, so they can be kept and passed on without an owner;
 * SecureString(member::kId) makes the owned copy a new member needs. The typed readers turn an
 * absent member into nullptr, so respelling a constant makes values already stored read as absent
 * rather than raise an error. Writers such as refile_item and readers such as ItemView agree only
 * through the shared constant.
 */
#pragma once
// The member names of the vault document, spelled once: the document itself,
// items and the entries of their lists, the typed sections, folders and the
// settings. Validation, the item services and the security analysis all name
// members through these constants (read through core/document/document_view.hpp).
//
// One constant per name: a name used by several records ("id", "createdAt")
// is one constant.

#include <string_view>

namespace tolvane::member {

// The document.
inline constexpr std::string_view kVersion = "version";  // also a software licence's version
// DocumentChanges tracks the entries of items and folders by id; a change in the settings is seen
// by same_outside_entities instead and names no entity.
inline constexpr std::string_view kItems = "items";
inline constexpr std::string_view kFolders = "folders";
inline constexpr std::string_view kSettings = "settings";

// Items.
inline constexpr std::string_view kId = "id";
inline constexpr std::string_view kName = "name";
// ItemView::is_login takes a missing or non-text type for a login; a text has to equal "login"
// byte for byte.
inline constexpr std::string_view kType = "type";
inline constexpr std::string_view kUsername = "username";
inline constexpr std::string_view kPassword = "password";
inline constexpr std::string_view kNotes = "notes";
inline constexpr std::string_view kUrl = "url";
inline constexpr std::string_view kUrls = "urls";
inline constexpr std::string_view kMatchSubdomains = "matchSubdomains";
// ItemView::totp hands this member back whatever its JSON type, while totps reads as absent unless
// it is an array, so the two need different handling.
inline constexpr std::string_view kTotp = "totp";
inline constexpr std::string_view kTotps = "totps";
inline constexpr std::string_view kTags = "tags";
inline constexpr std::string_view kFavorite = "favorite";
// Null, an absent member and a number all come out of ItemView::folder_id as nullptr. refile_item
// given null stores that null and does not erase the member.
inline constexpr std::string_view kFolderId = "folderId";
inline constexpr std::string_view kRelatedItemIds = "relatedItemIds";
inline constexpr std::string_view kCreatedAt = "createdAt";
inline constexpr std::string_view kUpdatedAt = "updatedAt";
// Presence alone puts an item in the trash for ItemView::in_trash: a deletedAt holding null still
// counts, so the member has to be erased, not nulled, to take the item out.
inline constexpr std::string_view kDeletedAt = "deletedAt";
inline constexpr std::string_view kPurgeAfter = "purgeAfter";
inline constexpr std::string_view kLastUsedAt = "lastUsedAt";
inline constexpr std::string_view kExpiresAt = "expiresAt";
inline constexpr std::string_view kReminderAt = "reminderAt";
// extend_item_history starts a new list when this is absent, but refuses a present value that is
// not an array, null included, as corrupt.
inline constexpr std::string_view kHistory = "history";
inline constexpr std::string_view kPasskeys = "passkeys";
// History snapshots leave out only history and passkeys, so this list is copied whole into each
// new entry.
inline constexpr std::string_view kPasswordHistory = "passwordHistory";
inline constexpr std::string_view kAttachments = "attachments";
inline constexpr std::string_view kCustomFields = "customFields";

// Stored addresses (`urls` entries).
inline constexpr std::string_view kMatchMode = "matchMode";
inline constexpr std::string_view kAdvancedMatchType = "advancedMatchType";
inline constexpr std::string_view kAdvancedPattern = "advancedPattern";

// Custom fields, attachments.
inline constexpr std::string_view kLabel = "label";
inline constexpr std::string_view kValue = "value";
inline constexpr std::string_view kAutofillName = "autofillName";
inline constexpr std::string_view kMimeType = "mimeType";
inline constexpr std::string_view kSize = "size";

// One-time-code configurations (`totp`, `totps` entries).
inline constexpr std::string_view kSecret = "secret";
inline constexpr std::string_view kIssuer = "issuer";
inline constexpr std::string_view kAccountName = "accountName";
inline constexpr std::string_view kAlgorithm = "algorithm";
// The typed readers do not convert: digits stored as the integer 6 is nullptr through doc::text,
// and stored as the text "6" it is nullptr through doc::count.
inline constexpr std::string_view kDigits = "digits";
inline constexpr std::string_view kPeriod = "period";

// History and password-history entries.
inline constexpr std::string_view kCapturedAt = "capturedAt";
inline constexpr std::string_view kReason = "reason";
// The item as it stood, without its own history, so entries do not nest. The id inside it is the
// item's, while the id beside it was drawn for the entry.
inline constexpr std::string_view kItem = "item";
inline constexpr std::string_view kChangedAt = "changedAt";

// The typed sections of an item, and the section members code reads.
inline constexpr std::string_view kPaymentCard = "paymentCard";
inline constexpr std::string_view kIdentity = "identity";
inline constexpr std::string_view kSoftwareLicense = "softwareLicense";
inline constexpr std::string_view kApiCredential = "apiCredential";
inline constexpr std::string_view kSshKey = "sshKey";
inline constexpr std::string_view kWifi = "wifi";
inline constexpr std::string_view kData = "data";

// From here to licenseKey the names belong inside a section object, one level below the item, so
// the section has to be found first.
inline constexpr std::string_view kSsid = "ssid";
inline constexpr std::string_view kSecurity = "security";
inline constexpr std::string_view kHidden = "hidden";
inline constexpr std::string_view kHostname = "hostname";
inline constexpr std::string_view kPort = "port";
inline constexpr std::string_view kFingerprint = "fingerprint";
inline constexpr std::string_view kPrivateKey = "privateKey";
inline constexpr std::string_view kTitle = "title";
inline constexpr std::string_view kFirstName = "firstName";
inline constexpr std::string_view kMiddleName = "middleName";
inline constexpr std::string_view kLastName = "lastName";
inline constexpr std::string_view kCompany = "company";
inline constexpr std::string_view kEmail = "email";
inline constexpr std::string_view kPhone = "phone";
inline constexpr std::string_view kCity = "city";
inline constexpr std::string_view kState = "state";
inline constexpr std::string_view kCountry = "country";
inline constexpr std::string_view kCardholderName = "cardholderName";
inline constexpr std::string_view kBrand = "brand";
inline constexpr std::string_view kNumber = "number";
inline constexpr std::string_view kExpiryMonth = "expiryMonth";
inline constexpr std::string_view kExpiryYear = "expiryYear";
inline constexpr std::string_view kService = "service";
inline constexpr std::string_view kEnvironment = "environment";
inline constexpr std::string_view kEndpoint = "endpoint";
inline constexpr std::string_view kApiKey = "apiKey";
inline constexpr std::string_view kProduct = "product";
inline constexpr std::string_view kLicensedTo = "licensedTo";
inline constexpr std::string_view kLicenseKey = "licenseKey";

// Stored passkeys (`passkeys` entries, core/document/vault_passkey.hpp).
inline constexpr std::string_view kCredentialId = "credentialId";
inline constexpr std::string_view kRpId = "rpId";
inline constexpr std::string_view kUserDisplayName = "userDisplayName";
inline constexpr std::string_view kUserHandle = "userHandle";
inline constexpr std::string_view kBackupEligible = "backupEligible";
inline constexpr std::string_view kBackupState = "backupState";
inline constexpr std::string_view kSignCount = "signCount";

// Folders.
inline constexpr std::string_view kParentId = "parentId";
// FolderView reads neither parentId nor icon, yet both take part in deep equality, so a changed
// icon alone makes DocumentChanges name the folder.
inline constexpr std::string_view kIcon = "icon";

// Settings.
inline constexpr std::string_view kRecovery = "recovery";
inline constexpr std::string_view kTrashRetentionDays = "trashRetentionDays";
inline constexpr std::string_view kAutomaticSnapshotIntervalHours = "automaticSnapshotIntervalHours";
inline constexpr std::string_view kAutomaticSnapshotRetentionDays = "automaticSnapshotRetentionDays";
inline constexpr std::string_view kMaxAutomaticSnapshots = "maxAutomaticSnapshots";
inline constexpr std::string_view kRestoreVerificationIntervalDays = "restoreVerificationIntervalDays";
inline constexpr std::string_view kExtensionPairingKey = "extensionPairingKey";
inline constexpr std::string_view kExtensionPairings = "extensionPairings";
inline constexpr std::string_view kKey = "key";
inline constexpr std::string_view kBrowser = "browser";
inline constexpr std::string_view kProtocolVersion = "protocolVersion";
inline constexpr std::string_view kAutofill = "autofill";
inline constexpr std::string_view kExcludedHosts = "excludedHosts";
// Kept in the settings, apart from the tags member of an item: changing this list makes the
// document differ without marking an item as changed.
inline constexpr std::string_view kKnownTags = "knownTags";
inline constexpr std::string_view kTagMetadata = "tagMetadata";

}  // namespace tolvane::member
