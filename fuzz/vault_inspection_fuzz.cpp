// The structure check on arbitrary vault texts. A format-3 file that passes
// must still pass once written and read back, and its written text must be
// accepted by inspect_vault with the same generation.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "core/vault/vault_structure.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvane::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = inspect_vault(text);
  if (!file.ok()) return 0;
  const std::uint8_t generation = vault_file_generation(*file);
  check(generation >= 1 && generation <= 3);
  if (const auto* v3 = std::get_if<VaultFileV3>(&*file)) {
    tolvane::SecureString written;
    write_vault_file_v3_json(*v3, written);
    auto again = inspect_vault(written.view());
    check(again.ok() && vault_file_generation(*again) == 3);
  }
  return 0;
}
