// Secrets that the document readers, the validation and the passkey core
// touch leave no copy in released memory: a partly read document, a
// one-time-code secret and its normalised form, a passkey's private key.
//
// Every block released while an operation runs is kept by the released-memory
// probe and searched once the operation is over.

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/validation.hpp"
#include "core/document/vault_plaintext.hpp"
#include "core/passkey/passkey_credential.hpp"
#include "document_test_fixture.hpp"
#include "probe/released_memory.hpp"
#include "support/crypto/p256.hpp"

namespace tolvane::core::wipe_test {
namespace {

// Longer than any inline string buffer, so every copy lives on the heap.
constexpr std::string_view kSecret = "wipe-probe-password:0123456789abcdefghijklmnopqrstuvwxyz";

TEST(DocumentWipe, RecorderSeesACopyLeftInAnOrdinaryString) {
  const auto released = tolvane::testing::released_during([] { std::string copy(kSecret); });
  EXPECT_TRUE(released.holds(kSecret));
}

TEST(DocumentWipe, PartlyReadDocumentLeavesNoCopy) {
  const std::string head = R"({"version":1,"id":"d","createdAt":"c","updatedAt":"u","items":[{"password":")" +
                           std::string(kSecret) + R"("}])";
  struct Case {
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {head + "}", true},
      {head + "} x", false},                // trailing byte after the whole document
      {head + R"(,"items":[]})", false},    // a member given twice
      {head + R"(,"folders":{}})", false},  // a member of the wrong kind
      {R"([1,"d","c","u",[{"password":")" + std::string(kSecret) + R"("}],null])", false},     // null folders
      {R"([1,"d","c","u",[{"password":")" + std::string(kSecret) + R"("}],[],{},8])", false},  // eight elements
  };
  for (const Case& c : cases) {
    bool read = false;
    const auto released = tolvane::testing::released_during([&] {
      auto document = parse_vault_plaintext(c.text);
      read = document.ok();
    });
    EXPECT_EQ(read, c.read) << c.text;
    EXPECT_FALSE(released.holds(kSecret)) << c.text;
  }
}

TEST(DocumentWipe, OneTimeCodeSecretAndItsNormalisedFormLeaveNoCopy) {
  // Non-ASCII, so normalisation takes the full Unicode road; the second
  // secret normalises to a letter outside base32 and fails.
  struct Case {
    std::string secret;
    std::string normalized;
    bool valid;
  };
  const Case cases[] = {
      {"wipe probe totp\xC2\xA0"
       "abcd-efgh st\xC3\x9F qrst uvwx",
       "WIPEPROBETOTPABCDEFGHSTSSQRSTUVWX", true},
      {"wipe probe totp\xC2\xA0"
       "abcd-efgh \xC3\xA9 qrst uvwx",
       "WIPEPROBETOTPABCDEFGH\xC3\x89QRSTUVWX", false},
  };
  for (const Case& c : cases) {
    JsonValue item = testing::json(R"({"id":"i","name":"n","createdAt":"t","updatedAt":"t"})");
    JsonObject totp;
    totp.set("secret", JsonValue(std::string_view(c.secret)));
    item.as_object()->set("totp", JsonValue(std::move(totp)));
    const TolvaneVaultPlaintext document = testing::document_with(json_array(std::move(item)));
    bool valid = false;
    const auto released = tolvane::testing::released_during([&] { valid = validate_vault_model(document).ok(); });
    EXPECT_EQ(valid, c.valid) << c.normalized;
    EXPECT_FALSE(released.holds(c.secret)) << c.normalized;
    EXPECT_FALSE(released.holds(c.normalized)) << c.normalized;
  }
}

// The secrets of a stored passkey: its key text and the private scalar.
struct PasskeySecrets {
  std::string key_text;
  std::vector<std::uint8_t> scalar;
};

PasskeySecrets secrets_of(const VaultPasskey& passkey) {
  PasskeySecrets s;
  s.key_text = std::string(passkey.key.view());
  auto der = base64url_decode(s.key_text);
  EXPECT_TRUE(der.has_value());
  auto key = crypto::parse_p256_private_key(*der);
  EXPECT_TRUE(key.ok());
  s.scalar.assign(key->scalar().begin(), key->scalar().end());
  return s;
}

void expect_no_copy(const tolvane::testing::ReleasedBytes& released, const PasskeySecrets& s, const char* step) {
  EXPECT_FALSE(released.holds(s.key_text)) << step;
  EXPECT_FALSE(released.holds(s.scalar)) << step;
}

TEST(DocumentWipe, PasskeyKeyLeavesNoCopy) {
  PasskeyCreationRequest request;
  request.rp_id.assign("login.example.com");
  request.username.assign("ada");
  request.user_display_name.assign("Ada");
  request.user_handle.assign(base64url_encode(std::vector<std::uint8_t>{1, 2, 3}));
  request.created_at.assign("2026-01-02T03:04:05.678Z");
  request.user_verified = true;

  std::optional<NewPasskeyCredential> created;
  const auto at_creation = tolvane::testing::released_during([&] {
    auto result = create_passkey_credential(request, system_random_source());
    ASSERT_TRUE(result.ok());
    created.emplace(std::move(result).value());
  });
  const PasskeySecrets secrets = secrets_of(created->passkey);
  expect_no_copy(at_creation, secrets, "creation");

  const std::vector<std::uint8_t> client_data_hash(32, 7);
  const auto at_signing = tolvane::testing::released_during([&] {
    EXPECT_TRUE(sign_passkey_assertion(created->passkey, client_data_hash, true).ok());
    // Refused after the key was decoded: the key text is no key.
    VaultPasskey broken = created->passkey.clone();
    broken.key = SecureString(std::string_view(secrets.key_text.substr(0, 100)));
    EXPECT_FALSE(sign_passkey_assertion(broken, client_data_hash, true).ok());
  });
  expect_no_copy(at_signing, secrets, "signing");

  JsonValue item = testing::json(R"({"id":"i","name":"n","createdAt":"t","updatedAt":"t"})");
  item.as_object()->set("passkeys", json_array(JsonValue(write_vault_passkey(created->passkey))));
  const TolvaneVaultPlaintext document = testing::document_with(json_array(std::move(item)));
  const auto at_validation =
      tolvane::testing::released_during([&] { EXPECT_TRUE(validate_vault_model(document).ok()); });
  expect_no_copy(at_validation, secrets, "validation");
}

}  // namespace
}  // namespace tolvane::core::wipe_test
