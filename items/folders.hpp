#pragma once
// Folders: the tree the vault's items are filed in.

#include <optional>
#include <span>
#include <string_view>

#include "core/document/vault_plaintext.hpp"
#include "items/item_request.hpp"
#include "items/item_services.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::items {

// A new document and the folder written; the folder is null when
// folder.update found nothing to change.
struct FolderWrite {
  core::TolvaneVaultPlaintext document;
  JsonValue folder;
};

// An icon is acceptable when absent, or when it is not blank, holds at most
// 128 UTF-16 units as given and no control character anywhere.
bool check_folder_icon(std::optional<std::string_view> icon);

// The requested parent must name a folder other than `changed`, and its chain
// of ancestors may neither reach `changed` nor repeat (a loop already
// stored). Walked iteratively: chains of any length are fine.
Status<ApiError> check_folder_parent(const JsonArray& folders, std::optional<std::string_view> changed,
                                     std::optional<std::string_view> parent);

Result<FolderWrite, ApiError> handle_folder_create(const core::TolvaneVaultPlaintext& document, std::string_view name,
                                                   std::optional<std::string_view> parent_id,
                                                   std::optional<std::string_view> icon, const ServiceContext& context);
Result<FolderWrite, ApiError> handle_folder_update(const core::TolvaneVaultPlaintext& document,
                                                   std::string_view folder_id, std::string_view name,
                                                   std::optional<std::string_view> parent_id,
                                                   std::optional<std::string_view> icon, const ServiceContext& context);
// folder.delete: the folder removed and its items (trashed too) put in no
// folder; the affected identifiers are those items'.
Result<ItemsWrite, ApiError> handle_folder_delete(const core::TolvaneVaultPlaintext& document,
                                                  std::string_view folder_id, const ServiceContext& context);
// folder.moveItems: the items put into the folder, or into none.
Result<ItemsWrite, ApiError> handle_folder_move_items(const core::TolvaneVaultPlaintext& document,
                                                      std::span<const SecureString> item_ids,
                                                      std::optional<std::string_view> folder_id,
                                                      const ServiceContext& context);

}  // namespace tolvane::items
