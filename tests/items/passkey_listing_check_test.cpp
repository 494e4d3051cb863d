// The passkey fuzz target's judgement of whether a listing or an assertion
// writes a stored key, on answers about a small vault whose passkeys' rpIds
// hold each other's keys: answers written from the keys, answers that hold a
// run of a key but would write it whatever the key, and the provider's own.
#include "fuzz/passkey_listing_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "items/passkeys/passkey_provider.hpp"
#include "support/codec.hpp"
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
constexpr std::string_view kClientDataHash = "WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo";

// p's rpId holds q's key and q's rpId holds p's; r's key is a name every
// listing entry may carry.
const std::string kItems = "[" + item("a", passkey("p", "KEYTEXTQ1.example.com", "KEYTEXTP1")) + "," +
                           item("b", passkey("q", "KEYTEXTP1.example.com", "KEYTEXTQ1")) + "," +
                           item("c", passkey("r", "example.com", "username")) + "," +
                           item("e", passkey("t", "example.com", kKeyT)) + "]";

// `text` with every occurrence of the writing `from`, and of each run of it
// the check looks for, replaced by the same part of `to`, a writing as long.
void replace_writing(std::string& text, std::string_view from, std::string_view to) {
  if (from == to) return;
  const std::size_t run = std::min(from.size(), listing_check::kRun);
  const auto replace_all = [&](std::string_view part, std::string_view by) {
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += by.size()) {
      text.replace(at, part.size(), by);
    }
  };
  replace_all(from, to);
  for (std::size_t at = 0; at + run <= from.size(); ++at) replace_all(from.substr(at, run), to.substr(at, run));
}

// The answer `answer`, as written on the vault of `items`, from an operation
// that writes every writing of a stored key in it, and every run of one,
// from that key: on a vault whose keys differ, each becomes the same part of
// the same writing of the vault's key.
VaultOperation copying_keys(std::string answer, std::string items = kItems) {
  return [answer, items](const core::TolvaneVaultPlaintext& vault) -> std::optional<JsonValue> {
    const core::TolvaneVaultPlaintext original = document_of(items);
    const std::vector<StoredPasskey> before = stored_passkeys(original.items);
    const std::vector<StoredPasskey> after = stored_passkeys(vault.items);
    std::string out = answer;
    for (std::size_t k = 0; k < before.size(); ++k) {
      replace_writing(out, before[k].passkey.key, after[k].passkey.key);
      for (std::size_t w = 0; w < before[k].scalar_texts.size(); ++w) {
        replace_writing(out, before[k].scalar_texts[w].view(), after[k].scalar_texts[w].view());
      }
    }
    return json(out);
  };
}

// The same answer from an operation that writes it whatever the keys are.
VaultOperation fixed_answer(std::string answer) {
  return [answer](const core::TolvaneVaultPlaintext&) -> std::optional<JsonValue> { return json(answer); };
}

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
  const core::TolvaneVaultPlaintext d = document_of(kItems);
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
    EXPECT_EQ(listing_holds_no_key(d, copying_keys(c.listing)), c.holds_no_key) << c.what;
  }
}

// A run of a key that the answer keeps when the key is replaced by one alike
// is the answer's own; the same texts written from the key are copies.
TEST(PasskeyListingCheck, ARunTheAnswerKeepsWithAnotherKeyIsItsOwn) {
  const core::TolvaneVaultPlaintext d = document_of(kItems);
  const std::string listings[] = {
      username_of_p(kKeyT.substr(50, 16)),
      username_of_p(kScalarHexT),
      R"([{"itemId":"a","passkeyId":"p","rpId":"KEYTEXTP1.example.com"}])",
      R"([{"itemId":"a","passkeyId":"p","x-KEYTEXTP1":true}])",
      R"([{"itemId":"e","passkeyId":"t","extra":["id )" + std::string(kScalarHexT.substr(20, 16)) + R"( end"]}])",
  };
  for (const std::string& listing : listings) {
    EXPECT_TRUE(listing_holds_no_key(d, fixed_answer(listing))) << listing;
    EXPECT_FALSE(listing_holds_no_key(d, copying_keys(listing))) << listing;
  }
}

// t's key alike reads as a key of the same length that differs from it in
// every character from the scalar's first on, and in every digit of the
// scalar's hex; a text that reads as no key changes in every letter and
// digit, and '-' and '_'.
TEST(PasskeyListingCheck, AKeyAlikeReadsAsTheKeyDoesAndDiffersWhereTheScalarIs) {
  const SecureString alike = key_alike(kKeyT);
  ASSERT_EQ(alike.size(), kKeyT.size());
  const std::vector<SecureString> scalar = listing_check::scalar_texts_of(alike.view());
  ASSERT_EQ(scalar.size(), 3u);
  for (std::size_t i = 0; i < kScalarHexT.size(); ++i) EXPECT_NE(scalar[0].view()[i], kScalarHexT[i]) << i;
  EXPECT_EQ(alike.view().substr(0, 46), kKeyT.substr(0, 46));
  for (std::size_t i = 46; i < kKeyT.size(); ++i) EXPECT_NE(alike.view()[i], kKeyT[i]) << i;
  EXPECT_EQ(key_alike("KEYTEXT-P1_x.").view(), "XRLGRKG_C6-k.");
}

// The assertion of t as the provider writes it passes.
VaultOperation assertion_of_t() {
  return [](const core::TolvaneVaultPlaintext& vault) -> std::optional<JsonValue> {
    auto answer = items::handle_passkey_provider_assert(vault, {"e", "t", "example.com", {}, kClientDataHash});
    if (!answer.ok()) return std::nullopt;
    return std::move(answer).value();
  };
}

