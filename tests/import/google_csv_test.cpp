// The Google CSV reader: exports written as the password manager writes them,
// the addresses against Node's URL, and the edge cases of the format.

#include "import/google_csv.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/document/validation.hpp"
#include "import/import_test_support.hpp"
#include "support/api_errors.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"
#include "tests/support/no_reopening_bound.hpp"
#include "url/node_script.hpp"

namespace tolvane::imports {
namespace {

using testing::kFixedNow;
using testing::kFixedNowText;
using testing::SequenceRandom;
using testing::text_of;

// A new random source for each call starts the byte sequence again, so the same text gets the same
// identifiers on every run.
Result<ImportBatch, ApiError> read_export(std::string_view text) {
  SequenceRandom random;
  return read_google_csv(text, ServiceContext{kFixedNow, random, kNoReopeningBound});
}

// It ends in its line break, so tests append rows to it directly.
constexpr std::string_view kHeader = "name,url,username,password,note\n";

// The one item of a one-row export, or a description of what came instead.
JsonValue only_item(std::string_view row) {
  // Anything but exactly one item gives a JSON string in place of an object. The counts of the
  // batch are lost here, so tests that check skipped or total_rows call read_export themselves.
  auto batch = read_export(std::string(kHeader) + std::string(row));
  if (!batch || batch->items.size() != 1) return JsonValue("no item");
  return std::move(batch->items[0]);
}

TEST(GoogleCsv, ItemOfARow) {
  // The spaces around name, address, username and note are trimmed, while those of the password
  // are kept, since they may be part of it. The address also loses its fragment and the slash that
  // ends its path.
  const JsonValue item = only_item("Mail, https://mail.example.com/login/#top , alice , p@ss , a note \n");
  EXPECT_EQ(text_of(item, "type"), "login");
  EXPECT_EQ(text_of(item, "name"), "Mail");
  EXPECT_EQ(text_of(item, "url"), "https://mail.example.com/login");
  EXPECT_EQ(text_of(item, "username"), "alice");
  EXPECT_EQ(text_of(item, "password"), " p@ss ");
  EXPECT_EQ(text_of(item, "notes"), "a note");
  EXPECT_EQ(text_of(item, "createdAt"), kFixedNowText);
  EXPECT_EQ(text_of(item, "updatedAt"), kFixedNowText);
  // The member must be present and null; leaving it out would fail here.
  ASSERT_TRUE(item.find("folderId") && item.find("folderId")->is_null());
  EXPECT_EQ(*item.find("matchSubdomains"), JsonValue(false));
  const JsonArray& urls = *item.find("urls")->as_array();
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(text_of(urls[0], "url"), "https://mail.example.com/login");
  EXPECT_EQ(text_of(urls[0], "matchMode"), "exact-host");
  // An item takes two identifiers, its own and that of its address entry.
  EXPECT_NE(text_of(urls[0], "id"), text_of(item, "id"));
  // The twelve are id and the eleven members checked above, so a member added to the items makes
  // this count fail.
  EXPECT_EQ(item.as_object()->size(), 12u);
  EXPECT_TRUE(core::check_vault_item(item, true).ok());
}

TEST(GoogleCsv, RowTable) {
  struct Case {
    const char* row;
    const char* name;  // "<skip>" for a skipped row
    const char* url;
  };
  // An address without a scheme is read as https. A slash ending a longer path is dropped, but the
  // "/" of a bare host stays. An empty or blank name is replaced by the host; a row with neither
  // is skipped, as is one whose address is empty or does not parse.
  const Case cases[] = {
      {"A,example.com,u,p,\n", "A", "https://example.com/"},
      {"A,https://example.com/login/,u,p,\n", "A", "https://example.com/login"},
      {"A,https://example.com/a?q=1#f,u,p,\n", "A", "https://example.com/a?q=1"},
      {",https://shop.example.com/x,u,p,\n", "shop.example.com", "https://shop.example.com/x"},
      {"  ,https://shop.example.com/x,u,p,\n", "shop.example.com", "https://shop.example.com/x"},
      {"A,,u,p,\n", "<skip>", ""},
      {"A,https://exa mple.com,u,p,\n", "<skip>", ""},
      {",mailto:a/,u,p,\n", "<skip>", ""},                     // no name and no host
      {"M,mailto:a/,u,p,\n", "M", "mailto:a/"},                // an opaque path keeps its "/"
      {"A,example.com:8080,u,p,\n", "A", "example.com:8080"},  // read as the scheme example.com
      {"=cmd,https://e.example,u,p,\n", "'=cmd", "https://e.example/"},
  };
  for (const Case& c : cases) {
    auto batch = read_export(std::string(kHeader) + c.row);
    ASSERT_TRUE(batch) << c.row;
    // A skipped row still counts towards total_rows.
    EXPECT_EQ(batch->total_rows, 1u) << c.row;
    // Compared through string_view, because == on two char pointers would compare addresses and
    // not text.
    if (std::string_view(c.name) == "<skip>") {
      EXPECT_EQ(batch->skipped, 1u) << c.row;
      EXPECT_TRUE(batch->items.empty()) << c.row;
      continue;
    }
    ASSERT_EQ(batch->items.size(), 1u) << c.row;
    EXPECT_EQ(text_of(batch->items[0], "name"), c.name) << c.row;
    EXPECT_EQ(text_of(batch->items[0], "url"), c.url) << c.row;
  }
}

// A name, username or note that starts with =, +, - or @ gets a leading apostrophe, so a
// spreadsheet shows it as text. The password is left as it was, since a changed one would no
// longer log in.
TEST(GoogleCsv, FormulaPrefixesInEveryColumn) {
  auto batch = read_export(std::string(kHeader) + "=a,https://e.example,-u,=p,@n\n+b,https://f.example,+u,-p,+n\n");
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->items.size(), 2u);
  EXPECT_EQ(text_of(batch->items[0], "name"), "'=a");
  EXPECT_EQ(text_of(batch->items[0], "username"), "'-u");
  EXPECT_EQ(text_of(batch->items[0], "password"), "=p");
  EXPECT_EQ(text_of(batch->items[0], "notes"), "'@n");
  EXPECT_EQ(text_of(batch->items[1], "name"), "'+b");
  EXPECT_EQ(text_of(batch->items[1], "username"), "'+u");
  EXPECT_EQ(text_of(batch->items[1], "password"), "-p");
  EXPECT_EQ(text_of(batch->items[1], "notes"), "'+n");
  EXPECT_EQ(neutralize_csv_formula("").view(), "");
  // Only the first character decides, so a sign further in changes nothing.
  EXPECT_EQ(neutralize_csv_formula("a=b").view(), "a=b");
}

// A source of exactly `size` bytes (at least 10 KiB): rows with long
// passwords, the last one filling up.
std::string source_of_size(std::size_t size) {
  std::string text = "url,username,password\n";
  // A row is 12 + 1036 + 1 = 1049 bytes. For 10 MiB that gives 9,995 rows and a header, 9,996
  // records, so the source stays under the record reader's limit of 10,000. Much shorter rows
  // would meet that limit first.
  const std::string row = "a.example,u," + std::string(1036, 'p') + "\n";
  while (size - text.size() >= 2 * row.size()) text += row;
  // The 13 are the 12 bytes of "a.example,u," and the line break. The loop stops with 1049 to 2097
  // bytes left, so the count of q cannot go below zero; for 10 MiB 2,032 bytes are left and it is
  // 2,019.
  text += "a.example,u," + std::string(size - text.size() - 13, 'q') + "\n";
  return text;
}

TEST(GoogleCsv, SourceAndHeaderTable) {
  struct Case {
    std::string text;
    std::optional<ApiError> error;
    std::uint64_t total_rows = 0;
  };
  const std::string ten_mib = source_of_size(10'485'760);
  // The helper is checked first, since one byte more or less would move the case off the boundary.
  ASSERT_EQ(ten_mib.size(), 10'485'760u);
  // An empty source shares its error with one a byte over the limit. Header names match whatever
  // their case and outer spaces, and an empty last column is ignored. An unknown column is
  // reported ahead of a duplicate one. Blank lines do not count as rows, but ",," does, which
  // makes two rows in the case that expects 2.
  const std::vector<Case> cases = {
      {"", api_errors::import_source_too_large},
      {std::string(10'485'761, '\n'), api_errors::import_source_too_large},
      {ten_mib, std::nullopt, static_cast<std::uint64_t>(std::count(ten_mib.begin(), ten_mib.end(), '\n') - 1)},
      {"url,username,password\n\xFF", api_errors::invalid_import},
      {"\n\n\"\"\n", api_errors::invalid_import},
      {"\xEF\xBB\xBFname,url,username,password,note\n", api_errors::csv_unknown_header},
      {"Name , URL ,Username,Password,Note,\nA,a.example,u,p,n\n", std::nullopt, 1},
      {"name,url,username,password,note,extra\n", api_errors::csv_unknown_header},
      {"url,url,username,password\n", api_errors::csv_duplicate_header},
      {"url,url,username,password,extra\n", api_errors::csv_unknown_header},
      {"name,url,username\n", api_errors::csv_missing_header},
      {",,,\n", api_errors::csv_missing_header},
      {"\n\nurl,username,password\n\nA.example,u,p\n\n,,\n", std::nullopt, 2},
      {"url,username,password\n\"x", api_errors::csv_unbalanced_quotes},
  };
  for (const Case& c : cases) {
    auto batch = read_export(c.text);
    // Cut to 60 bytes, so that a failure does not print a source of 10 MiB.
    const std::string shown = c.text.substr(0, 60);
    if (c.error) {
      ASSERT_FALSE(batch) << shown;
      EXPECT_EQ(batch.error(), *c.error) << shown;
      continue;
    }
    ASSERT_TRUE(batch) << shown << ": " << batch.error().message;
    EXPECT_EQ(batch->total_rows, c.total_rows) << shown;
    EXPECT_TRUE(batch->deduplicate);
    EXPECT_TRUE(batch->folders.empty());
  }
}

TEST(GoogleCsv, ShortRowsReadMissingColumnsAsEmpty) {
  // The row has one field for four columns, and the name column stands last, so columns are found
  // by their header and not by position. The missing name is then taken from the host.
  auto batch = read_export("url,username,password,name\nhttps://a.example\n");
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->items.size(), 1u);
  EXPECT_EQ(text_of(batch->items[0], "username"), "");
  EXPECT_EQ(text_of(batch->items[0], "password"), "");
  EXPECT_EQ(text_of(batch->items[0], "name"), "a.example");
}

