// import.apply gives up the session table lock while it merges. These tests
// hold the merge there and act on the same session from another thread: reads
// answer meanwhile, a change or a lock meanwhile refuses the import and leaves
// the session as the other request left it, and a revision at its limit
// refuses only a changing import. Run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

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

constexpr std::string_view kNewRow = "url,username,password\nhttps://shop.example.com,bob,held-merge-password\n";
constexpr std::string_view kDuplicateRow = "url,username,password\nhttps://mail.example.com,alice,same\n";

using ImportLock = EmptyTableTest;

TEST_F(ImportLock, TheSessionAnswersWhileTheMergeIsHeld) {
  const std::string handle = open_with(kStored);
  std::string summary;
  const std::string reply = import_while(import_request(handle, "google-csv", kNewRow),
                                         [&] { summary = send(request("vault.summary", with_session(handle))); });
  // The summary was read before the commit: one item still.
  EXPECT_NE(summary.find(R"("itemCount":1)"), std::string::npos) << summary;
  EXPECT_EQ(member(reply, "changed"), "true") << reply;
  EXPECT_EQ(summary_member(reply, "itemCount"), "2");
}

TEST_F(ImportLock, AnItemCreatedMeanwhileRefusesTheImportAndStays) {
  const std::string handle = open_with(kStored);
  const std::uint64_t before = session_revision(handle);
  std::string created;
  const std::string reply = import_while(import_request(handle, "google-csv", kNewRow), [&] {
    created = send(request("item.create", with_session(handle, R"("item":{"type":"login","name":"Made meanwhile"})")));
  });
  EXPECT_EQ(reply, error_reply("stale_session", "The vault changed while importing; retry", "t-1"));
  EXPECT_NE(created.find(R"("result")"), std::string::npos) << created;
  EXPECT_EQ(session_revision(handle), before + 1);
  const std::string document = document_text(handle);
  EXPECT_NE(document.find("Made meanwhile"), std::string::npos);
  EXPECT_EQ(document.find("held-merge-password"), std::string::npos);
}

TEST_F(ImportLock, ALockMeanwhileRefusesTheImport) {
  const std::string handle = open_with(kStored);
  std::string locked;
  const std::string reply = import_while(import_request(handle, "google-csv", kNewRow), [&] {
    locked = send(request("vault.lock", with_session(handle, R"("discardChanges":true)")));
  });
  EXPECT_EQ(locked, R"({"protocolVersion":1,"requestId":"t-1","result":{"locked":true}})");
  EXPECT_EQ(reply, error_reply("stale_session", "The vault was locked while importing", "t-1"));
  EXPECT_EQ(open_session_count(), 0u);
}

// The limit is judged on the session found again after the merge: a changing
// import is refused and leaves document, revision, dirty state and save token
// alone; an import of duplicates only commits nothing and is answered.
TEST_F(ImportLock, ARevisionAtItsLimitRefusesOnlyAChangingImport) {
  const std::string handle = open_with(kStored);
  {
    SessionTableGuard table = lock_session_table();
    VaultSession& session = *table.find(handle);
    SessionAccess::set_revision(session, ~std::uint64_t{0});
    set_pending_save_token(session, SecureString(std::string_view("pending-token")));
  }
  const std::string document = document_text(handle);
  auto session_state = [&] {
    SessionTableGuard table = lock_session_table();
    const VaultSession& session = *table.find(handle);
    return std::make_tuple(session.revision(), session.dirty(), session.has_pending_save_token());
  };
  const auto state = session_state();
  std::string summary;
  const auto read_summary = [&] { summary = send(request("vault.summary", with_session(handle))); };

  EXPECT_EQ(import_while(import_request(handle, "google-csv", kNewRow), read_summary),
            error_reply("revision_limit", "The vault revision limit was reached", "t-1"));
  EXPECT_NE(summary.find(R"("result")"), std::string::npos) << summary;
  EXPECT_EQ(session_state(), state);
  EXPECT_EQ(document_text(handle), document);

  const std::string duplicates = import_while(import_request(handle, "google-csv", kDuplicateRow), read_summary);
  EXPECT_EQ(member(duplicates, "changed"), "false") << duplicates;
  EXPECT_EQ(member(duplicates, "stats"), R"({"conflicts":0,"duplicates":1,"imported":0,"skipped":0,"totalRows":1})");
  EXPECT_EQ(session_state(), state);
  EXPECT_EQ(document_text(handle), document);
}

}  // namespace
}  // namespace tolvane::platform
