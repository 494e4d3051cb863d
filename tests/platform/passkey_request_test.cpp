// The passkey operations through the exported function: the registration's
// answer and save protocol, the backup confirmation's gate, and the failures
// (a random draw, a clock before 1970) that must leave the session as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/document/vault_plaintext.hpp"
#include "core/vault_file/file_v3.hpp"
#include "platform/request_test_support.hpp"
#include "probe/released_memory.hpp"
#include "support/codec.hpp"
#include "support/crypto/hash.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;

// Registers a passkey in a freshly unlocked test vault and follows what the session and the
// handed-out file do next. The save token from the registration confirms the save, the hash of the
// file serves as evidence for the backup confirmation, and the failure tests compare session_state
// before and after a request. Clock and random failures are injected through installed hooks. The
// username is distinctive so that the last test can search released memory for it.
constexpr std::string_view kUsername = "odile-lantern-user";

// Each call opens another session on the same vault text, so the registration that follows is the
// first commit.
std::string unlock_test_vault() {
  return text_member(
      result_of(send(request(
          "vault.unlock", R"({"encryptedVault":)" + json_literal(test_vault_text().view()) + R"(,"password":"pw"})"))),
      "sessionHandle");
}

// The rpId and userHandle must match those in the passkey.signalCurrentUserDetails request of the
// clock test; change them together.
std::string create_request(const std::string& handle) {
  return request("passkey.providerCreate",
                 with_session(handle, R"("rpId":"example.com","username":")" + std::string(kUsername) +
                                          R"(","userDisplayName":"","userHandle":"AQID","supportedAlgorithms":[-7],)"
                                          R"("clientDataHash":")" +
                                          base64url_encode(std::vector<std::uint8_t>(32, 5)) +
                                          R"(","authorization":"systemCredentialProviderForeground")"));
}

std::string error_code(const std::string& reply) {
  auto parsed = parse_json_value(reply);
  if (!parsed || !parsed->find("error")) return "<none>";
  return text_member(*parsed->find("error"), "code");
}

// The fixed clock is installed only while this function runs, so just the one request sees it. It
// is declared before the installer and therefore outlives it.
std::string sent_at(std::int64_t unix_ms, const std::string& text) {
  struct FixedClock final : RequestHooks {
    UtcDateTime at;
    explicit FixedClock(UtcDateTime t) : at(t) {}
    UtcDateTime now() noexcept override { return at; }
  } clock(UtcDateTime{unix_ms});
  InstalledHooks installed(clock);
  return send(text);
}

// Hashes the vault text exactly as handed out, so the result changes with any byte of the file.
std::string generation_of(std::string_view encrypted_vault) {
  return "sha256:" + hex_encode(crypto::sha256(as_bytes(encrypted_vault)));
}

using PasskeyRequests = EmptyTableTest;

TEST_F(PasskeyRequests, RegistrationIsCommittedAndHandedOutForSaving) {
  const std::string h = unlock_test_vault();
  // Taken before the registration, so that the commit has an outstanding token to make stale.
  const std::string earlier = text_member(result_of(send(request("vault.prepareSave", with_session(h)))), "saveToken");
  const JsonValue created = result_of(send(create_request(h)));
  EXPECT_EQ(*created.find("changed")->as_bool(), true);
  // 32 random bytes in base64url without padding: 256 bits at 6 bits a character need 43
  // characters.
  EXPECT_EQ(text_member(created, "saveToken").size(), 43u);
  const JsonValue& summary = *created.find("summary");
  EXPECT_EQ(*summary.find("revision")->as_unsigned(), 1u);
  // Handing out the file does not make the session clean; only vault.confirmPersisted does.
  EXPECT_EQ(*summary.find("dirty")->as_bool(), true);
  const JsonValue& item = *created.find("item");
  EXPECT_EQ(item.find("passkeys"), nullptr);
  // The request sends an empty display name, and the item is named after the username.
  EXPECT_EQ(text_member(item, "name"), kUsername);
  // The earlier token no longer confirms; the one handed out does.
  EXPECT_EQ(error_code(send(request("vault.confirmPersisted", with_session(h, R"("saveToken":")" + earlier + "\"")))),
            "stale_save");
  const std::string confirmed = send(request(
      "vault.confirmPersisted", with_session(h, R"("saveToken":")" + text_member(created, "saveToken") + "\"")));
  EXPECT_EQ(error_code(confirmed), "<none>") << confirmed;
  // The vault handed out opens with the new item in it.
  const JsonValue reopened = result_of(
      send(request("vault.unlock", R"({"encryptedVault":)" + json_literal(text_member(created, "encryptedVault")) +
                                       R"(,"password":"pw"})")));
  // Asked on the reopened session, so the passkey is counted from the file and not from the first
  // session's memory.
  const JsonValue index =
      result_of(send(request("passkey.providerIndex", with_session(text_member(reopened, "sessionHandle")))));
  EXPECT_EQ(*index.find("count")->as_unsigned(), 1u);
}

