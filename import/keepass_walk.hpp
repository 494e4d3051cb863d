#pragma once
// An opened KeePass database turned into vault items, folders and attachment
// payloads: the walk over its groups and entries, the folders that mirror its
// groups, and the counting and cleaning of every text taken from it.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "import/import_batch.hpp"
#include "import/uuid_pool.hpp"
#include "keepass/db/database.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::imports {

inline constexpr std::uint64_t kMaxKeePassGroups = 100'000;
inline constexpr std::uint64_t kMaxKeePassDepth = 127;
inline constexpr std::uint64_t kMaxKeePassEntries = 100'000;
inline constexpr std::size_t kMaxKeePassHistory = 10'000;
inline constexpr std::size_t kMaxKeePassCustomFields = 10'000;
inline constexpr std::size_t kMaxKeePassFolders = 100'000;
inline constexpr std::uint64_t kMaxKeePassTextUnits = 1'048'576;
inline constexpr std::uint64_t kMaxKeePassTotalTextUnits = 52'428'800;
inline constexpr std::uint64_t kMaxKeePassAttachmentBytes = 26'214'400;
inline constexpr std::uint64_t kMaxKeePassTotalAttachmentBytes = 67'108'864;

// Orders the folder paths by their bytes.
struct SecureStringLess {
  using is_transparent = void;
  bool operator()(const SecureString& a, const SecureString& b) const noexcept { return a.view() < b.view(); }
  bool operator()(const SecureString& a, std::string_view b) const noexcept { return a.view() < b; }
  bool operator()(std::string_view a, const SecureString& b) const noexcept { return a < b.view(); }
};

// The state of one KeePass import. Every counter saturates instead of
// wrapping; every text taken from the database is counted before cleaning.
struct KeePassImportContext {
  KeePassImportContext(std::string_view time, bool keep_folders, RandomSource& random)
      : import_time(time), keep_folder_structure(keep_folders), ids(random) {}

  SecureString import_time;
  SecureString root_folder_id;
  JsonArray items;
  JsonArray folders;  // the root import folder first
  std::vector<ImportAttachment> attachments;
  // A group-name path (the cleaned names joined by NUL, which cleaning never
  // leaves in a name) to the identifier of its folder.
  std::map<SecureString, SecureString, SecureStringLess> folder_paths;
  std::uint64_t text_units = 0;
  std::uint64_t attachment_bytes = 0;
  std::uint64_t entry_count = 0;
  std::uint64_t group_count = 0;
  bool keep_folder_structure = true;
  UuidPool ids;
};

// The root import folder, "Imported from KeePass (LABEL)": its identifier
// drawn, the folder first in the context's folders.
Status<ApiError> import_keepass_folders(KeePassImportContext& context);

// The folder of a group path (the cleaned names, outermost first): the root
// import folder when folders are not kept or the path is empty, else the
// path's own folder, made with those above it when first needed.
Result<SecureString, ApiError> resolve_keepass_folder(KeePassImportContext& context,
                                                      std::span<const SecureString> path);

// The "attachments" of one entry version, in name byte order, each with its
// bytes copied into the context's attachment payloads for `item_id`.
Result<JsonArray, ApiError> map_keepass_attachments(KeePassImportContext& context, const keepass::KeePassEntry& entry,
                                                    const keepass::KeePassDatabase& db, std::string_view item_id,
                                                    std::string_view created_at);

// One text counted against the per-text and the total limit, its control
// characters (but tab, line feed and carriage return) dropped, and trimmed of
// White_Space.
Result<SecureString, ApiError> clean_keepass_text(KeePassImportContext& context, std::string_view text);

// One text counted as clean_keepass_text counts it, and copied as it is.
Result<SecureString, ApiError> copy_keepass_text(std::uint64_t& text_units, std::string_view text);

// The walk from one group: its own entries, then its child groups. The
// recycle bin (a group below the root whose identifier is `recycle_bin`) is
// passed over with everything below it.
Status<ApiError> import_keepass_entries(KeePassImportContext& context, keepass::GroupRef group,
                                        std::vector<SecureString>& path,
                                        const std::optional<keepass::GroupId>& recycle_bin, std::uint64_t depth);

// An opened database into the context: the collection limit, the root import
// folder, then the walk from the root group, passing over the recycle bin
// only when it is enabled and names an existing group below the root.
Status<ApiError> walk_keepass_database(const keepass::KeePassDatabase& db, KeePassImportContext& context);

// `a` + `b`, held at the largest value instead of wrapping.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace tolvane::imports
