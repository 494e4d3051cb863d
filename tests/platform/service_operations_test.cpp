// The operations that hand a session's document to a service, driven through
// the exported request function on sessions opened in this process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/session_table.hpp"
#include "platform/tolvane_platform.h"
#include "platform/vault_session.hpp"
#include "probe/released_memory.hpp"
#include "request_test_support.hpp"
#include "service_test_support.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;
using namespace service_test;

// Sends item, autofill, one-time code, generator and security requests and compares the replies
// with expected JSON text. Sessions come from open_with(), start at revision 0, and are addressed
// by the handle it returns. member() cuts one result member out of a reply as JSON text, so string
// values are compared with their quotes. A commit that changes the document raises the revision by
// one, while reads and refusals must leave it alone, which session_revision() confirms in the
// table itself. The distinctive password, user name and secret let a plain text search show
// whether a value leaked.
constexpr std::string_view kServicePassword = "Vq7-unique-password-Kx93";
constexpr std::string_view kUser = "ann.unique.user@bank.example";
constexpr std::string_view kTotpSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// The two items are deliberately unequal. "bank" has a user name, a URL and an eight-digit TOTP
// entry, so it serves the autofill and code tests. "shop" repeats the same password, which gives
// the reuse check one match besides "bank", and has no TOTP entry, which makes a code request for
// it fail.
std::string items_with_login() {
  return std::string(R"([{"id":"bank","name":"Bank","type":"login","username":")") + std::string(kUser) +
         R"(","password":")" + std::string(kServicePassword) +
         R"(","urls":[{"id":"u1","url":"https://bank.example/login","matchMode":"host-and-subdomains"}],)" +
         R"("totps":[{"id":"t1","secret":")" + std::string(kTotpSecret) + R"(","digits":8}],)" +
         std::string(kNewYearStamps) + R"(},{"id":"shop","name":"Shop","type":"login","password":")" +
         std::string(kServicePassword) + R"(","url":"https://shop.example",)" + std::string(kNewYearStamps) + "}]";
}

// Both arguments are pasted into the JSON without escaping, so callers must pass text that has no
// quotes or backslashes.
std::string one_item(std::string_view id, std::string_view name) {
  return R"([{"id":")" + std::string(id) + R"(","name":")" + std::string(name) + R"(","type":"secure-note",)" +
         std::string(kNewYearStamps) + "}]";
}

class ServiceOperations : public request_test::EmptyTableTest {};