TEST_F(PasskeyRequests, BackupConfirmationNeedsAPersistedCleanSessionAndItsGeneration) {
  const std::string h = unlock_test_vault();
  const JsonValue created = result_of(send(create_request(h)));
  const std::string generation = generation_of(text_member(created, "encryptedVault"));
  const auto confirm = [&](const std::string& sent) {
    return send(request("passkey.confirmBackup",
                        with_session(h, R"("kind":"encryptedBackup","backedUpGenerationSha256":")" + sent + "\"")));
  };
  // Dirty with a save handed out: the gate.
  EXPECT_EQ(error_code(confirm(generation)), "save_required");
  ASSERT_EQ(error_code(send(request("vault.confirmPersisted",
                                    with_session(h, R"("saveToken":")" + text_member(created, "saveToken") + "\"")))),
            "<none>");
  // Preparing a save on a clean session is enough to close the gate again until its token is
  // confirmed.
  const JsonValue prepared = result_of(send(request("vault.prepareSave", with_session(h))));
  EXPECT_EQ(error_code(confirm(generation)), "save_required");  // a save pending
  ASSERT_EQ(error_code(send(request("vault.confirmPersisted",
                                    with_session(h, R"("saveToken":")" + text_member(prepared, "saveToken") + "\"")))),
            "<none>");
  // The generation that counts is now the file of this second save, the last one confirmed.
  const std::string current = generation_of(text_member(prepared, "encryptedVault"));
  ASSERT_NE(current, generation);  // a save rebuilds the file
  std::string upper = current;
  // Subtracting 32 turns a to f into A to F. It also changes the a in the prefix, which the next
  // line puts back so that only the digits differ.
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 32 : c);
  upper.replace(0, 7, "sha256:");
  // The session is clean here, so the evidence itself is refused: an older file, upper-case
  // digits, and a hash without its seven-character prefix.
  for (const std::string& refused : {generation, upper, current.substr(7)})
    EXPECT_EQ(error_code(confirm(refused)), "invalid_passkey_request") << refused;

  const JsonValue marked = result_of(confirm(current));
  EXPECT_EQ(*marked.find("affectedCount")->as_unsigned(), 1u);
  EXPECT_EQ(*marked.find("changed")->as_bool(), true);
  EXPECT_EQ(*marked.find("passkeys")->as_array()->front().find("backupState")->as_bool(), true);
  // Marking the backup is a change to the vault, so the session is dirty again.
  EXPECT_EQ(*marked.find("summary")->find("dirty")->as_bool(), true);
  EXPECT_EQ(error_code(confirm(current)), "save_required");  // the evidence itself must be saved
}

