// The passkey fuzz target's judgement of whether a listing or an assertion
// writes a stored key, on replies of a small vault whose passkeys' rpIds hold
// each other's keys.
#include "fuzz/passkey_listing_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "items/passkeys/passkey_provider.hpp"
#include "support/json/json_value.hpp"
#include "tests/items/item_fixture.hpp"

namespace tolvane::fuzz {
namespace {

using items::testing::document_of;
using items::testing::json;
using items::testing::stored;

std::string passkey(std::string_view id, std::string_view rp_id, std::string_view key,
                    std::string_view username = "ada") {
  return R"({"id":")" + std::string(id) + R"(","credentialId":"Y3JlZC0x","rpId":")" + std::string(rp_id) +
         R"(","username":")" + std::string(username) + R"(","userDisplayName":"Ada","userHandle":"AQID","key":")" +
         std::string(key) +
         R"(","algorithm":-7,"createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z",)"
         R"("state":"active","backupEligible":true,"backupState":false,"signCount":0})";
}

std::string item(std::string_view id, const std::string& passkeys) {
  return stored(id, R"("type":"login","passkeys":[)" + passkeys + "]");
}

// t's key reads: the PKCS#8 document of the scalar below, without a public
// point. The scalar starts at byte 35, so none of its writings is a run of
// the key's text.
constexpr std::string_view kKeyT =
    "MEECAQAwEwYHKoZIzj0CAQYIKoZIzj0DAQcEJzAlAgEBBCApsuxnSGaiL5Na9LroKUlKsIQt6MQ0OyvGj8XWsYVvUQ";
constexpr std::string_view kScalarHexT = "29b2ec674866a22f935af4bae829494ab0842de8c4343b2bc68fc5d6b1856f51";
constexpr std::string_view kScalarHexUpperT = "29B2EC674866A22F935AF4BAE829494AB0842DE8C4343B2BC68FC5D6B1856F51";
constexpr std::string_view kScalarBase64T = "KbLsZ0hmoi+TWvS66ClJSrCELejENDsrxo/F1rGFb1E=";

// p's rpId holds q's key and q's rpId holds p's; r's key is a name every
// listing entry may carry.
const std::string kItems = "[" + item("a", passkey("p", "KEYTEXTQ1.example.com", "KEYTEXTP1")) + "," +
                           item("b", passkey("q", "KEYTEXTP1.example.com", "KEYTEXTQ1")) + "," +
                           item("c", passkey("r", "example.com", "username")) + "," +
                           item("e", passkey("t", "example.com", kKeyT)) + "]";

// An entry of passkey p whose username is `text`.
std::string username_of_p(std::string_view text) {
  return R"([{"itemId":"a","passkeyId":"p","username":")" + std::string(text) + R"("}])";
}

struct Case {
  const char* what;
  std::string listing;
  bool holds_no_key;
};

TEST(PasskeyListingCheck, JudgesEachTextByTheEntrysOwnPasskey) {
  const JsonValue stored_items = json(kItems);
  const Case cases[] = {
      {"own rpId, holding another passkey's key", R"([{"itemId":"a","passkeyId":"p","rpId":"KEYTEXTQ1.example.com"}])",
       true},
      {"the other passkey's own rpId", R"([{"itemId":"b","passkeyId":"q","rpId":"KEYTEXTP1.example.com"}])", true},
      {"own key as rpId, held by another passkey's rpId", R"([{"itemId":"a","passkeyId":"p","rpId":"KEYTEXTP1"}])",
       false},
      {"another passkey's rpId", R"([{"itemId":"a","passkeyId":"p","rpId":"KEYTEXTP1.example.com"}])", false},
      {"own rpId written as another member", R"([{"itemId":"a","passkeyId":"p","username":"KEYTEXTQ1.example.com"}])",
       false},
      {"ids naming no stored passkey", R"([{"itemId":"b","passkeyId":"p","rpId":"KEYTEXTQ1.example.com"}])", false},
      {"no ids", R"([{"rpId":"KEYTEXTQ1.example.com"}])", false},
      {"one good entry and one that copies", R"([{"itemId":"a","passkeyId":"p","rpId":"KEYTEXTQ1.example.com"},
                                                 {"itemId":"b","passkeyId":"q","rpId":"KEYTEXTQ1.example.com"}])",
       false},
      {"key inside a text deeper in a member", R"([{"itemId":"a","passkeyId":"p","rpId":["KEYTEXTQ1.example.com"]}])",
       false},
      {"key as a member name", R"([{"itemId":"a","passkeyId":"p","KEYTEXTQ1":true}])", false},
      {"key inside a member name", R"([{"itemId":"a","passkeyId":"p","x-KEYTEXTP1":true}])", false},
      {"key as a member name deeper in a member", R"([{"itemId":"a","passkeyId":"p","extra":{"KEYTEXTQ1":1}}])", false},
      {"key that is a name the listing writes", R"([{"itemId":"c","passkeyId":"r","username":"ada"}])", true},
      {"key inside a name the listing does not write", R"([{"itemId":"c","passkeyId":"r","usernames":"ada"}])", false},
      {"key that is a listing name, as a value", R"([{"itemId":"c","passkeyId":"r","userDisplayName":"username"}])",
       false},
      {"a run of 16 characters of a key", username_of_p(kKeyT.substr(50, 16)), false},
      {"a run of 15 characters of a key", username_of_p(kKeyT.substr(50, 15)), true},
      {"the scalar in lower-case hex", username_of_p(kScalarHexT), false},
      {"the scalar in upper-case hex", username_of_p(kScalarHexUpperT), false},
      {"the scalar in standard base64", username_of_p(kScalarBase64T), false},
      {"the scalar in standard base64 as the passkey's own rpId",
       R"([{"itemId":"e","passkeyId":"t","rpId":")" + std::string(kScalarBase64T) + R"("}])", false},
      {"16 characters of the scalar's hex deeper in a member",
       R"([{"itemId":"e","passkeyId":"t","extra":["id )" + std::string(kScalarHexT.substr(20, 16)) + R"( end"]}])",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(holds_no_key(*json(c.listing).as_array(), *stored_items.as_array()), c.holds_no_key) << c.what;
  }
}

