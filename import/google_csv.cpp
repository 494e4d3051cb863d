/*
 * Turns CSV text into a batch of login items. The source is checked for size and encoding and
 * split into records; the first record that is not blank becomes a map from known columns to field
 * positions, and each later one that is not blank becomes an item or a skip count. The row reader
 * refers to the records and the map without owning them, so both must outlive it. A refused header
 * or a failing random source ends the read without a batch, while an unusable row merely adds to
 * the skip count.
 */
#include "import/google_csv.hpp"

#include <array>
#include <optional>

#include "core/document/members.hpp"
#include "import/csv_records.hpp"
#include "import/uuid_pool.hpp"
#include "items/item_request.hpp"
#include "support/api_errors.hpp"
#include "support/text.hpp"
#include "support/url/url.hpp"

namespace tolvane::imports {

namespace {

// The order ties the pieces together: a value indexes both kHeaderNames and HeaderMap, and
// kColumns is their size as well as the mark for a name not found.
enum Column : std::size_t { kNameColumn, kUrlColumn, kUsernameColumn, kPasswordColumn, kNoteColumn, kColumns };
constexpr std::array<std::string_view, kColumns> kHeaderNames = {"name", "url", "username", "password", "note"};

// Where each of the five columns lies; nothing for a column the header lacks.
using HeaderMap = std::array<std::optional<std::size_t>, kColumns>;

// Cells are named first and placed afterwards, so an unknown name is answered before a duplicate,
// and a duplicate before a missing column: "url,url,foo" fails as an unknown header.
Result<HeaderMap, ApiError> read_header(const CsvRecords& records, std::size_t header) {
  struct Named {
    std::size_t column;
    std::size_t index;
  };
  std::vector<Named> names;
  for (std::size_t index = 0; index < records.field_count(header); ++index) {
    const std::string_view trimmed = trim_unicode_whitespace(records.field(header, index));
    // A nameless cell is passed over, and the data beneath it is not read.
    if (trimmed.empty()) continue;
    std::size_t column = kColumns;
    for (std::size_t c = 0; c < kColumns; ++c) {
      const std::string_view name = kHeaderNames[c];
      if (trimmed.size() != name.size()) continue;
      bool same = true;
      for (std::size_t k = 0; k < name.size() && same; ++k) {
        const char ch = trimmed[k];
        // Setting bit 0x20 folds an ASCII capital, 'U' (0x55) to 'u' (0x75). kHeaderNames must
        // stay lower case, because that side is not folded.
        same = (ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch | 0x20) : ch) == name[k];
      }
      if (same) column = c;
    }
    if (column == kColumns) return fail(api_errors::csv_unknown_header);
    names.push_back({column, index});
  }
  HeaderMap map;
  for (const Named& named : names) {
    if (map[named.column]) return fail(api_errors::csv_duplicate_header);
    map[named.column] = named.index;
  }
  if (!map[kUrlColumn] || !map[kUsernameColumn] || !map[kPasswordColumn]) return fail(api_errors::csv_missing_header);
  return map;
}

// A scheme: an ASCII letter, then letters, digits, "+", "-" or ".", then ":".
bool has_scheme(std::string_view text) noexcept {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !letter(text[0])) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return true;
    // "example.com/a:b" ends here at its "/", so the later colon does not make a scheme of it.
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// The address as the vault keeps it: "https://" in front of a text without a
// scheme, parsed, its fragment and the trailing "/" of a longer path removed.
// A URL with an opaque path ("mailto:a/") keeps its path as written, as the
// path setter of a browser's URL leaves it.
std::optional<Url> normalize_address(std::string_view text) {
  std::optional<Url> url;
  if (has_scheme(text)) {
    url = url_parse(text);
  } else {
    SecureString candidate("https://");
    candidate += text;
    url = url_parse(candidate.view());
  }
  if (!url) return std::nullopt;
  url_set_fragment_none(*url);
  const std::string_view path = url->path();
  // A lone "/" stays; "/login//" is cut from 8 characters to 6, "/login".
  if (path.size() > 1 && path.back() == '/') {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    // `path` may view the URL's own storage, so the kept part is copied before the setter changes
    // it.
    const SecureString kept(path.substr(0, end));
    url_set_path(*url, kept.view());
  }
  return url;
}

// The clock is read once, at construction, so the rows of one import share a timestamp.
class RowReader {
 public:
  RowReader(const CsvRecords& records, const HeaderMap& header, const ServiceContext& context)
      : records_(records), header_(header), timestamp_(items::now_timestamp(context.now)), ids_(context.random) {}