// Each step runs on the same session; `changed` and the summary's revision
// follow the commit rule, and the handler's output sits under its member.
TEST_F(ServiceOperations, ItemOperationsCommitOnlyWhatChanged) {
  const std::string h = open_with(items_with_login());
  const std::string created = send(request("item.create", with_session(h, R"("item":{"name":"Notes"})")));
  // This has to stop the test on failure, because every later step addresses the item created
  // here.
  ASSERT_EQ(member(created, "changed"), "true") << created;
  EXPECT_EQ(summary_member(created, "revision"), "1");
  EXPECT_EQ(summary_member(created, "dirty"), "true");
  auto entry = parse_json_value(member(created, "item"));
  ASSERT_TRUE(entry.ok());
  // The request gave no id, so the one in the reply is the only way to name the item in the steps
  // below.
  const std::string id(entry.value().find("id")->as_string()->view());

  // `revision` is the value expected after the step, so a step that changes nothing repeats the
  // number of the step before it.
  struct Step {
    std::string operation;
    std::string rest;
    std::string changed;
    std::string output_member;
    std::string output;  // empty: not compared
    std::uint64_t revision;
  };
  const std::string ids = R"("itemIds":[")" + id + R"("])";
  // The order matters, since each row starts from the state the previous one left. Creation gave
  // revision 1. Updating to the same name stays at 1 and answers a null item, and the rename gives
  // 2. That rename leaves history to clear, giving 3, and a second clearing finds none and stays
  // at 3. The item is trashed again at 8 because the restore at 7 had taken it out of the trash
  // before the purge.
  const std::vector<Step> steps = {
      {"item.update", R"("itemId":")" + id + R"(","item":{"name":"Notes"})", "false", "item", "null", 1},
      {"item.update", R"("itemId":")" + id + R"(","item":{"name":"Notes 2"})", "true", "item", "", 2},
      {"item.clearHistory", R"("itemId":")" + id + "\"", "true", "cleared", "true", 3},
      {"item.clearHistory", R"("itemId":")" + id + "\"", "false", "cleared", "false", 3},
      {"item.markUsed", R"("itemId":")" + id + "\"", "true", "item", "", 4},
      {"item.setFavorite", ids + R"(,"favorite":true)", "true", "affectedItemIds", "[\"" + id + "\"]", 5},
      {"item.setFavorite", ids + R"(,"favorite":true)", "false", "affectedItemIds", "[]", 5},
      {"item.trash", ids, "true", "affectedItemIds", "[\"" + id + "\"]", 6},
      {"item.restore", ids, "true", "affectedItemIds", "[\"" + id + "\"]", 7},
      {"item.trash", ids, "true", "affectedItemIds", "[\"" + id + "\"]", 8},
      {"item.purge", ids, "true", "affectedItemIds", "[\"" + id + "\"]", 9},
  };
  for (const Step& s : steps) {
    const std::string reply = send(request(s.operation, with_session(h, s.rest)));
    SCOPED_TRACE(s.operation + " " + s.rest + " -> " + reply);
    EXPECT_EQ(member(reply, "changed"), s.changed);
    if (!s.output.empty()) {
      EXPECT_EQ(member(reply, s.output_member), s.output);
    }
    // Applies to rows without an expected output too: the value is not compared, but the member
    // must be present, even if it is null.
    EXPECT_NE(member(reply, s.output_member), "<none>");
    EXPECT_EQ(summary_member(reply, "revision"), std::to_string(s.revision));
    // Reads the stored revision as well, so a reply that announces a commit the session did not
    // keep would fail here.
    EXPECT_EQ(session_revision(h), s.revision);
  }
}

// The update from "First" to "Second" is what puts a version into the history. The test then needs
// that version's id, which it can learn only from a reply, before it can ask for the restore.
TEST_F(ServiceOperations, RestoreVersionTakesTheItemBack) {
  const std::string h = open_with(one_item("a", "First"));
  ASSERT_EQ(
      member(send(request("item.update", with_session(h, R"("itemId":"a","item":{"name":"Second"})"))), "changed"),
      "true");
  const std::string revealed = send(request("item.reveal", with_session(h, R"("itemId":"a","reveal":"userVisible")")));
  auto item = parse_json_value(member(revealed, "item"));
  ASSERT_TRUE(item.ok()) << revealed;
  const JsonValue* history = item.value().find("history");
  // The checks run left to right, so the kind is tested only on a member that exists and emptiness
  // only on an array. The access to element 0 below relies on all three.
  ASSERT_TRUE(history != nullptr && history->as_array() != nullptr && !history->as_array()->empty()) << revealed;
  const JsonValue* version = (*history->as_array())[0].find("id");
  ASSERT_TRUE(version != nullptr && version->as_string() != nullptr) << revealed;
  const std::string restored =
      send(request("item.restoreVersion", with_session(h, R"("itemId":"a","versionId":")" +
                                                              std::string(version->as_string()->view()) + "\"")));
  EXPECT_EQ(member(restored, "changed"), "true") << restored;
  // The quotes are part of the search, so a longer name that merely contains First would not
  // count.
  EXPECT_NE(member(restored, "item").find("\"First\""), std::string::npos) << restored;
  EXPECT_EQ(member(restored, "summary").find("error"), std::string::npos);
}

