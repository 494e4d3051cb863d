#pragma once
// Recognition of a stored vault text: parsed once, then tried as format 3,
// then as a legacy file (generation 2 before generation 1).

#include <string_view>
#include <variant>

#include "core/vault_file/file_v3.hpp"
#include "core/vault_file/legacy_file.hpp"
#include "support/errors.hpp"
#include "support/json/json_tree.hpp"
#include "support/result.hpp"

namespace tolvane::core {

using VaultFile = std::variant<VaultFileV3, LegacyVaultFile>;

// Reads one tree node: format 3 first, then the legacy shape. A failed try
// keeps nothing.
Result<VaultFile, CoreError> read_vault_file(JsonNode node);

// Parses the whole vault text (at most 127 nested arrays and objects, only
// JSON whitespace after the value) and recognises its generation. Every
// failure is the Json kind, without detail.
Result<VaultFile, CoreError> parse_vault_file(std::string_view text);

}  // namespace tolvane::core
