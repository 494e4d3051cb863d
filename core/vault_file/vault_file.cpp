#include "core/vault_file/vault_file.hpp"

#include "core/vault_file/file_v3_internal.hpp"
#include "core/vault_file/legacy_file_internal.hpp"

namespace tolvane::core {

Result<VaultFile, CoreError> read_vault_file(JsonNode node) {
  if (VaultFileV3 v3; vault_file_detail::read_vault_file_v3_into(node, v3)) return VaultFile(std::move(v3));
  if (LegacyVaultFile legacy; vault_file_detail::read_legacy_vault_file_into(node, legacy)) {
    return VaultFile(std::move(legacy));
  }
  return fail(CoreError::json());
}

Result<VaultFile, CoreError> parse_vault_file(std::string_view text) {
  // The tree parser refuses nesting beyond 127 levels anywhere in the text
  // (skipped members included) and any byte but whitespace after the value.
  Result<JsonTree, JsonReadError> tree = parse_json_tree(text);
  if (!tree) return fail(CoreError::json());
  return read_vault_file(tree->root());
}

}  // namespace tolvane::core
