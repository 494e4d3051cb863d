#pragma once
// The Google Password Manager CSV export (columns name, url, username,
// password and note) read into login items for the merge.

#include <string_view>

#include "import/import_batch.hpp"
#include "support/errors.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"
#include "support/service_context.hpp"

namespace tolvane::imports {

inline constexpr std::size_t kMaxCsvSourceBytes = 10'485'760;
inline constexpr std::size_t kMaxCsvSourceUnits = 20'000'000;

// The login items of the export's usable rows, in row order (deduplicated by
// the merge); a row without a usable address or name is counted as skipped.
// Every item carries the context's clock reading as its creation and change
// time; identifiers come from its random source.
Result<ImportBatch, ApiError> read_google_csv(std::string_view source, const ServiceContext& context);

// A text starting with "=", "+", "-" or "@" with an apostrophe in front, so
// that a spreadsheet the vault's text is pasted into reads no formula.
SecureString neutralize_csv_formula(std::string_view text);

}  // namespace tolvane::imports
