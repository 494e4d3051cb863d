// The CSV record reader: against Python's csv module on written exports and
// generated text, and its limits at each boundary.

#include "import/csv_records.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/outside_tool.hpp"
#include "support/api_errors.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::imports {
namespace {

using Records = std::vector<std::vector<std::string>>;

// The records with the blank ones (no field, or one empty field) dropped, as
// the import drops them before it reads the header.
Records without_blank(Records records) {
  // A blank line reads as {""} or {} and goes, while "," reads as {"", ""} and stays, as does a
  // line of one space, {" "}. Both sides of the comparison pass through here, so a difference in
  // how blank lines are represented does not show up as a disagreement.
  std::erase_if(records,
                [](const std::vector<std::string>& r) { return r.empty() || (r.size() == 1 && r[0].empty()); });
  return records;
}

// The reader's error is reduced to nullopt, so a comparison on this result sees that a text was
// refused but not why. Code that needs the reason calls read_csv_records itself.
std::optional<Records> ours(std::string_view text) {
  auto read = read_csv_records(text);
  if (!read) return std::nullopt;
  Records out;
  for (std::size_t r = 0; r < read->size(); ++r) {
    std::vector<std::string> record;
    for (std::size_t f = 0; f < read->field_count(r); ++f) record.emplace_back(read->field(r, f));
    out.push_back(std::move(record));
  }
  return without_blank(std::move(out));
}

// Python's reading of every text, in order; nothing where it raised.
std::vector<std::optional<Records>> python_readings(const std::vector<std::string>& texts) {
  // EXPECT and not ASSERT, because the fatal macros return without a value and so need a void
  // function.
  EXPECT_TRUE(test::tool_available("/usr/bin/python3"));
  // The process id keeps two test processes running at once from overwriting one another's files.
  const std::string base = ::testing::TempDir() + "tolvane-csv-" + std::to_string(::getpid());
  JsonArray list;
  for (const std::string& text : texts) list.emplace_back(std::string_view(text));
  SecureString json;
  write_json(JsonValue(std::move(list)), json);
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the script opens it. Carrying the texts as JSON strings keeps their CR, LF and
  // quote characters exact.
  std::ofstream(base + "-in.json", std::ios::binary) << json.view();
  const std::string script = std::string(TOLVANE_SOURCE_DIR) + "/tests/import/python_csv.py";
  EXPECT_TRUE(test::run_tool("/usr/bin/python3 " + script + " " + base + "-in.json " + base + "-out.json"));
  std::ifstream in(base + "-out.json", std::ios::binary);
  std::stringstream answer;
  answer << in.rdbuf();
  // Both files are removed before the answer is judged, so the early return below leaves neither
  // behind.
  std::remove((base + "-in.json").c_str());
  std::remove((base + "-out.json").c_str());
  auto parsed = parse_json_value(answer.str());
  std::vector<std::optional<Records>> out;
  if (!parsed.ok() || !parsed->is_array()) {
    ADD_FAILURE() << "Python answered no list";
    return out;
  }
  for (const JsonValue& reading : *parsed->as_array()) {
    if (!reading.is_array()) {
      // An empty optional holds the place of a text Python raised on; without it the later
      // readings would shift and be paired with the wrong texts.
      out.emplace_back();
      continue;
    }
    Records records;
    for (const JsonValue& record : *reading.as_array()) {
      std::vector<std::string> fields;
      for (const JsonValue& field : *record.as_array()) fields.emplace_back(field.as_string()->view());
      records.push_back(std::move(fields));
    }
    out.emplace_back(without_blank(std::move(records)));
  }
  return out;
}

// Where the import's reading departs from Python's on purpose, or "".
std::string departure(std::string_view text, const std::optional<Records>& mine, const std::optional<Records>& theirs) {
  // Python keeps a field left open at the end as if it were closed there;
  // the import refuses the text.
  if (!mine && theirs) {
    // Read again for the error itself, which ours() drops.
    auto read = read_csv_records(text);
    const std::string closed = std::string(text) + "\"";
    // The departure counts only when closing the quote gives Python's records exactly. For a,"b
    // the closed text is a,"b" and both sides must read {"a", "b"}. Anything else falls through to
    // "" and is reported as a failure.
    if (!read && read.error() == api_errors::csv_unbalanced_quotes && ours(closed) == theirs) {
      return "open quote at the end: refused";
    }
  }
  return "";
}

// Brackets around records and angle brackets around fields keep empty ones visible: {{"a", ""}}
// shows as [<a><>].
std::string show(const std::optional<Records>& records) {
  if (!records) return "failure";
  std::string out;
  for (const auto& r : *records) {
    out += "[";
    for (const auto& f : r) out += "<" + f + ">";
    out += "]";
  }
  return out;
}

std::vector<std::string> written_exports() {
  // The literal that holds \xC3\xBC is split before "cher" because c is a hex digit and would be
  // taken into the escape.
  return {
      // Five columns, CRLF, quoted commas, line breaks and doubled quotes.
      "name,url,username,password,note\r\n"
      "Example,https://example.com/login,alice,\"p,a\"\"ss\",\"line one\r\nline two\"\r\n"
      "Shop,shop.example.com,bob,hunter2,\r\n",
      // Four columns, LF, a BOM before the header.
      "\xEF\xBB\xBFname,url,username,password\nA,https://a.example,,x\n",
      // Lone CR line ends, blank lines and a last line without its break.
      "name,url,username,password,note\r\rA,a.example,u,p,n\rB,b.example,u,p,\"n\"",
      // Android rows, IDN hosts, ports, queries, fragments, trailing slashes.
      "name,url,username,password,note\n"
      "App,android://hash@com.example.app/,u,p,\n"
      ",https://b\xC3\xBC"
      "cher.example:8443/a/?q=1#frag,u,p,\n"
      ",http://EXAMPLE.org//,u,p,\n",
      // Formula prefixes in every column.
      "name,url,username,password,note\n=SUM(A1),+1.example,-u,@p,=HYPERLINK(\"x\")\n",
      // Quotes in odd places.
      "a,\"b\"c,d\"e\",\"\"\"\", \"x,y\"\n\"\"\n\"\"x,\"\"\n",
      "\"\r\n\",\"\r\",\"\n\"\r\n,,\r\n",
      "\"open",
      "a,\"b\nc",
      "\"a\"\"\"",
  };
}

// Texts of 0 to 40 pieces of the characters that steer the reader.
std::vector<std::string> generated_texts(std::size_t count, std::uint32_t seed) {
  // The comma stands twice among the 16 pieces, so it has two chances in 16. A "\r" followed by a
  // "\n" piece also makes a CRLF.
  static const char* const kPieces[] = {
      "a", "b", ",", ",", "\"", "\"\"", "\r", "\n", "\r\n", " ", "\t", "\xC3\xA9", "\xF0\x9F\x98\x80", "x y", "'", "="};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    // A xorshift step, which makes the texts the same on every run. The seed must not be 0, since
    // 0 would stay 0 and every text would be empty.
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    std::string text;
    // The pieces are drawn from a copy, so the length of one text has no effect on the seed of the
    // next.
    std::uint32_t s = seed;
    for (std::uint32_t n = seed % 41; n > 0; --n) {
      // The low bits of this generator repeat after a few steps, so the index is taken from bit 8
      // upwards.
      s = s * 1103515245u + 12345u;
      text += kPieces[(s >> 8) % (sizeof kPieces / sizeof kPieces[0])];
    }
    out.push_back(std::move(text));
  }
  return out;
}

