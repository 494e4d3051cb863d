// Every vault file the exported function hands out opens in an outside
// implementation (tests/vault/outside_decryptor.py): after vault.create, after
// a save of an edit, after a save by a second device, after a rewrap. The
// script rebuilds the session's document and record payloads from the file,
// and opens the grant of every device whose identity blob it is given.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/outside_reader_support.hpp"
#include "platform/request_test_support.hpp"
#include "vault/outside_decryptor.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;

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
