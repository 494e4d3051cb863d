// Secrets that the document readers, the validation and the passkey core
// touch leave no copy in released memory: a partly read document, a
// one-time-code secret and its normalised form, a passkey's private key.
//
// Global operator new/delete are routed through malloc/free here, so that
// every block released while a recording runs can be kept and searched once
// the operation is over.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/validation.hpp"
#include "core/document/vault_plaintext.hpp"
#include "core/passkey/passkey_credential.hpp"
#include "document_test_fixture.hpp"
#include "support/crypto/p256.hpp"

namespace tolvane::core::wipe_test {
namespace {

namespace recorder {
thread_local bool on = false;
thread_local std::vector<unsigned char>* released = nullptr;
thread_local bool overflow = false;

void keep(const void* block, std::size_t size) noexcept {
  if (!on || block == nullptr) return;
  if (released->capacity() - released->size() < size) {
    overflow = true;
    return;
  }
  const auto* bytes = static_cast<const unsigned char*>(block);
  released->insert(released->end(), bytes, bytes + size);  // within capacity: no allocation
}

// The bytes of every block that `fn` released, end to end.
template <class Fn>
std::vector<unsigned char> released_during(Fn&& fn) {
  std::vector<unsigned char> kept;
  kept.reserve(std::size_t{256} << 20);
  released = &kept;
  overflow = false;
  on = true;
  fn();
  on = false;
  released = nullptr;
  EXPECT_FALSE(overflow);
  return kept;
}
}  // namespace recorder

bool holds(const std::vector<unsigned char>& released, std::span<const std::uint8_t> pattern) {
  return std::search(released.begin(), released.end(), pattern.begin(), pattern.end()) != released.end();
}
bool holds(const std::vector<unsigned char>& released, std::string_view pattern) {
  return holds(released, as_bytes(pattern));
}

// Longer than any inline string buffer, so every copy lives on the heap.
constexpr std::string_view kSecret = "wipe-probe-password:0123456789abcdefghijklmnopqrstuvwxyz";

TEST(DocumentWipe, RecorderSeesACopyLeftInAnOrdinaryString) {
  const auto released = recorder::released_during([] { std::string copy(kSecret); });
  EXPECT_TRUE(holds(released, kSecret));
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
    const auto released = recorder::released_during([&] {
      auto document = parse_vault_plaintext(c.text);
      read = document.ok();
    });
    EXPECT_EQ(read, c.read) << c.text;
    EXPECT_FALSE(holds(released, kSecret)) << c.text;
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
    const TolvaneVaultPlaintext document = testing::document_with({std::move(item)});
    bool valid = false;
    const auto released = recorder::released_during([&] { valid = validate_vault_model(document).ok(); });
    EXPECT_EQ(valid, c.valid) << c.normalized;
    EXPECT_FALSE(holds(released, c.secret)) << c.normalized;
    EXPECT_FALSE(holds(released, c.normalized)) << c.normalized;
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

void expect_no_copy(const std::vector<unsigned char>& released, const PasskeySecrets& s, const char* step) {
  EXPECT_FALSE(holds(released, s.key_text)) << step;
  EXPECT_FALSE(holds(released, s.scalar)) << step;
}

TEST(DocumentWipe, PasskeyKeyLeavesNoCopy) {
  PasskeyCreationRequest request;
  request.rp_id = "login.example.com";
  request.username = "ada";
  request.user_display_name = "Ada";
  request.user_handle = base64url_encode(std::vector<std::uint8_t>{1, 2, 3});
  request.created_at = "2026-01-02T03:04:05.678Z";
  request.user_verified = true;

  std::optional<NewPasskeyCredential> created;
  const auto at_creation = recorder::released_during([&] {
    auto result = create_passkey_credential(request);
    ASSERT_TRUE(result.ok());
    created.emplace(std::move(result).value());
  });
  const PasskeySecrets secrets = secrets_of(created->passkey);
  expect_no_copy(at_creation, secrets, "creation");

  const std::vector<std::uint8_t> client_data_hash(32, 7);
  const auto at_signing = recorder::released_during([&] {
    EXPECT_TRUE(sign_passkey_assertion(created->passkey, client_data_hash, true).ok());
    // Refused after the key was decoded: the key text is no key.
    VaultPasskey broken = created->passkey;
    broken.key = SecureString(std::string_view(secrets.key_text.substr(0, 100)));
    EXPECT_FALSE(sign_passkey_assertion(broken, client_data_hash, true).ok());
  });
  expect_no_copy(at_signing, secrets, "signing");

  JsonValue item = testing::json(R"({"id":"i","name":"n","createdAt":"t","updatedAt":"t"})");
  item.as_object()->set("passkeys", JsonArray{JsonValue(write_vault_passkey(created->passkey))});
  const TolvaneVaultPlaintext document = testing::document_with({std::move(item)});
  const auto at_validation = recorder::released_during([&] { EXPECT_TRUE(validate_vault_model(document).ok()); });
  expect_no_copy(at_validation, secrets, "validation");
}

}  // namespace
}  // namespace tolvane::core::wipe_test

// Allocation routed through malloc so that delete can keep each block before freeing it.
void operator delete(void* block, std::size_t size) noexcept {
  tolvane::core::wipe_test::recorder::keep(block, size);
  std::free(block);
}
void operator delete(void* block) noexcept {
  if (block != nullptr) tolvane::core::wipe_test::recorder::keep(block, malloc_usable_size(block));
  std::free(block);
}
void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