TEST_F(ServiceOperations, ReadingOperationsReportTheRevisionAndChangeNothing) {
  const std::string h = open_with(items_with_login());
  const std::string listed = send(request("item.list", with_session(h, "")));
  EXPECT_EQ(member(listed, "count"), "2") << listed;
  EXPECT_EQ(member(listed, "revision"), "0");
  EXPECT_EQ(listed.find(kServicePassword), std::string::npos) << "a list entry shows no password";

  const std::string revealed =
      send(request("item.reveal", with_session(h, R"("itemId":"bank","reveal":"userVisible")")));
  // The counterpart of the list check above: the same password that a listing must omit has to
  // appear once the item is revealed.
  EXPECT_NE(member(revealed, "item").find(kServicePassword), std::string::npos) << revealed;
  EXPECT_EQ(member(revealed, "revision"), "0");
  EXPECT_EQ(session_revision(h), 0u);
}

// One session serves all the cases, so its revision must still be 0 after each of them, including
// those that name a handle which was never opened.
TEST_F(ServiceOperations, RefusalsLeaveTheSessionAsItWas) {
  const std::string h = open_with(items_with_login());
  struct Case {
    std::string operation;
    std::string payload;
    // Left empty where only the presence of an error matters and not its exact code or wording.
    std::string reply;
  };
  const std::string stale = error_reply("stale_session", "The vault session is locked or unavailable", "t-1");
  // Two rows with the unknown handle "gone" pin the order of checks. item.list with previews but
  // no authorization answers invalid_input, so that check comes before the session lookup. The
  // reuse check has a complete payload and therefore gets as far as stale_session.
  const std::vector<Case> cases = {
      {"item.reveal", with_session(h, R"("itemId":"none","reveal":"userVisible")"),
       error_reply("item_not_found", "The vault item was not found", "t-1")},
      {"item.markUsed", R"({"sessionHandle":"gone","itemId":"bank"})", stale},
      {"item.create", with_session(h, R"("item":[])"), ""},
      {"item.list", R"({"sessionHandle":"gone","includeCollectionPreviews":true})",
       error_reply("invalid_input", "Collection previews require explicit user-visible authorization", "t-1")},
      {"totp.generate", with_session(h, R"("itemId":"shop","reveal":"userVisible")"), ""},
      {"security.checkPasswordReuse", R"({"sessionHandle":"gone","password":"x","reveal":"userVisible"})", stale},
  };
  for (const Case& c : cases) {
    const std::string reply = send(request(c.operation, c.payload));
    SCOPED_TRACE(c.operation + " " + c.payload);
    if (c.reply.empty()) {
      EXPECT_NE(reply.find(R"("error")"), std::string::npos) << reply;
    } else {
      EXPECT_EQ(reply, c.reply);
    }
    EXPECT_EQ(session_revision(h), 0u);
  }
}

TEST_F(ServiceOperations, AtTheRevisionLimitOnlyAnUnchangedDocumentCommits) {
  const std::string h = open_with(one_item("a", "A"));
  {
    // The block ends the guard's life before the next request, which needs the table lock itself.
    SessionTableGuard table = lock_session_table();
    // Sets the largest 64-bit value directly, since no test could reach it by committing. One more
    // increment would wrap to 0.
    SessionAccess::set_revision(*table.find(h), ~std::uint64_t{0});
  }
  // Trashing would change the document and so need a revision after the last one, which is refused
  // instead of wrapping.
  EXPECT_EQ(send(request("item.trash", with_session(h, R"("itemIds":["a"])"))),
            error_reply("revision_limit", "The vault revision limit was reached", "t-1"));
  // The item was written without a favorite flag, so setting it to false alters nothing. No new
  // revision is needed, and the request succeeds even at the limit.
  const std::string same = send(request("item.setFavorite", with_session(h, R"("itemIds":["a"],"favorite":false)")));
  EXPECT_EQ(member(same, "changed"), "false") << same;
  EXPECT_EQ(member(same, "affectedItemIds"), "[]");
}

