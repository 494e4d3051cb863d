// The secrets of an import source leave no copy in released memory: not after
// a successful import, not when a one-time-password setting refuses the whole
// export, and not when the session is gone by the time the merge is done.
//
// The released-memory probe keeps every block the importing thread gives back
// and searches it for the source's password, one-time-password secret and
// passkey key.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "import_request_support.hpp"
#include "probe/released_memory.hpp"
#include "request_test_support.hpp"
#include "service_test_support.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;
using namespace service_test;
using namespace import_test;

// Longer than any inline string buffer, so every copy lives on the heap.
constexpr std::string_view kImportPassword = "import-probe-password:0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kImportTotpSecret = "JBSWY3DPEHPK3PXPMFRGGZDFMZTWQ2LKNNWG23TP";
constexpr std::string_view kPasskeyKey = "import-probe-passkey-key:MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg";

// A Bitwarden export whose first login holds every secret; `totp` is the
// one-time-password text of a second login, which comes after it.
std::string bitwarden_export(std::string_view totp) {
  return R"({"encrypted":false,"items":[)"
         R"({"type":1,"name":"Probe","login":{"username":"probe","password":")" +
         std::string(kImportPassword) + R"(","totp":"otpauth://totp/Probe:probe?secret=)" +
         std::string(kImportTotpSecret) +
         R"(","uris":[{"uri":"https://probe.example.com","match":null}],)"
         R"("fido2Credentials":[{"credentialId":"cred","keyType":"public-key","keyAlgorithm":"ECDSA",)"
         R"("keyCurve":"P-256","keyValue":")" +
         std::string(kPasskeyKey) +
         R"(","rpId":"probe.example.com","userHandle":"dXNlcg","counter":"0"}]}},)"
         R"({"type":1,"name":"Second","login":{"username":"second","totp":")" +
         std::string(totp) + R"("}}]})";
}

// The reply of `import` sent on this thread, with what the thread released
// meanwhile searched for the secrets.
std::string probed_send(const std::string& import) {
  std::string reply;
  const testing::ReleasedBytes released = testing::released_during([&] { reply = send(import); });
  EXPECT_FALSE(released.overflowed());
  EXPECT_GT(released.blocks(), 0u);
  EXPECT_FALSE(released.holds(kImportPassword)) << reply;
  EXPECT_FALSE(released.holds(kImportTotpSecret)) << reply;
  EXPECT_FALSE(released.holds(kPasskeyKey)) << reply;
  return reply;
}

using ImportWipe = EmptyTableTest;

TEST_F(ImportWipe, ASuccessfulImportLeavesNoSecretBehind) {
  const std::pair<std::string_view, std::string> sources[] = {
      {"google-csv", "name,url,username,password,note\nProbe,https://probe.example.com,probe," +
                         std::string(kImportPassword) + ",\"a note, quoted\"\r\n"},
      {"bitwarden-json", bitwarden_export("JBSWY3DPEHPK3PXP")},
  };
  for (const auto& [format, source] : sources) {
    SCOPED_TRACE(format);
    const std::string handle = open_with("[]");
    const std::string reply = probed_send(import_request(handle, format, source));
    EXPECT_EQ(member(reply, "changed"), "true") << reply;
    // The vault holds the login's password; the passkey is not imported.
    const std::string document = document_text(handle);
    EXPECT_NE(document.find(kImportPassword), std::string::npos);
    EXPECT_EQ(document.find(kPasskeyKey), std::string::npos);
  }
}

TEST_F(ImportWipe, ARefusedOneTimePasswordLeavesNoSecretBehind) {
  const std::string handle = open_with("[]");
  const std::string document = document_text(handle);
  // The refused secret itself is a secret too.
  const std::string refused = "otpauth://totp/Second?secret=" + std::string(kImportTotpSecret) + "1";
  EXPECT_EQ(probed_send(import_request(handle, "bitwarden-json", bitwarden_export(refused))),
            error_reply("invalid_import_totp", "An imported TOTP secret is invalid", "t-1"));
  EXPECT_EQ(document_text(handle), document);
}

TEST_F(ImportWipe, AStaleSessionLeavesNoSecretBehind) {
  const std::string source = bitwarden_export("JBSWY3DPEHPK3PXP");
  EXPECT_EQ(probed_send(import_request("no-such-session", "bitwarden-json", source)),
            error_reply("stale_session", "The vault session is locked or unavailable", "t-1"));

  // Locked while the merge was held: the merged document, which holds the
  // secrets, is dropped on the importing thread.
  const std::string handle = open_with("[]");
  const std::string reply = import_while(
      import_request(handle, "bitwarden-json", source),
      [&] { send(request("vault.lock", with_session(handle, R"("discardChanges":true)"))); }, probed_send);
  EXPECT_EQ(reply, error_reply("stale_session", "The vault was locked while importing", "t-1"));
}

}  // namespace
}  // namespace tolvane::platform