TEST(CsvRecords, AgreesWithPythonCsv) {
  std::vector<std::string> texts = written_exports();
  for (std::string& text : generated_texts(5000, 0xC5F1)) texts.push_back(std::move(text));
  const auto readings = python_readings(texts);
  // The loop pairs texts and readings by index, so a short answer has to end the test here.
  ASSERT_EQ(readings.size(), texts.size());
  std::map<std::string, std::size_t> classes;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto mine = ours(texts[i]);
    // Two empty optionals are equal, so a text both readers refuse counts as agreement.
    if (mine == readings[i]) continue;
    const std::string why = departure(texts[i], mine, readings[i]);
    if (why.empty()) {
      ADD_FAILURE() << "text: " << texts[i] << "\n ours:   " << show(mine) << "\n python: " << show(readings[i]);
      continue;
    }
    ++classes[why];
  }
  // The accepted departures are printed with their counts but do not fail the test.
  for (const auto& [why, n] : classes) std::printf("python differs (%s): %zu\n", why.c_str(), n);
}

TEST(CsvRecords, EdgeCases) {
  // A quote opens a quoted field only as its first character: in ab"cd it is plain text, and after
  // a leading space it does not protect the comma. Text after a closing quote is appended, so
  // "ab"cd gives abcd.
  const std::pair<const char*, Records> cases[] = {
      {"\"a\"\"b\"", {{"a\"b"}}},
      {"\"ab\"cd", {{"abcd"}}},
      {"ab\"cd", {{"ab\"cd"}}},
      {" \"a,b\"", {{" \"a", "b\""}}},
      {"\"a,\r\nb\"", {{"a,\r\nb"}}},
      {"a\r\nb\rc\nd", {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"a\r", {{"a"}}},
      {"a\n", {{"a"}}},
      {"a\n\"\"", {{"a"}}},
      {"a\n\n,\n \n", {{"a"}, {"", ""}, {" "}}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ours(text), std::optional<Records>(want)) << text;
}

std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(CsvRecords, LimitsAtEachBoundary) {
  const std::string astral = "\xF0\x9F\x98\x80";  // two units
  struct Case {
    std::string name;
    std::string text;
    std::optional<ApiError> error;
  };
  // 63 times "a," and a last "a" make 64 fields. Its first 39 characters hold 20 fields and its
  // first 41 hold 21, so 9,999 * 20 + 21 = 200,001 fields fit in 10,000 records and the row limit
  // is not what refuses them.
  const std::string fields64 = repeated("a,", 63) + "a";
  // These go to the reader directly, since blank records count towards its limits and the exact
  // error matters. Lengths are in UTF-16 units: 25,000 astral characters are 50,000 units, though
  // 100,000 bytes. "h\n" with 9,999 more line breaks is 10,000 records, as the last break opens no
  // further one.
  const Case cases[] = {
      {"field of 50,000 units", std::string(50'000, 'x'), std::nullopt},
      {"field of 50,001 units", std::string(50'001, 'x'), api_errors::csv_field_too_long},
      {"astral field of 50,000 units", repeated(astral, 25'000), std::nullopt},
      {"astral field of 50,002 units", repeated(astral, 25'000) + "x", api_errors::csv_field_too_long},
      {"doubled quotes counting one each", "\"" + repeated("\"\"", 50'000) + "\"", std::nullopt},
      {"doubled quotes one over", "\"" + repeated("\"\"", 50'001) + "\"", api_errors::csv_field_too_long},
      {"record of 64 fields", fields64, std::nullopt},
      {"record of 65 fields", fields64 + ",a", api_errors::csv_row_too_wide},
      {"10,000 records, blank ones counted", "h\n" + std::string(9'999, '\n'), std::nullopt},
      {"10,001st record, blank", "h\n" + std::string(10'000, '\n'), api_errors::csv_too_many_rows},
      {"200,000 fields", repeated(fields64.substr(0, 39) + "\n", 10'000), std::nullopt},
      {"200,001 fields", repeated(fields64.substr(0, 39) + "\n", 9'999) + fields64.substr(0, 41) + "\n",
       api_errors::csv_too_many_fields},
      {"open quote at the end", "a,\"b", api_errors::csv_unbalanced_quotes},
  };
  for (const Case& c : cases) {
    auto read = read_csv_records(c.text);
    if (!c.error) {
      EXPECT_TRUE(read.ok()) << c.name << ": " << (read.ok() ? "" : read.error().message);
    } else {
      // Fatal, because the next line asks for an error that a successful read does not have.
      ASSERT_FALSE(read.ok()) << c.name;
      EXPECT_EQ(read.error(), *c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace tolvane::imports
