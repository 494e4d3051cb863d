/*
 * Refuses a vault file whose escaped size the caller's bound does not admit; the file is only
 * read, never changed.
 */
#include "core/vault/reopening_bound.hpp"

#include <string>

#include "core/shared/core_texts.hpp"

namespace tolvane::core {

Status<CoreError> check_reopening_bound(const VaultFileV3& file, ReopeningBound reopening_bound) {
  if (!reopening_bound.admits(embedded_vault_file_v3_size(file))) {
    return fail(CoreError::invalid_input(std::string(texts::kVaultFileTooLargeToReopen)));
  }
  return ok_value;
}

}  // namespace tolvane::core
