// The Bitwarden reader on any bytes: no fault, and every folder and item it
// makes passes the vault's rules. The inputs stay far below the document's
// count limits (a thousand addresses need more than 10 KiB).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/import_fuzz_checks.hpp"
#include "import/bitwarden_export.hpp"
#include "tests/import/import_test_support.hpp"
#include "tests/support/no_reopening_bound.hpp"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 10'000) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  imports::testing::SequenceRandom random;
  auto batch =
      imports::read_bitwarden_source(text, ServiceContext{imports::testing::kFixedNow, random, kNoReopeningBound});
  if (!batch) return 0;
  fuzz::check(batch->items.size() + batch->skipped == batch->total_rows);
  for (const JsonValue& folder : batch->folders) fuzz::check(core::check_vault_folder(folder).ok());
  for (const JsonValue& item : batch->items) fuzz::check_imported_item(item);
  return 0;
}
