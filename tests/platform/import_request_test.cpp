// import.apply through the exported function: a Google CSV and a Bitwarden
// export merged into an open session, committed once, and imported again as
// duplicates; refusals that leave the session as it was.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "import_request_support.hpp"
#include "platform/request_hooks.hpp"
#include "platform/session_table.hpp"
#include "platform/vault_session.hpp"
#include "request_test_support.hpp"
#include "service_test_support.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;
using namespace service_test;
using namespace import_test;

constexpr std::string_view kCsv =
    "name,url,username,password,note\n"
    "Mail,https://mail.example.com,alice,same,\n"          // a duplicate of the stored item
    "Shop,shop.example.com/cart/,bob,\"p,w\"\"1\",note\n"  // new
    ",,,,\n";                                              // skipped

TEST(ImportRequest, CsvImportCommitsOnceAndAgainFindsOnlyDuplicates) {
  const std::string handle = open_with(kStored);
  const std::uint64_t before = session_revision(handle);
  const std::string reply = send(import_request(handle, "google-csv", kCsv));
  EXPECT_EQ(member(reply, "changed"), "true") << reply;
  EXPECT_EQ(member(reply, "stats"), R"({"conflicts":0,"duplicates":1,"imported":1,"skipped":1,"totalRows":3})");
  EXPECT_EQ(member(reply, "addedFolderIds"), "[]");
  EXPECT_EQ(summary_member(reply, "itemCount"), "2");
  // One commit raises the revision by one, however many rows the source had.
  EXPECT_EQ(session_revision(handle), before + 1);
  const std::string document = document_text(handle);
  EXPECT_NE(document.find(R"("password":"p,w\"1")"), std::string::npos);
  EXPECT_NE(document.find(R"("url":"https://shop.example.com/cart")"), std::string::npos);
  const std::string affected = member(reply, "affectedItemIds");
  // The array as text with a single identifier: two brackets, two quotes and 36 characters, 40 in
  // all. The substring below drops the brackets but keeps the quotes, so the document has to hold
  // the identifier as a whole JSON string.
  ASSERT_EQ(affected.size(), 2u + 2u + 36u) << affected;
  EXPECT_NE(document.find(affected.substr(1, 38)), std::string::npos);

  // Everything is now a duplicate: nothing changes, the revision stays.
  const std::string again = send(import_request(handle, "google-csv", kCsv));
  EXPECT_EQ(member(again, "changed"), "false") << again;
  EXPECT_EQ(member(again, "affectedItemIds"), "[]");
  // The Shop row counts as a duplicate although its address is still written without a scheme, so
  // the comparison does not depend on the spelling in the source. The blank row is skipped as
  // before.
  EXPECT_EQ(member(again, "stats"), R"({"conflicts":0,"duplicates":2,"imported":0,"skipped":1,"totalRows":3})");
  EXPECT_EQ(session_revision(handle), before + 1);
  EXPECT_EQ(document_text(handle), document);
}

TEST(ImportRequest, BitwardenExportAddsFoldersAndItems) {
  const std::string handle = open_with("[]");
  const std::string reply = send(
      import_request(handle, "bitwarden-json",
                     R"({"folders":[{"id":"f","name":"Work"}],"items":[{"type":1,"name":"L","folderId":"f",)"
                     R"("login":{"username":"u","password":"p","totp":"otpauth://totp/A:b?secret=JBSWY3DPEHPK3PXP",)"
                     R"("uris":[{"uri":"https://a.example","match":null}]}},{"type":2,"name":"N"}]})"));
  EXPECT_EQ(member(reply, "changed"), "true") << reply;
  EXPECT_EQ(member(reply, "stats"), R"({"conflicts":0,"duplicates":0,"imported":2,"skipped":0,"totalRows":2})");
  // One folder identifier of 36 characters in quotes and brackets. The source calls its folder
  // "f", so the length also shows that the vault gave it an identifier of its own.
  EXPECT_EQ(member(reply, "addedFolderIds").size(), 2u + 36u + 2u);
  EXPECT_EQ(summary_member(reply, "itemCount"), "2");
}

TEST(ImportRequest, RefusalsLeaveTheSessionAsItWas) {
  const std::string handle = open_with(kStored);
  const std::string document = document_text(handle);
  // Compared along with the document, because a commit that left the text alone would still show
  // in the revision.
  const std::uint64_t before = session_revision(handle);
  // All four go to the same session one after another, so each must leave it usable for the next.
  // They fail at different points: a secret with a character outside base32, a header without the
  // password column, a correct header with no rows, and bytes that are no KDBX file.
  const std::pair<std::string, std::string> cases[] = {
      {import_request(handle, "bitwarden-json", R"({"items":[{"type":1,"login":{"totp":"no secret!"}}]})"),
       error_reply("invalid_import_totp", "An imported TOTP secret is invalid", "t-1")},
      {import_request(handle, "google-csv", "name,url,username\n"),
       error_reply("unsupported_import_schema", "The Google CSV is missing a required header", "t-1")},
      {import_request(handle, "google-csv", "url,username,password\n"),
       error_reply("no_importable_items", "The source contains no importable items or folders", "t-1")},
      {import_request(handle, "keepass-kdbx", "x"),
       error_reply("corrupt_import", "The source is not a valid KeePass KDBX database", "t-1")},
  };
  for (const auto& [sent, want] : cases) EXPECT_EQ(send(sent), want);
  EXPECT_EQ(session_revision(handle), before);
  EXPECT_EQ(document_text(handle), document);
}

TEST(ImportRequest, RevisionAtItsLimitRefusesOnlyAChange) {
  const std::string handle = open_with(kStored);
  {
    // The block ends the guard before anything is sent, since import.apply takes the same table
    // lock. The value set is the largest a 64-bit revision can hold; one more would wrap to 0.
    SessionTableGuard table = lock_session_table();
    SessionAccess::set_revision(*table.find(handle), ~std::uint64_t{0});
  }
  EXPECT_EQ(send(import_request(handle, "google-csv", kCsv)),
            error_reply("revision_limit", "The vault revision limit was reached", "t-1"));
  // Only the row that matches the stored login, so there is nothing to commit and no next revision
  // is needed.
  const std::string duplicates =
      send(import_request(handle, "google-csv", "url,username,password\nhttps://mail.example.com,alice,same\n"));
  EXPECT_EQ(member(duplicates, "changed"), "false") << duplicates;
  EXPECT_EQ(session_revision(handle), ~std::uint64_t{0});
}

}  // namespace
}  // namespace tolvane::platform
