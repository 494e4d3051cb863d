#include "import/import_batch.hpp"

#include "support/text.hpp"

namespace tolvane::imports {

namespace {
constexpr std::size_t kMaxPasswordUnits = 1'048'576;
}  // namespace

JsonValue write_import_summary(const ImportSummary& summary) {
  JsonObject object;
  object.set("totalRows", summary.total_rows);
  object.set("imported", summary.imported);
  object.set("skipped", summary.skipped);
  object.set("duplicates", summary.duplicates);
  object.set("conflicts", summary.conflicts);
  return object;
}

bool within_utf16_limit(std::string_view text) noexcept {
  // Each byte adds at most one unit: a short text needs no count.
  return text.size() <= kMaxPasswordUnits || utf16_length(text) <= kMaxPasswordUnits;
}

}  // namespace tolvane::imports