TEST_F(PasskeyRequests, AClockBefore1970ChangesNothing) {
  const std::string h = unlock_test_vault();
  const JsonValue created = result_of(send(create_request(h)));
  const std::string passkey_id = text_member(*created.find("registration"), "passkeyId");
  const std::string item_id = text_member(*created.find("item"), "id");
  const std::string before = session_state(h);
  // One session serves all three requests, because each must leave its state untouched.
  for (const std::string& text :
       {create_request(h),
        request("passkey.lifecycleSetState", with_session(h, R"("itemId":")" + item_id + R"(","passkeyId":")" +
                                                                 passkey_id + R"(","state":"hidden")")),
        request("passkey.signalCurrentUserDetails",
                with_session(h, R"("rpId":"example.com","userHandle":"AQID","username":"x")"))}) {
    // One millisecond before the start of 1970. Only the start of the reply is compared, as more
    // may follow the error's message.
    const std::string reply = sent_at(-1, text);
    EXPECT_EQ(reply.find(R"({"error":{"code":"internal_failure","message":"The native bridge failed safely"})"), 0u)
        << reply;
    EXPECT_EQ(session_state(h), before);
  }
}

TEST_F(PasskeyRequests, EveryFailedDrawOfARegistrationFailsSafely) {
  std::size_t draws = 0;
  {
    // A first run without failures counts the draws. The unlock comes before the hooks are
    // installed, so only the registration's draws are counted.
    const std::string h = unlock_test_vault();
    FailingRandom counting;
    RandomSourceHooks hooks(counting);
    InstalledHooks installed(hooks);
    ASSERT_EQ(error_code(send(create_request(h))), "<none>");
    draws = counting.draws();
  }
  // The save token, the key, the credential id, the passkey id, the item's
  // id and its address's id come before the commit; the rest belong to the
  // save that follows it.
  constexpr std::size_t kBeforeCommit = 6;
  // At least one draw must follow the commit, or the second branch below would go untested.
  ASSERT_GT(draws, kBeforeCommit);
  for (std::size_t k = 1; k <= draws; ++k) {
    SCOPED_TRACE(k);
    // Drops the session of the previous round, so that each k starts from a newly unlocked vault.
    lock_session_table().close_all();
    const std::string h = unlock_test_vault();
    const std::string text = create_request(h);
    const std::string before = session_state(h);
    RecordingRandom failing;
    // Counting starts at 1: k = 1 fails the first draw, k = 6 the last one before the commit, and
    // k = 7 the first one of the save.
    failing.fail_from(k);
    const WatchedReply watched = send_watched(text, failing);
    const std::optional<std::string>& reply = watched.error;
    const testing::ReleasedBytes& released = watched.released;
    ASSERT_TRUE(reply.has_value()) << "the request succeeded";
    EXPECT_EQ(reply->find(R"({"error":{"code":"internal_failure","message":"The native bridge failed safely"})"), 0u)
        << *reply;
    if (k <= kBeforeCommit) {
      EXPECT_EQ(session_state(h), before);
    } else {
      // The registration stays committed, with no save handed out for it.
      const JsonValue summary = result_of(send(request("vault.summary", with_session(h))));
      EXPECT_EQ(*summary.find("revision")->as_unsigned(), 1u);
      EXPECT_EQ(*summary.find("dirty")->as_bool(), true);
      // Locked only after vault.summary has answered, and released at the end of this branch.
      SessionTableGuard table = lock_session_table();
      EXPECT_FALSE(table.find(h)->has_pending_save_token());
    }
    // If the record had overflowed, not finding a secret in it would prove nothing.
    EXPECT_FALSE(released.overflowed());
    EXPECT_FALSE(released.holds(kUsername));
    // The 32-byte draws are the save token, the key's scalar and the
    // credential id; the last is public (it is in the authenticator data).
    const auto keys = failing.keys();
    // With a small k the request stops before both secrets are drawn, so the count is capped at
    // what was recorded.
    for (std::size_t i = 0; i < std::min<std::size_t>(keys.size(), 2); ++i) EXPECT_FALSE(released.holds(keys[i])) << i;
  }
}

}  // namespace
}  // namespace tolvane::platform