// RFC 6238's SHA-1 vectors (eight digits), from a configuration in the
// request and from one stored in an item.
TEST_F(ServiceOperations, OneTimeCodesMatchTheReferenceVectors) {
  const std::string h = open_with(items_with_login());
  // The last time, 20000000000, does not fit in 32 bits, so narrowing it anywhere on the way would
  // give another code. "07081804" shows that a leading zero is kept, which works because the code
  // is sent as a string.
  const std::vector<std::pair<std::uint64_t, std::string>> vectors = {
      {59, "94287082"}, {1111111109, "07081804"}, {1234567890, "89005924"}, {20000000000, "65353130"}};
  for (const auto& [at, code] : vectors) {
    // The raw form carries its own secret and needs no session handle, whereas the stored form
    // below finds the same secret through the item.
    const std::string raw = send(request("totp.generateRaw", R"({"totp":{"secret":")" + std::string(kTotpSecret) +
                                                                 R"(","digits":8},"atUnixSeconds":)" +
                                                                 std::to_string(at) + R"(,"reveal":"userVisible"})"));
    EXPECT_EQ(member(raw, "code"), "\"" + code + "\"") << raw;
    EXPECT_EQ(member(raw, "generatedAtUnixSeconds"), std::to_string(at));
    const std::string stored =
        send(request("totp.generate", with_session(h, R"("itemId":"bank","atUnixSeconds":)" + std::to_string(at) +
                                                          R"(,"reveal":"userVisible")")));
    EXPECT_EQ(member(stored, "code"), "\"" + code + "\"") << stored;
    EXPECT_EQ(member(stored, "itemId"), "\"bank\"");
    EXPECT_EQ(member(stored, "totpId"), "\"t1\"");
  }
  // Without a time the code is for the request's clock reading.
  const std::string now = send(request("totp.generate", with_session(h, R"("itemId":"bank","reveal":"userVisible")")));
  // Eight digits and the two quotes make 10. The digits depend on the real clock, so only the
  // length can be checked.
  EXPECT_EQ(member(now, "code").size(), 10u) << now;
}

// The one clock reading of a request is the time of a code; a clock before
// 1970 is answered as a fault, and the session stays usable.
TEST_F(ServiceOperations, OneTimeCodesUseTheRequestClock) {
  const std::string h = open_with(items_with_login());
  const std::string by_item = with_session(h, R"("itemId":"bank","reveal":"userVisible")");
  const std::string raw =
      R"({"totp":{"secret":")" + std::string(kTotpSecret) + R"(","digits":8},"reveal":"userVisible"})";
  const std::string reveal =
      with_session(h, R"("serviceIdentifiers":[{"kind":"domain","identifier":"bank.example"}],)"
                      R"("purpose":"oneTimeCode","interaction":"systemCredentialPicker","itemId":"bank")");
  // A request sent with the clock reading `unix_ms`.
  const auto send_at = [](std::int64_t unix_ms, const std::string& text) {
    struct FixedClock final : RequestHooks {
      UtcDateTime at;
      explicit FixedClock(UtcDateTime t) : at(t) {}
      UtcDateTime now() noexcept override { return at; }
    } clock(UtcDateTime{unix_ms});
    // The hooks are in place only until the lambda returns. `clock` is declared first and so
    // outlives them, and the last request of this test runs on the ordinary clock again.
    InstalledHooks installed(clock);
    return send(text);
  };
  // The 999 milliseconds must be dropped. 1111111109 lies in the 30-second step 37037036, but
  // rounding up to 1111111110 would start step 37037037 and give a different code.
  const std::string stored = send_at(1111111109999, request("totp.generate", by_item));
  const std::string given = send_at(1111111109999, request("totp.generateRaw", raw));
  const std::string filled = send_at(1111111109999, request("autofill.revealCredential", reveal));
  // One millisecond before 1970 is the sharpest case: an integer division by 1000 that truncates
  // would turn -1 into second 0 and answer with a code that looks valid.
  const std::string early_stored = send_at(-1, request("totp.generate", by_item));
  const std::string early_given = send_at(-1, request("totp.generateRaw", raw));
  const std::string early_filled = send_at(-1, request("autofill.revealCredential", reveal));

  EXPECT_EQ(member(stored, "code"), R"("07081804")") << stored;
  EXPECT_EQ(member(stored, "generatedAtUnixSeconds"), "1111111109");
  EXPECT_EQ(member(given, "code"), R"("07081804")") << given;
  EXPECT_EQ(member(filled, "code"), R"("07081804")") << filled;
  for (const std::string* early : {&early_stored, &early_given, &early_filled}) {
    EXPECT_NE(early->find("internal_failure"), std::string::npos) << *early;
  }
  EXPECT_EQ(member(send(request("totp.generate", by_item)), "itemId"), R"("bank")");
}

