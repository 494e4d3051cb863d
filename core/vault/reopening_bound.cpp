#include "core/vault/reopening_bound.hpp"

#include <atomic>
#include <string>

#include "core/shared/core_texts.hpp"

namespace tolvane::core {
namespace {

std::atomic<std::size_t> g_bound{kMaxReopenableFileSize};

}  // namespace

std::size_t detail::reopening_bound() noexcept { return g_bound.load(std::memory_order_relaxed); }
void detail::set_reopening_bound(std::size_t bound) noexcept { g_bound.store(bound, std::memory_order_relaxed); }

Status<CoreError> check_reopening_bound(const VaultFileV3& file) {
  if (embedded_vault_file_v3_size(file) > detail::reopening_bound()) {
    return fail(CoreError::invalid_input(std::string(texts::kVaultFileTooLargeToReopen)));
  }
  return ok_value;
}

}  // namespace tolvane::core
