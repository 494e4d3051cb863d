// A vault's life through the exported function: create, prepare and confirm
// a save, lock, inspect and unlock the saved text, summary; wrong credentials,
// the migration refusal and a rewrap followed by both passwords.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "platform/opaque_token.hpp"
#include "platform/request_test_support.hpp"
#include "support/codec.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;

// One item, `i1` named "Mail", and no folders. It is raw JSON text that the tests paste unquoted
// as the `plaintext` member, so it must stay one complete object; the id "doc-1", the item id and
// the item count are asserted further down.
constexpr std::string_view kDocument =
    R"({"version":1,"id":"doc-1","createdAt":"2026-01-02T03:04:05.000Z","updatedAt":"2026-01-02T03:04:05.000Z",)"
    R"("items":[{"id":"i1","name":"Mail","createdAt":"2026-01-02T03:04:05.000Z","updatedAt":"2026-01-02T03:04:05.000Z"}],)"
    R"("folders":[],"settings":{}})";

using VaultLifecycleRequests = EmptyTableTest;

// One chain in which each step feeds the next: the text saved here is what gets inspected and
// unlocked after the lock, and the keyfile "AQID" given at creation stays part of the credentials
// until the rewrap.
TEST_F(VaultLifecycleRequests, CreateSaveLockUnlockSummaryAndRewrap) {
  const JsonValue created = result_of(send(request(
      "vault.create", R"({"plaintext":)" + std::string(kDocument) + R"(,"password":"pw","keyfileBase64":"AQID"})")));
  const std::string handle = text_member(created, "sessionHandle");
  EXPECT_EQ(text_member(*created.find("summary"), "plaintextId"), "doc-1");
  EXPECT_EQ(*created.find("summary")->find("dirty"), JsonValue(true));
  // 43 characters is what 32 bytes take in unpadded base64url: 256 bits at 6 per character is
  // 42.67, rounded up.
  EXPECT_EQ(text_member(created, "saveToken").size(), 43u);

  // A save has two halves: this reply carries the text and a token, and handing that token back in
  // `vault.confirmPersisted` is what precedes the clean summary below.
  const JsonValue saved = result_of(send(request("vault.prepareSave", R"({"sessionHandle":")" + handle + "\"}")));
  const std::string vault = text_member(saved, "encryptedVault");
  const std::string token = text_member(saved, "saveToken");
  const JsonValue confirmed = result_of(
      send(request("vault.confirmPersisted", R"({"sessionHandle":")" + handle + R"(","saveToken":")" + token + "\"}")));
  EXPECT_EQ(*confirmed.find("summary")->find("dirty"), JsonValue(false));
  EXPECT_EQ(*result_of(send(request("vault.lock", R"({"sessionHandle":")" + handle + "\"}"))).find("locked"),
            JsonValue(true));

  // No password is sent, so these answers come from what the file shows without being unlocked.
  // The vault is itself JSON, hence `json_literal` to carry it as a string.
  const JsonValue inspected =
      result_of(send(request("vault.inspect", R"({"encryptedVault":)" + json_literal(vault) + "}")));
  EXPECT_EQ(*inspected.find("fileFormatVersion"), JsonValue(std::uint64_t{3}));
  EXPECT_EQ(*inspected.find("requiresMigration"), JsonValue(false));
  EXPECT_EQ(text_member(inspected, "vaultId"), text_member(*created.find("summary"), "vaultId"));

  // Differs from the accepted request below only in its keyfile member. The reply is the same one
  // a wrong password gets in the rewrap, so it does not tell which credential failed.
  const std::string wrong = request(
      "vault.unlock", R"({"encryptedVault":)" + json_literal(vault) + R"(,"password":"pw","keyfileBase64":""})");
  EXPECT_EQ(send(wrong), error_reply("wrong_credentials", "Could not unlock the vault", "t-1"));

  const JsonValue unlocked = result_of(send(request(
      "vault.unlock", R"({"encryptedVault":)" + json_literal(vault) + R"(,"password":"pw","keyfileBase64":"AQID"})")));
  const std::string again = text_member(unlocked, "sessionHandle");
  // The member has to be present and null, not left out: `find` is dereferenced. A newly created
  // vault gets a token at once, an unlocked one has nothing to save yet.
  EXPECT_TRUE(unlocked.find("saveToken")->is_null());
  const JsonValue summary = result_of(send(request("vault.summary", R"({"sessionHandle":")" + again + "\"}")));
  EXPECT_EQ(*summary.find("itemCount"), JsonValue(std::uint64_t{1}));
  EXPECT_EQ(*summary.find("dirty"), JsonValue(false));
  EXPECT_EQ(text_member(summary, "vaultId"), text_member(inspected, "vaultId"));

  // A rewrap checks the current credentials, raises the revision and reaches
  // the file through the next save; both passwords are then tried.
  EXPECT_EQ(send(request("vault.rewrapCredentials",
                         R"({"sessionHandle":")" + again + R"(","currentPassword":"no","newPassword":"new"})")),
            error_reply("wrong_credentials", "Could not unlock the vault", "t-1"));
  const JsonValue rewrapped =
      result_of(send(request("vault.rewrapCredentials",
                             R"({"sessionHandle":")" + again +
                                 R"(","currentPassword":"pw","currentKeyfileBase64":"AQID","newPassword":"new"})")));
  EXPECT_EQ(*rewrapped.find("changed"), JsonValue(true));
  // Exactly 1 after two attempts, so the refused rewrap did not count.
  EXPECT_EQ(*rewrapped.find("summary")->find("revision"), JsonValue(std::uint64_t{1}));
  const std::string rewritten = text_member(
      result_of(send(request("vault.prepareSave", R"({"sessionHandle":")" + again + "\"}"))), "encryptedVault");
  EXPECT_EQ(send(request("vault.unlock", R"({"encryptedVault":)" + json_literal(rewritten) +
                                             R"(,"password":"pw","keyfileBase64":"AQID"})")),
            error_reply("wrong_credentials", "Could not unlock the vault", "t-1"));
  // The rewrap named no new keyfile, so the new password opens the vault alone.
  const JsonValue with_new = result_of(
      send(request("vault.unlock", R"({"encryptedVault":)" + json_literal(rewritten) + R"(,"password":"new"})")));
  EXPECT_EQ(text_member(*with_new.find("summary"), "plaintextId"), "doc-1");
}

