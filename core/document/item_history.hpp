#pragma once
// An item's history: the words that say why an entry was recorded, the entry
// recording an item as it stands, and the refiling of an item into another
// folder (or none) with such an entry. The item services and the sync merge
// both record history through these, so an entry reads the same whoever
// wrote it.

#include <array>
#include <string_view>

#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/random_source.hpp"
#include "support/result.hpp"

namespace tolvane::history_reason {

inline constexpr std::string_view kUpdated = "updated";
inline constexpr std::string_view kVersionRestored = "version-restored";
inline constexpr std::string_view kFavoriteChanged = "favorite-changed";
inline constexpr std::string_view kDeleted = "deleted";
inline constexpr std::string_view kRestored = "restored";
inline constexpr std::string_view kMoved = "moved";
inline constexpr std::string_view kFolderRemoved = "folder-removed";
inline constexpr std::string_view kTagsChanged = "tags-changed";

// Every word a history entry may hold.
inline constexpr std::array<std::string_view, 8> kAll = {kUpdated,  kVersionRestored, kFavoriteChanged, kDeleted,
                                                         kRestored, kMoved,           kFolderRemoved,   kTagsChanged};

}  // namespace tolvane::history_reason

namespace tolvane::core {

// Takes the item's `history` out of it, extended by the entry recording the
// item's present state: a new `id` drawn from `random`, `capturedAt`,
// `reason`, and a copy of every member of the item but `history` and
// `passkeys`. That is the history of the item's next version. A failed draw is
// RandomFailure; a `history` that is present but not a list is CorruptVault;
// either way the item is left as it was.
Result<JsonArray, CoreError> extend_item_history(JsonObject& item, std::string_view reason,
                                                 std::string_view captured_at, RandomSource& random);

// Files the item in `folder_id` (a folder's id, or null for none): its history
// extended under `reason` first, then `folderId` and `updatedAt` written.
// Fails as extend_item_history does, leaving the item as it was.
Status<CoreError> refile_item(JsonObject& item, JsonValue folder_id, std::string_view reason,
                              std::string_view timestamp, RandomSource& random);

}  // namespace tolvane::core