// t's key with 12 bytes of its scalar (bytes 36 to 47 of the document,
// characters 48 to 63 of the text) set to what the 16 characters `run`
// decode to: a key that reads, whose text holds `run`.
std::string key_holding(std::string_view run) {
  std::optional<SecureBytes> document = base64url_decode(kKeyT);
  const std::optional<SecureBytes> bytes = base64url_decode(run);
  EXPECT_TRUE(document && bytes && bytes->size() == 12);
  if (!document || !bytes || bytes->size() != 12) return {};
  std::copy(bytes->begin(), bytes->end(), document->begin() + 36);
  return base64url_encode(ByteSpan(document->data(), document->size()));
}

// Another passkey whose stored key holds a run of the signature the
// assertion of t writes, which depends on t's key and the request alone:
// the run is the assertion's own.
TEST(PasskeyListingCheck, ARunOfTheSignatureInAnotherStoredKeyIsTheAssertionsOwn) {
  const std::optional<JsonValue> written = assertion_of_t()(document_of(kItems));
  ASSERT_TRUE(written);
  const std::string run(written->find("signature")->as_string()->view().substr(8, 16));
  const std::string keys[] = {run, key_holding(run)};
  for (const std::string& key : keys) {
    const core::TolvaneVaultPlaintext d = document_of("[" + item("e", passkey("t", "example.com", kKeyT)) + "," +
                                                      item("f", passkey("q", "example.com", key)) + "]");
    ASSERT_EQ(stored_passkeys(d.items).size(), 2u);
    ASSERT_NE(key.find(run), std::string::npos);
    EXPECT_TRUE(assertion_holds_no_key(d, "e", "t", assertion_of_t())) << key;
  }
  EXPECT_FALSE(listing_check::scalar_texts_of(keys[1]).empty());
}

// An assertion of t with a member set to a writing of t's key, as stored in
// the vault it answers about, is caught whatever the member's name.
TEST(PasskeyListingCheck, CatchesAnAssertionThatWritesTheKey) {
  const core::TolvaneVaultPlaintext d = document_of(kItems);
  EXPECT_TRUE(assertion_holds_no_key(d, "e", "t", assertion_of_t()));

  struct Leak {
    const char* what;
    const char* member;
    // The text written, from t's stored key.
    SecureString (*writing)(std::string_view key);
  };
  const Leak leaks[] = {
      {"the signature as the scalar in standard base64", "signature",
       [](std::string_view key) { return std::move(listing_check::scalar_texts_of(key).at(2)); }},
      {"the authenticator data as the key", "authenticatorData",
       [](std::string_view key) { return SecureString(key); }},
      {"the credential id holding the scalar's hex", "credentialId",
       [](std::string_view key) { return std::move(listing_check::scalar_texts_of(key).at(0)); }},
      {"a member the provider does not write, holding a run of the key", "note",
       [](std::string_view key) { return SecureString(key.substr(50, 16)); }},
  };
  for (const Leak& leak : leaks) {
    const VaultOperation leaking = [&leak](const core::TolvaneVaultPlaintext& vault) -> std::optional<JsonValue> {
      std::optional<JsonValue> answer = assertion_of_t()(vault);
      const std::vector<StoredPasskey> keys = stored_passkeys(vault.items);
      if (answer) answer->as_object()->set(leak.member, JsonValue(leak.writing(keys.at(3).passkey.key)));
      return answer;
    };
    EXPECT_FALSE(assertion_holds_no_key(d, "e", "t", leaking)) << leak.what;
  }
}

// The index as the provider writes it passes; an index that writes each
// entry's key into a member is caught, for every passkey, p's key in its
// rpId included.
TEST(PasskeyListingCheck, CatchesAnIndexThatWritesEachKey) {
  const core::TolvaneVaultPlaintext d = document_of(kItems);
  const auto index = [](const char* member) {
    return [member](const core::TolvaneVaultPlaintext& vault) -> std::optional<JsonValue> {
      auto answer = items::handle_passkey_provider_index(vault);
      if (!answer.ok()) return std::nullopt;
      const std::vector<StoredPasskey> keys = stored_passkeys(vault.items);
      for (std::size_t i = 0; member && i < answer->size(); ++i) {
        (*answer)[i].as_object()->set(member, JsonValue(keys.at(i).passkey.key));
      }
      return JsonValue(std::move(answer).value());
    };
  };
  EXPECT_TRUE(listing_holds_no_key(d, index(nullptr)));
  EXPECT_FALSE(listing_holds_no_key(d, index("userHandle")));
  EXPECT_FALSE(listing_holds_no_key(d, index("rpId")));
  EXPECT_FALSE(listing_holds_no_key(d, index("note")));
}

// When ids repeat, an entry names every passkey that has them, and passes
// only when one of them is the source of all its texts.
TEST(PasskeyListingCheck, RepeatedIdsExcuseAnEntryOnlyByOnePasskey) {
  const std::string items = "[" +
                            item("d", passkey("s", "KEYTEXTP1.example.com", "KEYTEXTQ1") + "," +
                                          passkey("s", "example.com", "KEYTEXTP1", "KEYTEXTQ1")) +
                            "]";
  const core::TolvaneVaultPlaintext d = document_of(items);
  EXPECT_TRUE(listing_holds_no_key(
      d, copying_keys(R"([{"itemId":"d","passkeyId":"s","rpId":"KEYTEXTP1.example.com","username":"ada"},
                          {"itemId":"d","passkeyId":"s","rpId":"example.com","username":"KEYTEXTQ1"}])",
                      items)));
  EXPECT_FALSE(listing_holds_no_key(
      d, copying_keys(R"([{"itemId":"d","passkeyId":"s","rpId":"KEYTEXTP1.example.com","username":"KEYTEXTQ1"}])",
                      items)));
}

}  // namespace
}  // namespace tolvane::fuzz