  std::string_view column(std::size_t record, Column column) const noexcept {
    const std::optional<std::size_t> index = header_[column];
    // A column missing from the header and a record too short to reach it both read as empty, so
    // the optional name and note need no case of their own.
    if (!index || *index >= records_.field_count(record)) return {};
    return records_.field(record, *index);
  }

  // The item of one data record, nothing for a record to skip, or the random
  // source's failure.
  Result<std::optional<JsonValue>, ApiError> item(std::size_t record) {
    const std::string_view address = trim_unicode_whitespace(column(record, kUrlColumn));
    if (address.empty()) return std::optional<JsonValue>();
    const std::optional<Url> url = normalize_address(address);
    if (!url) return std::optional<JsonValue>();
    SecureString name = neutralize_csv_formula(trim_unicode_whitespace(column(record, kNameColumn)));
    // The host stands in for a missing name; a URL without one leaves the name empty and the row
    // is skipped.
    if (name.empty()) name = SecureString(url->host().value_or(""));
    if (name.empty()) return std::optional<JsonValue>();

    // Identifiers are drawn after the last reason to skip, so a skipped row uses none; a failure
    // here ends the entire import.
    auto id = ids_.next();
    if (!id) return fail(id.error());
    auto url_id = ids_.next();
    if (!url_id) return fail(url_id.error());
    JsonObject entry;
    entry.set(member::kId, JsonValue(std::move(*url_id)));
    entry.set(member::kUrl, url->href());
    entry.set(member::kMatchMode, "exact-host");

    JsonObject item;
    item.set(member::kId, JsonValue(std::move(*id)));
    item.set(member::kType, "login");
    item.set(member::kName, JsonValue(std::move(name)));
    item.set(member::kUsername,
             JsonValue(neutralize_csv_formula(trim_unicode_whitespace(column(record, kUsernameColumn)))));
    // The password is stored exactly as written: trimming it or putting an apostrophe in front
    // would change it.
    item.set(member::kPassword, column(record, kPasswordColumn));
    item.set(member::kUrl, url->href());
    item.set(member::kMatchSubdomains, false);
    item.set(member::kUrls, json_array(JsonValue(std::move(entry))));
    item.set(member::kNotes, JsonValue(neutralize_csv_formula(trim_unicode_whitespace(column(record, kNoteColumn)))));
    item.set(member::kFolderId, nullptr);
    item.set(member::kCreatedAt, std::string_view(timestamp_));
    item.set(member::kUpdatedAt, std::string_view(timestamp_));
    return std::optional<JsonValue>(JsonValue(std::move(item)));
  }

 private:
  const CsvRecords& records_;
  const HeaderMap& header_;
  const std::string timestamp_;
  UuidPool ids_;
};

}  // namespace

SecureString neutralize_csv_formula(std::string_view text) {
  SecureString out;
  // The test looks at the first byte alone, which is why the row reader trims before calling: "
  // =A1" would pass unchanged.
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@')) {
    out.reserve(text.size() + 1);
    out += '\'';
  }
  out += text;
  return out;
}

Result<ImportBatch, ApiError> read_google_csv(std::string_view source, const ServiceContext& context) {
  // An empty source gets the same answer as one over 10 MiB (10,485,760 bytes).
  if (source.empty() || source.size() > kMaxCsvSourceBytes) return fail(api_errors::import_source_too_large);
  if (!is_valid_utf8(source)) return fail(api_errors::invalid_import);
  // Each byte is at most one unit: a source of fewer bytes than the limit
  // needs no count.
  if (source.size() > kMaxCsvSourceUnits && utf16_length(source) > kMaxCsvSourceUnits) {
    return fail(api_errors::csv_content_too_large);
  }
  auto records = read_csv_records(source);
  if (!records) return fail(records.error());

  std::size_t header = 0;
  while (header < records->size() && records->blank(header)) ++header;
  if (header == records->size()) return fail(api_errors::invalid_import);
  auto map = read_header(*records, header);
  if (!map) return fail(map.error());

  ImportBatch batch;
  RowReader rows(*records, *map, context);
  for (std::size_t record = header + 1; record < records->size(); ++record) {
    if (records->blank(record)) continue;
    // Counted before the item is built, so in a finished batch total_rows equals the items plus
    // the skipped rows.
    ++batch.total_rows;
    auto item = rows.item(record);
    // The wipe comes before the result is checked, so a record that failed is wiped too. The item
    // must not refer to the record's text after this.
    records->wipe_record(record);
    if (!item) return fail(item.error());
    if (*item) {
      batch.items.push_back(std::move(**item));
    } else {
      ++batch.skipped;
    }
  }
  records->wipe_record(header);
  return batch;
}

}  // namespace tolvane::imports