// Session handles and save tokens are drawn from the request's random source,
// like every other draw of the request.
TEST_F(VaultLifecycleRequests, HandlesAndTokensComeFromTheRequestsSource) {
  // The system's bytes, each draw of a handle's size kept as the text it makes.
  class Recording final : public RandomSource {
   public:
    // Records a draw only after the system source has filled it; a failed draw is passed on and
    // leaves no text. Size is the only filter, so other draws of the same length may be kept too.
    bool fill(std::span<std::uint8_t> out) noexcept override {
      if (!system_random_source().fill(out)) return false;
      if (out.size() == kOpaqueTokenBytes) texts.emplace_back(base64url_encode_secret(out).view());
      return true;
    }
    std::vector<std::string> texts;
  } source;
  // Declared after `source` and before `installed`, so destruction runs in reverse and neither
  // object outlives the one it was built from.
  RandomSourceHooks hooks(source);
  InstalledHooks installed(hooks);

  const JsonValue created =
      result_of(send(request("vault.create", R"({"plaintext":)" + std::string(kDocument) + R"(,"password":"pw"})")));
  const std::string handle = text_member(created, "sessionHandle");
  const JsonValue saved = result_of(send(request("vault.prepareSave", with_session(handle))));
  const JsonValue unlocked = result_of(
      send(request("vault.unlock", R"({"encryptedVault":)" + json_literal(text_member(saved, "encryptedVault")) +
                                       R"(,"password":"pw"})")));
  for (const std::string& drawn : {handle, text_member(created, "saveToken"), text_member(saved, "saveToken"),
                                   text_member(unlocked, "sessionHandle")}) {
    // `Contains`, not an exact list, because the order of the draws and any others of that size
    // are not part of the rule.
    EXPECT_THAT(source.texts, ::testing::Contains(drawn));
  }
}