// The assertion of t as the provider writes it passes; a member of it that
// holds a writing of the key does not, whatever its name.
TEST(PasskeyListingCheck, JudgesAnAssertionByThePasskeyItsRequestNames) {
  const core::TolvaneVaultPlaintext d = document_of(kItems);
  auto assertion = items::handle_passkey_provider_assert(
      d, {"e", "t", "example.com", {}, "WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo"});
  ASSERT_TRUE(assertion.ok());
  EXPECT_TRUE(assertion_holds_no_key(*assertion, d.items, "e", "t"));

  struct Change {
    const char* what;
    const char* member;
    std::string_view text;
  };
  const Change changes[] = {
      {"the signature as the scalar in standard base64", "signature", kScalarBase64T},
      {"the authenticator data as the key", "authenticatorData", kKeyT},
      {"the credential id holding the scalar's hex", "credentialId", kScalarHexT},
      {"a member the provider does not write, holding a run of the key", "note", kKeyT.substr(30, 16)},
  };
  for (const Change& c : changes) {
    JsonValue changed = assertion->clone();
    changed.as_object()->set(c.member, JsonValue(SecureString(c.text)));
    EXPECT_FALSE(assertion_holds_no_key(changed, d.items, "e", "t")) << c.what;
  }
}

// The index as the provider writes it passes; the same listing with the
// passkeys' rpIds swapped writes each key where its own rpId does not hold it.
TEST(PasskeyListingCheck, CatchesTheIndexWithItsEntriesRpIdsSwapped) {
  const core::TolvaneVaultPlaintext d = document_of(kItems);
  auto index = items::handle_passkey_provider_index(d);
  ASSERT_TRUE(index.ok());
  ASSERT_EQ(index->size(), 4u);
  EXPECT_TRUE(holds_no_key(*index, d.items));

  JsonObject& p = *(*index)[0].as_object();
  JsonObject& q = *(*index)[1].as_object();
  JsonValue p_rp_id = p.find("rpId")->clone();
  p.set("rpId", q.find("rpId")->clone());
  q.set("rpId", std::move(p_rp_id));
  EXPECT_FALSE(holds_no_key(*index, d.items));
}

// When ids repeat, an entry names every passkey that has them, and passes
// only when one of them is the source of all its texts.
TEST(PasskeyListingCheck, RepeatedIdsExcuseAnEntryOnlyByOnePasskey) {
  const JsonValue stored_items = json("[" +
                                      item("d", passkey("s", "KEYTEXTP1.example.com", "KEYTEXTQ1") + "," +
                                                    passkey("s", "example.com", "KEYTEXTP1", "KEYTEXTQ1")) +
                                      "]");
  EXPECT_TRUE(holds_no_key(*json(R"([{"itemId":"d","passkeyId":"s","rpId":"KEYTEXTP1.example.com","username":"ada"},
                                      {"itemId":"d","passkeyId":"s","rpId":"example.com","username":"KEYTEXTQ1"}])")
                                .as_array(),
                           *stored_items.as_array()));
  EXPECT_FALSE(holds_no_key(
      *json(R"([{"itemId":"d","passkeyId":"s","rpId":"KEYTEXTP1.example.com","username":"KEYTEXTQ1"}])").as_array(),
      *stored_items.as_array()));
}

}  // namespace
}  // namespace tolvane::fuzz
