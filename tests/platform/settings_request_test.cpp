// settings.get and settings.update through the exported function: the kind
// check before the session lookup, whole replacement, the refusals that leave
// the session as it was, the stamp that makes every update a change, and the
// settings carried through a save and an unlock.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/document/vault_plaintext.hpp"
#include "platform/request_hooks.hpp"
#include "platform/request_test_support.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;

const std::string kNotObject = error_reply("invalid_settings", "Vault settings must be a JSON object", "t-1");
const std::string kInvalid = error_reply("invalid_settings", "The vault settings are invalid", "t-1");
const std::string kRevisionLimit = error_reply("revision_limit", "The vault revision limit was reached", "t-1");
constexpr std::uint64_t kLastRevision = ~std::uint64_t{0};

// A clock that moves one step further at every request: 2026-01-01T00:00:00Z
// plus half a second, then plus one second, and so on.
class SteppingClock final : public RequestHooks {
 public:
  UtcDateTime now() noexcept override { return UtcDateTime{1'767'225'600'000 + 500 * ++steps_}; }

 private:
  std::int64_t steps_ = 0;
};

// A clock that stands still at 2026-01-01T00:00:00.500Z.
class NewYearClock final : public RequestHooks {
 public:
  UtcDateTime now() noexcept override { return UtcDateTime{1'767'225'600'500}; }
};

// A session over an empty document that passes validation (the shared test
// session's item does not), so an update fails only for its settings.
std::string open_empty_session() {
  VaultDocument document;
  document.version = 1;
  document.id = SecureString(std::string_view("doc-1"));
  document.created_at = SecureString(std::string_view("2026-01-02T03:04:05.000Z"));
  document.updated_at = SecureString(std::string_view("2026-01-02T03:04:05.000Z"));
  auto handle = open_session(VaultSession(make_unlocked("vault-A"), std::move(document), std::nullopt, std::nullopt),
                             system_random_source());
  EXPECT_TRUE(handle.ok());
  return handle.ok() ? std::string(handle.value().view()) : std::string();
}

std::string update(std::string_view handle, std::string_view settings) {
  return send(request("settings.update", with_session(handle, R"("settings":)" + std::string(settings))));
}

// "revision document" of a session, read under the lock.
std::string session_state(std::string_view handle) {
  SessionTableGuard table = lock_session_table();
  const VaultSession* session = table.find(handle);
  if (session == nullptr) return "<gone>";
  SecureString document;
  core::write_vault_plaintext_json(session->document(), document);
  return std::to_string(session->revision()) + " " + std::string(document.view());
}

void set_revision(std::string_view handle, std::uint64_t revision) {
  SessionTableGuard table = lock_session_table();
  SessionAccess::set_revision(*table.find(handle), revision);
}

using SettingsRequests = EmptyTableTest;

// Refusals: each leaves the session's document and revision as they were.
TEST_F(SettingsRequests, UpdateRefusals) {
  struct Case {
    std::string_view what;
    bool real_handle;
    std::string_view settings;
    std::uint64_t revision;
    const std::string& reply;
  };
  const Case cases[] = {
      // The kind is judged before the session is looked up: a stale handle
      // never gets as far as the table.
      {"array, stale handle", false, "[]", 0, kNotObject},
      {"string, stale handle", false, R"("{}")", 0, kNotObject},
      {"null", true, "null", 0, kNotObject},
      {"object, stale handle", false, "{}", 0, kStale},
      {"trash retention past ten years", true, R"({"recovery":{"trashRetentionDays":3651}})", 0, kInvalid},
      {"snapshot interval zero", true, R"({"recovery":{"automaticSnapshotIntervalHours":0}})", 0, kInvalid},
      {"pairing key not a text", true, R"({"extensionPairingKey":7})", 0, kInvalid},
      {"autofill not an object", true, R"({"autofill":[]})", 0, kInvalid},
      {"excluded hosts not a list", true, R"({"autofill":{"excludedHosts":"a.test"}})", 0, kInvalid},
      {"valid, at the revision limit", true, R"({"recovery":{"trashRetentionDays":1}})", kLastRevision, kRevisionLimit},
  };
  for (const Case& c : cases) {
    const std::string handle = open_empty_session();
    set_revision(handle, c.revision);
    const std::string before = session_state(handle);
    EXPECT_EQ(update(c.real_handle ? handle : handle + "A", c.settings), c.reply) << c.what;
    EXPECT_EQ(session_state(handle), before) << c.what;
    lock_session_table().close_all();
  }
}

