// The Google CSV reader on any bytes: no fault, and every item it makes
// passes the vault's item rules.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/import_fuzz_checks.hpp"
#include "import/google_csv.hpp"
#include "tests/import/import_test_support.hpp"
#include "tests/support/no_reopening_bound.hpp"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  imports::testing::SequenceRandom random;
  auto batch = imports::read_google_csv(text, ServiceContext{imports::testing::kFixedNow, random, kNoReopeningBound});
  if (!batch) return 0;
  fuzz::check(batch->items.size() + batch->skipped == batch->total_rows);
  for (const JsonValue& item : batch->items) fuzz::check_imported_item(item);
  return 0;
}
