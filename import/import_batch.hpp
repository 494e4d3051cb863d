#pragma once
// What an export reader hands to the merge, and the counters an import
// answers with.

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/json/json_value.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::imports {

// One attachment's bytes, stored apart from the document for the imported
// item that owns it.
struct ImportAttachment {
  SecureString item_id;
  SecureString attachment_id;
  SecureBytes data;
};

// The candidates of one source: items in source order (vault item objects),
// folders appended as they are, and the reader's counters.
struct ImportBatch {
  JsonArray items;
  JsonArray folders;
  std::vector<ImportAttachment> attachments;
  std::uint64_t total_rows = 0;
  std::uint64_t imported = 0;  // taken only when deduplicate is false
  std::uint64_t skipped = 0;
  std::uint64_t duplicates = 0;  // taken only when deduplicate is false
  std::uint64_t conflicts = 0;   // taken only when deduplicate is false
  // True: the items go through the duplicate and conflict rules against the
  // vault's items; false: every item is added as it is.
  bool deduplicate = true;
};

struct ImportSummary {
  std::uint64_t total_rows = 0;
  std::uint64_t imported = 0;
  std::uint64_t skipped = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t conflicts = 0;
};

// {"conflicts", "duplicates", "imported", "skipped", "totalRows"} as numbers.
JsonValue write_import_summary(const ImportSummary& summary);

// True when the text has at most 1,048,576 UTF-16 code units.
bool within_utf16_limit(std::string_view text) noexcept;

}  // namespace tolvane::imports
