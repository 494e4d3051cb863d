#include "core/vault/reopening_bound.hpp"

#include <string>

#include "core/shared/core_texts.hpp"

namespace tolvane::core {

Status<CoreError> check_reopening_bound(const VaultFileV3& file, std::size_t reopening_bound) {
  if (embedded_vault_file_v3_size(file) > reopening_bound) {
    return fail(CoreError::invalid_input(std::string(texts::kVaultFileTooLargeToReopen)));
  }
  return ok_value;
}

}  // namespace tolvane::core
