#pragma once
// The merge of an import's candidates into a copy of the vault document:
// duplicates of the vault's items dropped, conflicting ones added as copies
// under a new name, the quota and the document rules checked.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/document/vault_plaintext.hpp"
#include "import/import_batch.hpp"
#include "support/errors.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"
#include "support/service_context.hpp"

namespace tolvane::imports {

// The merged document may take at most this many UTF-16 units as JSON text.
inline constexpr std::size_t kMaxImportedVaultUnits = 52'428'800;

struct ImportOutcome {
  core::TolvaneVaultPlaintext document;
  std::vector<SecureString> item_ids;    // of the added items, in the order added
  std::vector<SecureString> folder_ids;  // of the batch's folders
  std::vector<ImportAttachment> attachments;
  ImportSummary summary;
};

using DuplicateKey = std::array<std::uint8_t, 32>;

// SHA-256 of type, 0x00, url, 0x00, username, each trimmed of White_Space
// with A-Z lower-cased.
DuplicateKey import_duplicate_key(std::string_view type, std::string_view url, std::string_view username);

// The batch merged into `document` (consumed; it is the caller's copy): a
// new document that passed the quota and the document rules, or an error
// with everything made so far wiped. The context's clock reading is the
// import time; conflict copies draw their identifiers from its random source.
Result<ImportOutcome, ApiError> merge_import_batch(core::TolvaneVaultPlaintext document, ImportBatch batch,
                                                   const ServiceContext& context);

}  // namespace tolvane::imports
