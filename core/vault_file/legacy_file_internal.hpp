#pragma once
// Out-parameter reader of the legacy file, for the recognition step.

#include "core/vault_file/legacy_file.hpp"
#include "support/json/json_tree.hpp"

namespace tolvane::core::vault_file_detail {

bool read_legacy_vault_file_into(JsonNode node, LegacyVaultFile& out);

}  // namespace tolvane::core::vault_file_detail
