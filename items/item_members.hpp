/*
 * Gives the JSON member names used by the item services one spelling each, as compile-time
 * constants that every including file shares. The values are part of the stored format: with a
 * changed text, the services would no longer find what existing documents hold under the old name.
 * Some names serve at more than one level, so the object they are looked up in decides what they
 * mean.
 */
#pragma once
// The member names of vault items, history entries and the settings that the
// item services read and write, spelled once.

#include <string_view>

namespace tolvane::items::member {

// Item members.
inline constexpr std::string_view kId = "id";
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kType = "type";
inline constexpr std::string_view kUsername = "username";
inline constexpr std::string_view kPassword = "password";
inline constexpr std::string_view kNotes = "notes";
// Used both on the item, for its single address, and inside each entry of `urls`.
inline constexpr std::string_view kUrl = "url";
inline constexpr std::string_view kUrls = "urls";
// A boolean on the item that normalizing derives from the `matchMode` of the first address.
inline constexpr std::string_view kMatchSubdomains = "matchSubdomains";
inline constexpr std::string_view kMatchMode = "matchMode";
// Holds a copy of the first entry of `totps` once an item is normalized.
inline constexpr std::string_view kTotp = "totp";
inline constexpr std::string_view kTotps = "totps";
inline constexpr std::string_view kSecret = "secret";
inline constexpr std::string_view kTags = "tags";
inline constexpr std::string_view kFavorite = "favorite";
inline constexpr std::string_view kFolderId = "folderId";
inline constexpr std::string_view kCreatedAt = "createdAt";
inline constexpr std::string_view kUpdatedAt = "updatedAt";
// Its presence makes the update refuse an item and the restore accept it.
inline constexpr std::string_view kDeletedAt = "deletedAt";
// Set together with `deletedAt` unless purging is off, and removed on restore.
inline constexpr std::string_view kPurgeAfter = "purgeAfter";
inline constexpr std::string_view kLastUsedAt = "lastUsedAt";
inline constexpr std::string_view kExpiresAt = "expiresAt";
inline constexpr std::string_view kReminderAt = "reminderAt";
inline constexpr std::string_view kHistory = "history";
inline constexpr std::string_view kPasskeys = "passkeys";
inline constexpr std::string_view kPasswordHistory = "passwordHistory";
inline constexpr std::string_view kAttachments = "attachments";
inline constexpr std::string_view kCustomFields = "customFields";
inline constexpr std::string_view kLabel = "label";
inline constexpr std::string_view kValue = "value";

// Typed sections of an item.
inline constexpr std::string_view kPaymentCard = "paymentCard";
inline constexpr std::string_view kIdentity = "identity";
inline constexpr std::string_view kSoftwareLicense = "softwareLicense";
inline constexpr std::string_view kApiCredential = "apiCredential";
inline constexpr std::string_view kSshKey = "sshKey";
inline constexpr std::string_view kWifi = "wifi";
inline constexpr std::string_view kData = "data";

// History and password-history entries.
inline constexpr std::string_view kCapturedAt = "capturedAt";
inline constexpr std::string_view kReason = "reason";
// Inside a history entry: the recorded state that restoring a version clones.
inline constexpr std::string_view kItem = "item";
inline constexpr std::string_view kChangedAt = "changedAt";

// Settings.
inline constexpr std::string_view kRecovery = "recovery";
inline constexpr std::string_view kTrashRetentionDays = "trashRetentionDays";
inline constexpr std::string_view kKnownTags = "knownTags";
inline constexpr std::string_view kTagMetadata = "tagMetadata";

}  // namespace tolvane::items::member
