// A saved vault file changed in one place, then unlocked through the exported
// function: every field that the credential wrap, a record, the device
// registry or the manifest authenticates gives its answer; what nothing binds
// (the header's createdAt, unknown members, the order of the grants) still
// opens to the same vault.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "core/document/vault_plaintext.hpp"
#include "platform/request_test_support.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;

// A file that has been through a save by a second device: created (at the
// cheapest Argon2 cost the structure check accepts, password "pw"), unlocked
// through the exports, edited and saved, so that it holds two grants and
// records signed by both devices. Made once.
const std::string& saved_vault() {
  static const std::string text = [] {
    auto document = core::parse_vault_plaintext(request_test::two_item_document());
    auto vault =
        core::detail::create_vault_v3_with({3, 65'536, 1, 19}, document.value(), as_bytes(std::string_view("pw")),
                                           std::nullopt, std::nullopt, kLibraryReopeningBound, system_random_source());
    SecureString created;
    core::write_vault_file_v3_json(vault.value().file, created);
    const std::string handle =
        text_member(result_of(send(request("vault.unlock", R"({"encryptedVault":)" + json_literal(created.view()) +
                                                               R"(,"password":"pw"})"))),
                    "sessionHandle");
    result_of(send(request("item.update", with_session(handle, R"("itemId":"i2","item":{"name":"Bank 2"})"))));
    std::string saved =
        text_member(result_of(send(request("vault.prepareSave", with_session(handle)))), "encryptedVault");
    send(request("vault.lock", with_session(handle, R"("discardChanges":true)")));
    return saved;
  }();
  return text;
}

JsonValue& at(JsonValue& value, std::string_view name) { return *value.as_object()->find(name); }
JsonValue& at(JsonValue& value, std::size_t index) { return (*value.as_array())[index]; }
JsonValue& header(JsonValue& file) { return at(file, "header"); }
JsonValue& wrap(JsonValue& file) { return at(header(file), "credentialWrap"); }
JsonValue& device(JsonValue& file, std::size_t i) { return at(at(header(file), "devices"), i); }
JsonValue& record(JsonValue& file, std::size_t i) { return at(at(file, "records"), i); }

// Another text of the same decoded length: the first base64url symbol changed.
void flip(JsonValue& text) {
  std::string s(text.as_string()->view());
  s[0] = s[0] == 'A' ? 'B' : 'A';
  text = JsonValue(std::string_view(s));
}

struct Tamper {
  const char* name;
  std::function<void(JsonValue&)> edit;
  std::optional<std::string_view> code;  // nothing: still opens
};

using VaultTamperRequests = EmptyTableTest;

TEST_F(VaultTamperRequests, EachFieldChangedOnceThroughUnlock) {
  constexpr std::string_view kWrong = "wrong_credentials";
  constexpr std::string_view kCorrupt = "corrupt_or_tampered_vault";
  const std::vector<Tamper> cases = {
      {"untouched", [](JsonValue&) {}, std::nullopt},
      // Bound by nothing.
      {"header createdAt", [](JsonValue& f) { at(header(f), "createdAt") = JsonValue("2030-01-01T00:00:00Z"); },
       std::nullopt},
      {"unknown members",
       [](JsonValue& f) {
         header(f).as_object()->set("comment", JsonValue("hello"));
         record(f, 1).as_object()->set("comment", JsonValue("hello"));
         f.as_object()->set("comment", JsonValue("hello"));
       },
       std::nullopt},
      {"grants in the other order",
       [](JsonValue& f) {
         JsonArray& devices = *at(header(f), "devices").as_array();
         std::swap(devices[0], devices[1]);
       },
       std::nullopt},
      // The credential wrap: its key or its associated data changes.
      {"wrap ciphertext", [](JsonValue& f) { flip(at(wrap(f), "ciphertext")); }, kWrong},
      {"wrap nonce", [](JsonValue& f) { flip(at(wrap(f), "nonce")); }, kWrong},
      {"wrap password salt", [](JsonValue& f) { flip(at(wrap(f), "saltPw")); }, kWrong},
      {"wrap hkdf salt", [](JsonValue& f) { flip(at(wrap(f), "hkdfSalt")); }, kWrong},
      {"wrap time cost", [](JsonValue& f) { at(at(wrap(f), "kdfParams"), "timeCost") = JsonValue(std::uint64_t{4}); },
       kWrong},
      {"wrap lanes", [](JsonValue& f) { at(at(wrap(f), "kdfParams"), "parallelism") = JsonValue(std::uint64_t{2}); },
       kWrong},
      {"wrap kdf word", [](JsonValue& f) { at(wrap(f), "kdf") = JsonValue("argon2i"); }, kCorrupt},
      // The header.
      {"header vaultId", [](JsonValue& f) { flip(at(header(f), "vaultId")); }, kWrong},
      {"header updatedAt", [](JsonValue& f) { at(header(f), "updatedAt") = JsonValue("2030-01-01T00:00:00Z"); },
       kCorrupt},
      {"cipher suite", [](JsonValue& f) { at(header(f), "cipherSuite") = JsonValue("P3-P256-HKDF-SHA256-AES128GCM"); },
       kCorrupt},
      {"schema version", [](JsonValue& f) { at(header(f), "schemaVersion") = JsonValue(std::uint64_t{2}); }, kCorrupt},
      // The device registry, bound by the manifest's digest of it.
      {"grant createdAt", [](JsonValue& f) { at(device(f, 0), "createdAt") = JsonValue("2030-01-01T00:00:00Z"); },
       kCorrupt},
      {"grant ciphertext", [](JsonValue& f) { flip(at(at(device(f, 1), "rootKeyGrant"), "ciphertext")); }, kCorrupt},
      {"grant revoked",
       [](JsonValue& f) {
         at(device(f, 1), "status") = JsonValue("revoked");
         device(f, 1).as_object()->erase("rootKeyGrant");
         device(f, 1).as_object()->set("revokedAt", JsonValue("2030-01-01T00:00:00Z"));
       },
       kCorrupt},
      {"grant dropped", [](JsonValue& f) { at(header(f), "devices").as_array()->pop_back(); }, kCorrupt},
      // Records: signed, encrypted, listed by the manifest in file order.
      {"record ciphertext", [](JsonValue& f) { flip(at(record(f, 0), "ciphertext")); }, kCorrupt},
      {"record signature", [](JsonValue& f) { flip(at(record(f, 1), "signature")); }, kCorrupt},
      {"record nonce", [](JsonValue& f) { flip(at(record(f, 2), "nonce")); }, kCorrupt},
      {"record timestamp", [](JsonValue& f) { at(record(f, 3), "timestamp") = JsonValue("2030-01-01T00:00:00Z"); },
       kCorrupt},
      {"record revisionId", [](JsonValue& f) { flip(at(record(f, 4), "revisionId")); }, kCorrupt},
      {"record signer",
       [](JsonValue& f) {
         // Each record names the other device than the one that signed it.
         JsonValue& signer = at(record(f, 0), "deviceId");
         const std::string first(at(device(f, 0), "deviceId").as_string()->view());
         const std::string second(at(device(f, 1), "deviceId").as_string()->view());
         signer = JsonValue(std::string_view(signer.as_string()->view() == first ? second : first));
       },
       kCorrupt},
      {"records in the other order",
       [](JsonValue& f) {
         JsonArray& records = *at(f, "records").as_array();
         std::swap(records[0], records[1]);
       },
       kCorrupt},
      {"record dropped", [](JsonValue& f) { at(f, "records").as_array()->pop_back(); }, kCorrupt},
      // The manifest.
      {"manifest ciphertext", [](JsonValue& f) { flip(at(at(f, "manifest"), "ciphertext")); }, kCorrupt},
      {"manifest nonce", [](JsonValue& f) { flip(at(at(f, "manifest"), "nonce")); }, kCorrupt},
  };
  JsonValue saved = parse_json_value(saved_vault()).value();
  ASSERT_EQ(at(header(saved), "devices").as_array()->size(), 2u);
  for (const Tamper& t : cases) {
    SCOPED_TRACE(t.name);
    JsonValue edited = saved.clone();
    t.edit(edited);
    const std::string reply = send(request(
        "vault.unlock", R"({"encryptedVault":)" + json_literal(to_json_text(edited).view()) + R"(,"password":"pw"})"));
    if (t.code) {
      const std::string_view message =
          *t.code == kWrong ? "Could not unlock the vault" : "The vault could not be verified";
      EXPECT_EQ(reply, error_reply(*t.code, message, "t-1"));
      EXPECT_EQ(request_test::open_session_count(), 0u);
    } else {
      const JsonValue opened = result_of(reply);
      const JsonValue* summary = opened.find("summary");
      ASSERT_NE(summary, nullptr);
      EXPECT_EQ(text_member(*summary, "plaintextId"), "doc-1");
      EXPECT_EQ(*summary->find("itemCount"), JsonValue(std::uint64_t{2}));
      lock_session_table().close_all();
    }
  }
}

}  // namespace
}  // namespace tolvane::platform
