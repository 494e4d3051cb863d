#pragma once
// The KeePass branch of the import: the database probed, opened with the
// request's password and key file, walked into items, folders and attachment
// payloads, and released before the branch returns.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "import/import_batch.hpp"
#include "keepass/format/open_error.hpp"
#include "support/errors.hpp"
#include "support/result.hpp"
#include "support/service_context.hpp"

namespace tolvane::imports {

struct KeePassOptions;

// The import's answer to a failed opening: the two resource limits found by
// their texts, then the error's kind. A wrong key without a key file may mean
// a key file is missing.
ApiError map_keepass_error(const keepass::KeePassOpenError& error, bool key_file_given);

// A KDBX 3 or 4 database (its size and the credentials' sizes already
// checked) as a batch appended without the duplicate rules.
Result<ImportBatch, ApiError> read_keepass_source(std::span<const std::uint8_t> source, const KeePassOptions& options,
                                                  const ServiceContext& context);

}  // namespace tolvane::imports
