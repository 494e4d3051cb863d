// Every vault file the exported function hands out opens in an outside
// implementation (tests/vault/outside_decryptor.py): after vault.create, after
// a save of an edit, after a save by a second device, after a rewrap. The
// script rebuilds the session's document and record payloads from the file,
// and opens the grant of every device whose identity blob it is given.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/devices/device_identity.hpp"
#include "core/document/vault_plaintext.hpp"
#include "core/vault/record_revision.hpp"
#include "platform/request_test_support.hpp"
#include "support/codec.hpp"
#include "support/json/json_writer.hpp"
#include "vault/outside_decryptor.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;

// The device identity blob of a session, as base64url (it holds the device's secrets).
SecureString device_blob(const std::string& handle) {
  SessionTableGuard table = lock_session_table();
  const VaultSession* session = table.find(handle);
  if (session == nullptr) return SecureString(std::string_view("<no session>"));
  return base64url_encode_secret(core::encode_device_identity(session->unlocked().device_identity).value());
}

// The script's input for `vault`: the credentials, the given device blobs,
// and the document and record payloads that session `handle` holds.
SecureString decryptor_input(std::string_view vault, const std::string& handle, std::string_view password,
                             const std::optional<std::vector<std::uint8_t>>& keyfile,
                             std::initializer_list<std::string_view> blobs) {
  SecureString input = SecureString(std::string_view("{\"vault\":"));
  input.append(vault);
  input.append(",\"password\":");
  append_json_string(input, password);
  input.append(",\"keyfile\":");
  if (keyfile) {
    append_json_string(input, base64url_encode(*keyfile));
  } else {
    input.append("null");
  }
  input.append(",\"devices\":[");
  for (std::string_view blob : blobs) {
    if (input.view().back() != '[') input.push_back(',');
    append_json_string(input, blob);
  }
  input.append("]");
  SessionTableGuard table = lock_session_table();
  const VaultSession* session = table.find(handle);
  if (session == nullptr) return input;  // the script then fails on the missing members
  input.append(",\"document\":");
  core::write_vault_plaintext_json(session->document(), input);
  input.append(",\"payloads\":{");
  bool first = true;
  for (const auto& [record_id, payload] : session->unlocked().record_map) {
    if (!first) input.push_back(',');
    first = false;
    append_json_string(input, record_id.view());
    input.push_back(':');
    append_json_string(input, core::encode_record_payload(payload).view());
  }
  input.append("}}");
  return input;
}

using VaultOutsideReader = EmptyTableTest;

TEST_F(VaultOutsideReader, OpensEveryFileHandedOut) {
  const std::vector<std::uint8_t> keyfile = {1, 2, 3};  // "AQID"
  const std::string password = "pw \xC3\xA9";
  auto outside = [](const SecureString& input) { return tolvane::test::run_outside_decryptor(input.view()).answer; };

  // vault.create hands out the new file with its token.
  const JsonValue created =
      result_of(send(request("vault.create", R"({"plaintext":)" + request_test::two_item_document() +
                                                 R"(,"password":")" + password + R"(","keyfileBase64":"AQID"})")));
  const std::string first = text_member(created, "sessionHandle");
  const SecureString creator = device_blob(first);
  EXPECT_EQ(
      outside(decryptor_input(text_member(created, "encryptedVault"), first, password, keyfile, {creator.view()})),
      "ok");

  // An edit, then the save of it.
  result_of(send(request("item.update", with_session(first, R"("itemId":"i1","item":{"name":"Renamed"})"))));
  const JsonValue saved = result_of(send(request("vault.prepareSave", with_session(first))));
  const std::string saved_vault = text_member(saved, "encryptedVault");
  EXPECT_NE(saved_vault.find(text_member(*created.find("summary"), "vaultId")), std::string::npos);
  EXPECT_EQ(outside(decryptor_input(saved_vault, first, password, keyfile, {creator.view()})), "ok");
  result_of(send(request("vault.confirmPersisted",
                         with_session(first, R"("saveToken":")" + text_member(saved, "saveToken") + "\""))));
  result_of(send(request("vault.lock", with_session(first))));

  // A second device: its unlock, an edit and its first save, which grants it.
  const JsonValue unlocked =
      result_of(send(request("vault.unlock", R"({"encryptedVault":)" + request_test::json_literal(saved_vault) +
                                                 R"(,"password":")" + password + R"(","keyfileBase64":"AQID"})")));
  const std::string second = text_member(unlocked, "sessionHandle");
  const SecureString other = device_blob(second);
  ASSERT_NE(other.view(), creator.view());
  result_of(send(request("item.create", with_session(second, R"("item":{"name":"Added"})"))));
  const std::string second_save =
      text_member(result_of(send(request("vault.prepareSave", with_session(second)))), "encryptedVault");
  EXPECT_EQ(outside(decryptor_input(second_save, second, password, keyfile, {creator.view(), other.view()})), "ok");

  // New credentials, without a key file, reach the file at the next save.
  result_of(send(request("vault.rewrapCredentials",
                         with_session(second, R"("currentPassword":")" + password +
                                                  R"(","currentKeyfileBase64":"AQID","newPassword":"new pw")"))));
  const std::string rewrapped =
      text_member(result_of(send(request("vault.prepareSave", with_session(second)))), "encryptedVault");
  EXPECT_EQ(outside(decryptor_input(rewrapped, second, "new pw", std::nullopt, {creator.view(), other.view()})), "ok");
  EXPECT_NE(outside(decryptor_input(rewrapped, second, password, keyfile, {})), "ok");
}

}  // namespace
}  // namespace tolvane::platform
