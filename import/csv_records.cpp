/*
 * Splits CSV text into records in one pass. The reader appends the unquoted characters of each
 * field to a single buffer and notes where fields and records end; the accessors turn those end
 * positions back into views, and wiping zeroes a record's stretch of the buffer. A record is
 * closed only after its last field, because its end is the number of fields stored so far.
 */
#include "import/csv_records.hpp"

#include "support/api_errors.hpp"

namespace tolvane::imports {

// For the text "a,bc", a line break and "d", the buffer is "abcd", the field ends are 1, 3, 4 and
// the record ends 2, 3. Field 0 of record 1 is then entry 2, from 3 to 4, which is "d". Neither
// index is checked, so both must be in range.
std::string_view CsvRecords::field(std::size_t record, std::size_t index) const noexcept {
  const std::size_t at = first_field(record) + index;
  const std::size_t begin = at == 0 ? 0 : field_ends_[at - 1];
  return text_.view().substr(begin, field_ends_[at] - begin);
}

// A record's fields lie side by side, so one wipe covers them. The end positions stay, so field()
// afterwards returns zero bytes of the old length.
void CsvRecords::wipe_record(std::size_t record) noexcept {
  const std::size_t first = first_field(record);
  const std::size_t begin = first == 0 ? 0 : field_ends_[first - 1];
  const std::size_t end = record_ends_[record] == 0 ? 0 : field_ends_[record_ends_[record] - 1];
  if (end > begin) secure_wipe(text_.data() + begin, end - begin);
}

namespace {

constexpr bool is_csv_special(char c) noexcept { return c == ',' || c == '\n' || c == '\r' || c == '"'; }

// UTF-16 units of a piece of valid UTF-8: one per lead byte, one more for a
// four-byte lead.
std::size_t utf16_units(std::string_view piece) noexcept {
  std::size_t units = 0;
  for (char c : piece) {
    const auto byte = static_cast<unsigned char>(c);
    // A two-byte "é" counts 1; a four-byte character counts 2, as its lead byte meets both tests.
    units += static_cast<std::size_t>((byte & 0xC0) != 0x80) + static_cast<std::size_t>(byte >= 0xF0);
  }
  return units;
}

}  // namespace

class CsvReader {
 public:
  // Fields never take more bytes than the input, so this reservation spares the buffer from
  // growing while it holds passwords.
  explicit CsvReader(std::string_view text) : in_(text) { out_.text_.reserve(text.size()); }

  Result<CsvRecords, ApiError> run() {
    if (auto s = read(); !s) return fail(s.error());
    return std::move(out_);
  }

 private:
  Status<ApiError> read() {
    const std::size_t n = in_.size();
    std::size_t i = 0;
    bool quoted = false;
    while (i < n) {
      std::size_t j = i;
      if (!quoted) {
        while (j < n && !is_csv_special(in_[j])) ++j;
      } else {
        while (j < n && in_[j] != '"') ++j;
      }
      if (j > i) {
        if (auto s = store(in_.substr(i, j - i)); !s) return s;
        i = j;
      }
      if (i == n) break;
      const char c = in_[i++];
      if (quoted) {
        // c is a quote: doubled it stands for one, else it closes the field.
        if (i < n && in_[i] == '"') {
          ++i;
          if (auto s = store("\""); !s) return s;
        } else {
          quoted = false;
        }
        continue;
      }
      if (c == '"') {
        // A quote opens quoting only at the start of a field; in ab"c it is kept as a character.
        if (field_empty()) {
          quoted = true;
        } else if (auto s = store("\""); !s) {
          return s;
        }
        continue;
      }
      if (auto s = complete_field(); !s) return s;
      if (c == ',') continue;
      // Without this, the LF of a CR LF would end a second, blank record.
      if (c == '\r' && i < n && in_[i] == '\n') ++i;
      if (auto s = complete_record(); !s) return s;
    }
    if (quoted) return fail(api_errors::csv_unbalanced_quotes);
    // Closes a last record that has no line break. After "a," one field is already counted, so an
    // empty second one is added; text ending in a line break gets no extra record.
    if (!field_empty() || record_fields_ > 0) {
      if (auto s = complete_field(); !s) return s;
      if (auto s = complete_record(); !s) return s;
    }
    return ok_value;
  }

  bool field_empty() const noexcept { return out_.text_.size() == field_start_; }

  Status<ApiError> store(std::string_view piece) {
    field_units_ += utf16_units(piece);
    if (field_units_ > kMaxCsvFieldUnits) return fail(api_errors::csv_field_too_long);
    out_.text_.append(piece.data(), piece.size());
    return ok_value;
  }

  Status<ApiError> complete_field() {
    // Tested before the field is added, so 64 fields pass and the 65th fails.
    if (record_fields_ == kMaxCsvRecordFields) return fail(api_errors::csv_row_too_wide);
    if (out_.field_ends_.size() == kMaxCsvFields) return fail(api_errors::csv_too_many_fields);
    field_start_ = out_.text_.size();
    out_.field_ends_.push_back(static_cast<std::uint32_t>(field_start_));
    ++record_fields_;
    field_units_ = 0;
    return ok_value;
  }

  Status<ApiError> complete_record() {
    if (out_.record_ends_.size() == kMaxCsvRecords) return fail(api_errors::csv_too_many_rows);
    out_.record_ends_.push_back(static_cast<std::uint32_t>(out_.field_ends_.size()));
    record_fields_ = 0;
    return ok_value;
  }

  std::string_view in_;
  CsvRecords out_;
  std::size_t field_start_ = 0;
  std::size_t field_units_ = 0;
  std::size_t record_fields_ = 0;
};

Result<CsvRecords, ApiError> read_csv_records(std::string_view text) { return CsvReader(text).run(); }

}  // namespace tolvane::imports
