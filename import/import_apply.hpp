#pragma once
// The import operation's service: an export of another password manager read
// by the reader of its format and merged into a copy of the open vault's
// document. It touches no session; the request interface commits the outcome.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/document/vault_plaintext.hpp"
#include "import/merge.hpp"
#include "support/errors.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"
#include "support/service_context.hpp"

namespace tolvane::imports {

enum class ImportFormat : std::uint8_t { GoogleCsv, BitwardenJson, KeepassKdbx };

// The KeePass options, each absent or given (an empty text or byte string
// counts as given).
struct KeePassOptions {
  std::optional<std::string_view> password;
  std::optional<std::span<const std::uint8_t>> key_file;
  std::optional<bool> keep_folder_structure;
};

// `document` is the caller's private copy of the session's document, consumed
// here; `source` the decoded export. A reader's error passes through as it
// is. A KeePass database's attachments come back as payloads beside the
// document, for the caller to seal.
Result<ImportOutcome, ApiError> import_apply(core::TolvaneVaultPlaintext document, ImportFormat format,
                                             std::span<const std::uint8_t> source, const KeePassOptions& options,
                                             const ServiceContext& context);

}  // namespace tolvane::imports
