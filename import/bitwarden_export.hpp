#pragma once
// The unencrypted JSON export of Bitwarden read into vault folders and items
// for the merge: logins with their addresses and one-time codes, secure
// notes, payment cards, identities and SSH keys, with their custom fields.

#include <string_view>

#include "import/import_batch.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/service_context.hpp"

namespace tolvane::imports {

inline constexpr std::size_t kMaxExportSourceBytes = 52'428'800;
// An export may nest one level deeper than the vault's stored texts.
inline constexpr std::size_t kMaxExportDepth = 128;
inline constexpr std::size_t kMaxExportEntries = 100'000;

// The source checks (1 to 52,428,800 bytes, UTF-8, one JSON value of at most
// 128 levels), then read_bitwarden_export(); the parsed value is wiped and
// released on every path.
Result<ImportBatch, ApiError> read_bitwarden_source(std::string_view source, const ServiceContext& context);

// The export's folders (flat, each with a new identifier) and items in export
// order; an element that is no usable item is counted as skipped. A one-time
// code the import refuses ends the whole reading with its error.
Result<ImportBatch, ApiError> read_bitwarden_export(const JsonValue& root, const ServiceContext& context);

}  // namespace tolvane::imports