TEST_F(ServiceOperations, GeneratorAnswersAndFailsWithItsSource) {
  const std::string pin =
      send(request("generator.generate", R"({"options":{"generatorType":"pin","length":9},"reveal":"userVisible"})"));
  const std::string password = member(pin, "password");
  // Nine digits plus the two quotes. The character set in the next check includes the quote for
  // the same reason.
  ASSERT_EQ(password.size(), 11u) << pin;
  EXPECT_EQ(password.find_first_not_of("\"0123456789"), std::string::npos);
  EXPECT_EQ(member(pin, "type"), "\"pin\"");

  // A length of 3 is refused with an error code of its own, unlike the failing random source
  // below, which is reported as an internal failure.
  const std::string bad =
      send(request("generator.generate", R"({"options":{"generatorType":"pin","length":3},"reveal":"userVisible"})"));
  EXPECT_NE(bad.find("invalid_generator_options"), std::string::npos) << bad;

  const std::string h = open_with("[]");
  FailingRandom failing;
  // Every draw from the first one on fails, so no request can get by on an early success.
  failing.fail_from(1);
  RandomSourceHooks hooks(failing);
  std::string broken;
  // Both replies are declared outside the block so that they can be checked after the ordinary
  // random source is back.
  std::string created;
  {
    InstalledHooks installed(hooks);
    broken =
        send(request("generator.generate", R"({"options":{"generatorType":"pin","length":9},"reveal":"userVisible"})"));
    // Creating an item draws randomness too, so it must answer with the same failure as the
    // generator.
    created = send(request("item.create", with_session(h, R"("item":{"name":"n"})")));
  }
  EXPECT_NE(broken.find("internal_failure"), std::string::npos) << broken;
  EXPECT_NE(created.find("internal_failure"), std::string::npos) << created;
}

TEST_F(ServiceOperations, AutofillFindsAndRevealsTheLogin) {
  const std::string h = open_with(items_with_login());
  const std::string ids = R"("serviceIdentifiers":[{"kind":"domain","identifier":"bank.example"}],"purpose":"any")";
  const std::string query = send(request("autofill.queryCandidates", with_session(h, ids)));
  // The candidate is found by matching the requested domain bank.example with the host of the
  // item's URL.
  EXPECT_NE(member(query, "candidates").find("\"bank\""), std::string::npos) << query;
  EXPECT_EQ(query.find(kServicePassword), std::string::npos);

  // Starts with a comma because it is appended after the "purpose" member, which is the only part
  // that differs between the two reveals.
  const std::string pick = R"(,"interaction":"systemCredentialPicker","itemId":"bank")";
  const std::string reveal = send(request(
      "autofill.revealCredential",
      with_session(
          h, R"("serviceIdentifiers":[{"kind":"domain","identifier":"bank.example"}],"purpose":"password")" + pick)));
  EXPECT_EQ(member(reveal, "password"), "\"" + std::string(kServicePassword) + "\"") << reveal;
  const std::string code = send(request(
      "autofill.revealCredential",
      with_session(
          h,
          R"("serviceIdentifiers":[{"kind":"domain","identifier":"bank.example"}],"purpose":"oneTimeCode")" + pick)));
  EXPECT_EQ(member(code, "code").size(), 10u) << code;
  // Handing out a password or a code through autofill is a read: unlike item.markUsed, it commits
  // nothing.
  EXPECT_EQ(session_revision(h), 0u);
}