// Each save reads only what the commits since the one before changed; every
// file handed out still holds the whole document of its moment.
TEST_F(VaultLifecycleRequests, EverySaveCarriesTheEditsSinceTheLast) {
  const JsonValue created =
      result_of(send(request("vault.create", R"({"plaintext":)" + std::string(kDocument) + R"(,"password":"pw"})")));
  const std::string handle = text_member(created, "sessionHandle");
  // Left without its closing brace so that each request can append its own members and then close
  // the object; `open` below returns the same kind of prefix.
  const std::string session = R"({"sessionHandle":")" + handle + "\"";
  // Prepares without ever confirming, so every later save here follows one that was never
  // acknowledged.
  auto save = [&] {
    return text_member(result_of(send(request("vault.prepareSave", session + "}"))), "encryptedVault");
  };
  // The text is dropped on purpose: this save only sets the point from which the next one has to
  // pick up the edits.
  save();

  result_of(send(request("item.update", session + R"(,"itemId":"i1","item":{"name":"Mail 2"}})")));
  const JsonValue added =
      result_of(send(request("item.create", session + R"(,"item":{"type":"login","name":"Bank"}})")));
  const std::string bank = text_member(*added.find("item"), "id");
  const std::string second = save();
  // Trash and purge fall between the same two saves, so the third file must reflect both at once.
  result_of(send(request("item.trash", session + R"(,"itemIds":["i1"]})")));
  result_of(send(request("item.purge", session + R"(,"itemIds":["i1"]})")));
  const std::string third = save();

  auto open = [&](const std::string& vault) {
    const JsonValue unlocked = result_of(
        send(request("vault.unlock", R"({"encryptedVault":)" + json_literal(vault) + R"(,"password":"pw"})")));
    return R"({"sessionHandle":")" + text_member(unlocked, "sessionHandle") + "\"";
  };
  auto name_of = [&](const std::string& other, const std::string& id) {
    const JsonValue revealed =
        result_of(send(request("item.reveal", other + R"(,"itemId":")" + id + R"(","reveal":"userVisible"})")));
    return text_member(*revealed.find("item"), "name");
  };
  // Opened only after `i1` was purged and the third file made, yet it still shows the renamed
  // item.
  const std::string at_second = open(second);
  EXPECT_EQ(name_of(at_second, "i1"), "Mail 2");
  EXPECT_EQ(name_of(at_second, bank), "Bank");
  const std::string at_third = open(third);
  // One item at the start, plus "Bank", minus the purged `i1`, leaves 1.
  EXPECT_EQ(*result_of(send(request("vault.summary", at_third + "}"))).find("itemCount"), JsonValue(std::uint64_t{1}));
  EXPECT_EQ(name_of(at_third, bank), "Bank");
}

TEST_F(VaultLifecycleRequests, ThirtyTwoSessionsThenSessionLimit) {
  // The shared test vault is wrapped at the cheapest cost, so each unlock is quick.
  const std::string vault(request_test::test_vault_text().view());
  const std::string unlock =
      request("vault.unlock", R"({"encryptedVault":)" + json_literal(vault) + R"(,"password":"pw"})");
  // The same text is unlocked every time, so sessions are counted per unlock, not per vault. The
  // limit is met only if the table starts empty.
  for (int i = 0; i < 32; ++i) {
    ASSERT_NE(text_member(result_of(send(unlock)), "sessionHandle"), "<absent>") << i;
  }
  EXPECT_EQ(send(unlock), error_reply("session_limit", "Lock another vault before opening a new session", "t-1"));
  // The refused 33rd unlock neither added a session nor pushed out an open one.
  EXPECT_EQ(request_test::open_session_count(), 32u);
}

TEST_F(VaultLifecycleRequests, LegacyFilesNeedExplicitMigration) {
  // Only the header is meaningful: "AAAA" decodes to three bytes, fewer than the 16 of a GCM tag,
  // so no password could open it.
  const std::string v1 =
      R"({"header":{"magic":"TOLVANE1","vaultVersion":1,"kdf":"argon2id","kdfParams":{"memoryKiB":8192,)"
      R"("iterations":1,"parallelism":1,"saltBase64":"AAAAAAAAAAAAAAAAAAAAAA=="},"cipher":"aes-256-gcm",)"
      R"("ivBase64":"AAAAAAAAAAAAAAAA","createdAt":"c","updatedAt":"u"},"ciphertext":"AAAA"})";
  const JsonValue inspected =
      result_of(send(request("vault.inspect", R"({"encryptedVault":)" + json_literal(v1) + "}")));
  EXPECT_EQ(*inspected.find("fileFormatVersion"), JsonValue(std::uint64_t{1}));
  EXPECT_EQ(*inspected.find("requiresMigration"), JsonValue(true));
  EXPECT_TRUE(inspected.find("vaultId")->is_null());
  // The answer is the migration refusal and not `wrong_credentials`, so the format is decided
  // before the password matters.
  EXPECT_EQ(send(request("vault.unlock", R"({"encryptedVault":)" + json_literal(v1) + R"(,"password":"x"})")),
            error_reply("migration_required", "Explicit V3 migration is required", "t-1"));
}

}  // namespace
}  // namespace tolvane::platform
