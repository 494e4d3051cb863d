#pragma once
// Documents for the document tests: one valid item of every type, and helpers
// to build values from JSON text.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/document/vault_passkey.hpp"
#include "core/document/vault_plaintext.hpp"
#include "core/passkey/passkey_credential.hpp"
#include "support/codec.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::core::testing {

inline JsonValue json(std::string_view text) {
  auto value = parse_json_value(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : JsonValue{};
}

inline std::string text_of(const JsonValue& value) { return std::string(to_json_text(value).view()); }

// A stored passkey as the provider writes it, for a given relying party.
inline JsonValue stored_passkey(std::string_view rp_id) {
  PasskeyCreationRequest request;
  request.rp_id.assign(rp_id);
  request.username.assign("ada");
  request.user_display_name.assign("Ada");
  request.user_handle.assign(base64url_encode(std::vector<std::uint8_t>{9, 9, 9}));
  request.created_at.assign("2026-01-02T03:04:05.678Z");
  request.user_verified = true;
  auto created = create_passkey_credential(request, system_random_source());
  EXPECT_TRUE(created.ok());
  return JsonValue(write_vault_passkey(created->passkey));
}

// One valid item of each of the nine types, the login with a passkey.
inline JsonArray items_of_every_type(const JsonValue& login_passkey) {
  const std::string head = R"("createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z")";
  std::vector<std::string> texts = {
      R"({"id":"login","name":"Mail","type":"login","username":"ada","password":"pw","url":"https://mail.example",)"
      R"("urls":[{"id":"u1","url":"https://mail.example","matchMode":"host-and-subdomains"}],)"
      R"("totp":{"secret":"JBSWY3DPEHPK3PXP"},"tags":["work"],"favorite":true,)"
      R"("passkeys":[)" +
          text_of(login_passkey) + "]," + head + "}",
      R"({"id":"note","name":"Note","type":"secure-note","notes":"text",)" + head + "}",
      R"({"id":"card","name":"Card","type":"payment-card","paymentCard":{"number":"4111","holder":"Ada"},)" + head +
          "}",
      R"({"id":"identity","name":"Me","type":"identity","identity":{"firstName":"Ada"},)" + head + "}",
      R"({"id":"wifi","name":"Home","type":"wifi","wifi":{"ssid":"home","hidden":false,"security":"WPA2"},)" + head +
          "}",
      R"({"id":"ssh","name":"Server","type":"ssh-key","sshKey":{"host":"h","port":22},)" + head + "}",
      R"({"id":"api","name":"API","type":"api-credential","apiCredential":{"key":"k"},)" + head + "}",
      R"({"id":"license","name":"App","type":"software-license","softwareLicense":{"key":"k"},)" + head + "}",
      R"({"id":"generic","name":"Other","type":"generic","data":{"flag":true,"n":1,"s":"x","list":["a",""]},)" + head +
          "}",
  };
  JsonArray items;
  for (const std::string& t : texts) items.push_back(json(t));
  return items;
}

inline TolvaneVaultPlaintext document_with(JsonArray items) {
  TolvaneVaultPlaintext d;
  d.version = 1;
  d.id = SecureString(std::string_view("doc"));
  d.created_at = SecureString(std::string_view("2026-01-01T00:00:00.000Z"));
  d.updated_at = d.created_at.clone();
  d.items = std::move(items);
  d.folders.push_back(json(R"({"id":"f1","name":"Work","createdAt":"t","updatedAt":"t"})"));
  d.settings = json(R"({"recovery":{"trashRetentionDays":30},"autofill":{"excludedHosts":["bank.example"]}})");
  return d;
}

}  // namespace tolvane::core::testing
