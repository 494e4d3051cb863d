// The passkey fuzz target's judgement of whether a listing writes a stored
// key, on listings of a small vault whose passkeys' rpIds hold each other's
// keys.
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

// p's rpId holds q's key and q's rpId holds p's; r's key is a name every
// listing entry may carry.
const std::string kItems = "[" + item("a", passkey("p", "KEYTEXTQ1.example.com", "KEYTEXTP1")) + "," +
                           item("b", passkey("q", "KEYTEXTP1.example.com", "KEYTEXTQ1")) + "," +
                           item("c", passkey("r", "example.com", "username")) + "]";

struct Case {
  const char* what;
  const char* listing;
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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(holds_no_key(*json(c.listing).as_array(), *stored_items.as_array()), c.holds_no_key) << c.what;
  }
}

// The index as the provider writes it passes; the same listing with the
// passkeys' rpIds swapped writes each key where its own rpId does not hold it.
TEST(PasskeyListingCheck, CatchesTheIndexWithItsEntriesRpIdsSwapped) {
  const core::TolvaneVaultPlaintext d = document_of(kItems);
  auto index = items::handle_passkey_provider_index(d);
  ASSERT_TRUE(index.ok());
  ASSERT_EQ(index->size(), 3u);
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