TEST_F(ServiceOperations, SecurityOperationsAnswerWithoutSecrets) {
  const std::string h = open_with(items_with_login());
  const std::string report = send(request("security.analyze", with_session(h, R"("reveal":"userVisible")")));
  EXPECT_EQ(member(report, "revision"), "0") << report;
  EXPECT_EQ(report.find("\"error\""), std::string::npos) << report;
  // The report covers two items that share this password, so it must be able to describe them
  // without quoting what they share.
  EXPECT_EQ(report.find(kServicePassword), std::string::npos);
  EXPECT_EQ(report.find(kUser), std::string::npos);
  EXPECT_EQ(report.find(kTotpSecret), std::string::npos);

  // "bank" and "shop" both hold the password, but naming "bank" as the current item leaves it out
  // of the matches, so the count is 1 and not 2.
  const std::string reuse = send(request("security.checkPasswordReuse",
                                         with_session(h, R"("password":")" + std::string(kServicePassword) +
                                                             R"(","currentItemId":"bank","reveal":"userVisible")")));
  EXPECT_EQ(member(reuse, "count"), "1") << reuse;
  EXPECT_EQ(member(reuse, "matches"), R"([{"itemId":"shop","itemName":"Shop"}])");
  EXPECT_EQ(member(reuse, "revision"), "0");
  // A password found nowhere is a normal answer with an empty list, not an error.
  const std::string none =
      send(request("security.checkPasswordReuse", with_session(h, R"("password":"other","reveal":"userVisible")")));
  EXPECT_EQ(member(none, "count"), "0") << none;
  EXPECT_EQ(member(none, "matches"), "[]");
}

// Whatever an operation released while it ran holds none of the vault's
// passwords; the reply is inspected in place and never copied.
TEST_F(ServiceOperations, ReleasedMemoryHoldsNoPassword) {
  const std::string h = open_with(items_with_login());
  const std::string reveal = R"("serviceIdentifiers":[{"kind":"domain","identifier":"bank.example"}],)"
                             R"("purpose":"password","interaction":"systemCredentialPicker","itemId":"bank")";
  // The request texts are built before recording starts. One of them contains the password, and
  // building it inside the recorded stretch would release buffers that hold it.
  const std::vector<std::string> requests = {
      request("autofill.revealCredential", with_session(h, reveal)),
      request("security.analyze", with_session(h, R"("reveal":"userVisible")")),
      request("security.checkPasswordReuse",
              with_session(h, R"("password":")" + std::string(kServicePassword) + R"(","reveal":"userVisible")")),
      request("item.reveal", with_session(h, R"("itemId":"bank","reveal":"userVisible")")),
  };
  for (const std::string& text : requests) {
    bool answered = false;
    const testing::ReleasedBytes released = testing::released_during([&] {
      char* reply = tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
      // Without this check a request refused early would pass the test, as it would never have
      // touched a secret.
      answered = reply != nullptr && std::strstr(reply, "\"result\"") != nullptr;
      // Freed inside the recorded stretch so that the reply's own buffer, which can hold the
      // password, is among the memory examined.
      tolvane_native_string_free(reply);
    });
    SCOPED_TRACE(text);
    EXPECT_TRUE(answered);
    // The searches below prove something only if the recording had room for everything that was
    // released.
    EXPECT_FALSE(released.overflowed());
    EXPECT_FALSE(released.holds(kServicePassword));
    EXPECT_FALSE(released.holds(kTotpSecret));
  }
}

}  // namespace
}  // namespace tolvane::platform