TEST(GoogleCsv, FailingRandomSourceIsInternalFailure) {
  SequenceRandom random;
  // The first draw already fails, so no identifier can be made and the whole import is refused
  // instead of returning items without one.
  random.fail_from(0);
  auto batch = read_google_csv(std::string(kHeader) + "A,a.example,u,p,\n",
                               ServiceContext{kFixedNow, random, kNoReopeningBound});
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error(), api_errors::bridge_failed);
}

TEST(GoogleCsv, IdentifiersComeInBatches) {
  std::string text(kHeader);
  for (int i = 0; i < 100; ++i) text += "A,https://a" + std::to_string(i) + ".example,u,p,\n";
  SequenceRandom random;
  auto batch = read_google_csv(text, ServiceContext{kFixedNow, random, kNoReopeningBound});
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->items.size(), 100u);
  // 100 rows need an item and an address identifier each. At most two draws are allowed for the
  // 200, so drawing them one by one would fail here.
  EXPECT_LT(random.fills(), 3u) << "200 identifiers";
}

// Addresses of every kind the exports hold, in rows, against Node's URL.
TEST(GoogleCsv, AddressesAgreeWithNode) {
  // None of these holds a comma, a quote or a line break, so they can go into a row unquoted. An
  // address added here has to keep to that.
  const std::vector<std::string> addresses = {
      "example.com",
      "example.com/login/",
      "https://Example.COM:443/a//",
      "https://example.com:8443/?q=a b#frag",
      "http://b\xC3\xBC"
      "cher.example/",
      "https://xn--bcher-kva.example/path/",
      "android://hash_of_the_signing_key==@com.example.app/",
      "android://x@com.example.app",
      "https://[::1]:8080/",
      "https://192.168.0.1./a/b/",
      "ftp://files.example.org/dir/",
      "https://user:pw@example.com/",
      "sub.example.co.uk/a?b=c/",
      "example.com:8080",
      "localhost:3000/x/",
      "mailto:a/",
      "http://exa mple.com",
      "https://example.com/%7Efoo/",
      "web+app://host/p//",
      "https://example.com/a/..//",
  };
  std::string text(kHeader);
  // The name is left empty, so the item takes its name from the host and the host can be compared
  // with Node's too.
  for (const std::string& address : addresses) text += "," + address + ",u,p,\n";
  auto batch = read_export(text);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->total_rows, addresses.size());

  std::vector<std::string> lines;
  for (const std::string& address : addresses) {
    SecureString line;
    // Written as a JSON string, so that each address reaches the script as one line.
    write_json(JsonValue(std::string_view(address)), line);
    lines.emplace_back(line.view());
  }
  const auto answers = test::run_node_script_at(TOLVANE_SOURCE_DIR "/tests/import/node_csv_address.js", lines);
  ASSERT_EQ(answers.size(), addresses.size());
  // Skipped rows leave no item, so the items need their own index: after mailto:a/ the next
  // address is compared with the item that was already next in line.
  std::size_t item = 0, skipped = 0;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    auto node = parse_json_value(answers[i]);
    ASSERT_TRUE(node.ok()) << answers[i];
    // Node's host name, when there is one, is the item's name.
    const bool kept = node->is_object() && !text_of(*node, "host").empty();
    // With no name in the row, an address that Node refuses or reads with an empty host has to be
    // a skipped row.
    if (!kept) {
      ++skipped;
      continue;
    }
    ASSERT_LT(item, batch->items.size()) << addresses[i];
    EXPECT_EQ(text_of(batch->items[item], "url"), text_of(*node, "href")) << addresses[i];
    EXPECT_EQ(text_of(batch->items[item], "name"), text_of(*node, "host")) << addresses[i];
    ++item;
  }
  // The two totals catch what the loop cannot: items left over at the end and rows skipped without
  // a counterpart in Node's answers.
  EXPECT_EQ(item, batch->items.size());
  EXPECT_EQ(skipped, batch->skipped);
}

}  // namespace
}  // namespace tolvane::imports
