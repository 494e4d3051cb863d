#pragma once
// The record reader of the CSV import: one pass over the text with one
// character of look-ahead, quoted fields holding commas, quotes (doubled) and
// line breaks, CR LF, a lone CR and a lone LF each ending a record, and the
// limits enforced the moment they are passed.
//
// The fields hold passwords: they live in one zeroing buffer, and a caller
// zeroes each record's fields as soon as it has read them.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "support/errors.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::imports {

// Every count covers all records, header and blank ones included; lengths
// are UTF-16 code units.
inline constexpr std::size_t kMaxCsvFieldUnits = 50'000;
inline constexpr std::size_t kMaxCsvRecordFields = 64;
inline constexpr std::size_t kMaxCsvFields = 200'000;
inline constexpr std::size_t kMaxCsvRecords = 10'000;

class CsvRecords {
 public:
  std::size_t size() const noexcept { return record_ends_.size(); }
  std::size_t field_count(std::size_t record) const noexcept { return record_ends_[record] - first_field(record); }
  std::string_view field(std::size_t record, std::size_t index) const noexcept;
  // No field, or one empty field: an empty line, or one holding "".
  bool blank(std::size_t record) const noexcept {
    return field_count(record) == 0 || (field_count(record) == 1 && field(record, 0).empty());
  }
  // Overwrites the record's fields with zeros.
  void wipe_record(std::size_t record) noexcept;

 private:
  friend class CsvReader;
  std::size_t first_field(std::size_t record) const noexcept { return record == 0 ? 0 : record_ends_[record - 1]; }

  SecureString text_;                       // every field's characters, one field after another
  std::vector<std::uint32_t> field_ends_;   // where each field ends in text_
  std::vector<std::uint32_t> record_ends_;  // where each record's fields end in field_ends_
};

// The records of valid UTF-8 text of at most 4 GiB, or the first limit
// passed, or unbalanced quotes at the end.
Result<CsvRecords, ApiError> read_csv_records(std::string_view text);

}  // namespace tolvane::imports