TEST_F(SettingsRequests, GetAndUpdateOfAStaleSession) {
  const std::string handle = open_empty_session();
  send(request("vault.lock", with_session(handle, R"("discardChanges":true)")));
  EXPECT_EQ(session_state(handle), "<gone>");
  EXPECT_EQ(send(request("settings.get", with_session(handle))), kStale);
  EXPECT_EQ(update(handle, "{}"), kStale);
}

// Each update replaces the document, also when nothing in it differs: the
// same settings under a clock that stands still are still a change.
TEST_F(SettingsRequests, TheSameObjectTwiceIsTwoChanges) {
  SteppingClock stepping;
  NewYearClock fixed;
  struct Case {
    std::string_view what;
    RequestHooks& clock;
    std::string_view stamps[2];
  };
  const Case cases[] = {
      {"a moving clock", stepping, {"2026-01-01T00:00:00.500+00:00", "2026-01-01T00:00:01+00:00"}},
      {"a clock that stands still", fixed, {"2026-01-01T00:00:00.500+00:00", "2026-01-01T00:00:00.500+00:00"}},
  };
  const std::string settings = R"({"autofill":{"excludedHosts":["bank.example"]},"theme":"dark"})";
  for (const Case& c : cases) {
    InstalledHooks installed(c.clock);
    const std::string handle = open_empty_session();
    for (std::uint64_t round = 1; round <= 2; ++round) {
      const JsonValue answer = result_of(update(handle, settings));
      ASSERT_NE(answer.find("summary"), nullptr);
      EXPECT_EQ(*answer.find("changed"), JsonValue(true)) << c.what << round;
      EXPECT_EQ(compact(*answer.find("settings")), settings) << c.what << round;
      EXPECT_EQ(*answer.find("summary")->find("revision"), JsonValue(round)) << c.what;
      EXPECT_EQ(text_member(*answer.find("summary"), "updatedAt"), c.stamps[round - 1]) << c.what;
    }
    lock_session_table().close_all();
  }
}

// Whole replacement, the answers of settings.get, a pending save token left
// alone, and the settings carried by the saved file into a new session.
TEST_F(SettingsRequests, UpdateReplacesWholeAndTheSavedFileCarriesIt) {
  const JsonValue created =
      result_of(send(request("vault.create", R"({"plaintext":)" + two_item_document() + R"(,"password":"pw"})")));
  const std::string handle = text_member(created, "sessionHandle");
  EXPECT_EQ(compact(result_of(send(request("settings.get", with_session(handle))))),
            R"({"revision":0,"settings":{"recovery":{"trashRetentionDays":30}}})");

  // The recovery member the payload lacks is gone, not kept.
  const std::string replaced = R"({"autofill":{"excludedHosts":["a.test"]},"extensionPairingKey":"k"})";
  const JsonValue updated = result_of(update(handle, replaced));
  EXPECT_EQ(compact(*updated.find("settings")), replaced);
  EXPECT_EQ(compact(result_of(send(request("settings.get", with_session(handle))))),
            R"({"revision":1,"settings":)" + replaced + "}");

  const JsonValue prepared = result_of(send(request("vault.prepareSave", with_session(handle))));
  const std::string saved = text_member(prepared, "encryptedVault");
  const std::string token = text_member(prepared, "saveToken");
  // A later update leaves the pending token valid for the revision it was issued at.
  EXPECT_EQ(compact(*result_of(update(handle, "{}")).find("changed")), "true");
  const JsonValue confirmed =
      result_of(send(request("vault.confirmPersisted", with_session(handle, R"("saveToken":")" + token + "\""))));
  const JsonValue* summary = confirmed.find("summary");
  ASSERT_NE(summary, nullptr);
  // Revision 1 is persisted; the session holds revision 2.
  EXPECT_EQ(compact(*summary->find("revision")) + compact(*summary->find("dirty")), "2true");

  const std::string reopened = text_member(
      result_of(send(request("vault.unlock", R"({"encryptedVault":)" + json_literal(saved) + R"(,"password":"pw"})"))),
      "sessionHandle");
  EXPECT_EQ(compact(result_of(send(request("settings.get", with_session(reopened))))),
            R"({"revision":0,"settings":)" + replaced + "}");
}

}  // namespace
}  // namespace tolvane::platform
