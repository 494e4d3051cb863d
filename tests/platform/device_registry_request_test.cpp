// The device registry near its limit, through the exported function: every
// password unlock is a new device that its first save grants. At 9,999 grants
// one more device saves; at 10,000 a new device is refused ("device registry
// is full", answered as invalid data) with its session unchanged, while the
// vault still opens and reads and an already granted session still saves.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>

#include "core/document/vault_plaintext.hpp"
#include "core/vault/manifest.hpp"
#include "core/vault/vault_structure.hpp"
#include "keepass/kdbx4_sealer.hpp"
#include "platform/request_test_support.hpp"
#include "support/codec.hpp"
#include "vault/filler_grant.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;

// A vault (password "pw", the cheapest Argon2 cost) whose registry holds
// `grants` entries: the creator's and old revoked ones.
std::string vault_with_grants(std::size_t grants) {
  auto document = core::parse_vault_plaintext(request_test::two_item_document());
  auto vault =
      core::detail::create_vault_v3_with({3, 65'536, 1, 19}, document.value(), as_bytes(std::string_view("pw")),
                                         std::nullopt, std::nullopt, kLibraryReopeningBound, system_random_source());
  core::VaultFileV3& file = vault.value().file;
  for (std::size_t i = 1; i < grants; ++i) file.header.devices.push_back(test::revoked_filler_grant(i, 0x5A));
  std::sort(file.header.devices.begin(), file.header.devices.end(),
            [](const core::DeviceGrantV3& a, const core::DeviceGrantV3& b) {
              return a.device_id.view() < b.device_id.view();
            });
  file.manifest = core::seal_manifest(vault->root_key, core::ManifestHeaderView::of(file.header), file.records,
                                      file.attachments, system_random_source())
                      .value();
  SecureString text;
  core::write_vault_file_v3_json(file, text);
  return std::string(text.view());
}

std::size_t grants_in(const std::string& vault) {
  auto file = core::parse_vault_file(vault);
  if (!file || !std::holds_alternative<core::VaultFileV3>(*file)) return 0;
  return std::get<core::VaultFileV3>(*file).header.devices.size();
}

std::string rename(const std::string& handle, std::string_view name) {
  return send(
      request("item.update", with_session(handle, R"("itemId":"i1","item":{"name":")" + std::string(name) + "\"}")));
}

using DeviceRegistryRequests = EmptyTableTest;

TEST_F(DeviceRegistryRequests, TheLastPlaceIsTakenAndThenANewDeviceIsRefused) {
  ASSERT_EQ(core::kMaxDeviceGrants, 10'000u);
  const std::string almost_full = vault_with_grants(9'999);
  ASSERT_EQ(grants_in(almost_full), 9'999u);

  // The 10,000th device saves.
  const std::string granted = unlock_handle(almost_full);
  ASSERT_EQ(rename(granted, "First").find("error"), std::string::npos);
  const JsonValue saved = result_of(send(request("vault.prepareSave", with_session(granted))));
  const std::string full = text_member(saved, "encryptedVault");
  ASSERT_EQ(grants_in(full), 10'000u);

  // The full vault opens and reads; a new device's save is refused and its
  // session stays as it was.
  const std::string refused = unlock_handle(full);
  ASSERT_NE(refused, "<absent>");
  ASSERT_EQ(rename(refused, "Second").find("error"), std::string::npos);
  EXPECT_EQ(send(request("vault.prepareSave", with_session(refused))),
            error_reply("invalid_input", "The request contains invalid data", "t-1"));
  const JsonValue summary = result_of(send(request("vault.summary", with_session(refused))));
  EXPECT_EQ(*summary.find("revision"), JsonValue(std::uint64_t{1}));
  EXPECT_EQ(*summary.find("dirty"), JsonValue(true));
  EXPECT_EQ(*summary.find("itemCount"), JsonValue(std::uint64_t{2}));
  {
    SessionTableGuard table = lock_session_table();
    const VaultSession* session = table.find(refused);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->unlocked().file.header.devices.size(), 10'000u);
    const std::string_view own = session->unlocked().device_identity.device_id.view();
    for (const core::DeviceGrantV3& g : session->unlocked().file.header.devices) EXPECT_NE(g.device_id.view(), own);
  }
  EXPECT_EQ(send(request("vault.prepareSave", with_session(refused))),
            error_reply("invalid_input", "The request contains invalid data", "t-1"));

  // The session that holds the last place still saves, and its file reopens.
  ASSERT_EQ(rename(granted, "Third").find("error"), std::string::npos);
  const std::string again =
      text_member(result_of(send(request("vault.prepareSave", with_session(granted)))), "encryptedVault");
  EXPECT_EQ(grants_in(again), 10'000u);
  EXPECT_NE(unlock_handle(again), "<absent>");
}

// A KeePass database (password "pw") of one entry with one attachment: its
// import seals the file.
std::string keepass_with_attachment() {
  const std::string xml =
      "<KeePassFile><Meta/><Root><Group><UUID>AAAAAAAAAAAAAAAAAAAAAA==</UUID><Name>R</Name>"
      "<Entry><UUID>AQEBAQEBAQEBAQEBAQEBAQ==</UUID><String><Key>Title</Key><Value>Router</Value></String>"
      "<Binary><Key>a.txt</Key><Value Ref=\"0\"/></Binary></Entry></Group></Root></KeePassFile>";
  const std::vector<keepass::sealing::Bytes> binaries = {{0x00, 'h', 'i'}};
  const keepass::sealing::Bytes file =
      keepass::sealing::seal_kdbx4(keepass::sealing::inner_payload(xml, keepass::sealing::Bytes(64, 0x44), binaries));
  return base64_encode(file);
}

// The operations that seal the file for a session over `vault`, each with
// its payload (after the session handle) and the revision its session holds
// after a refusal: the edit made before (1), and for providerCreate its new
// passkey, which stays committed.
struct SealingRow {
  std::string_view operation;
  std::string payload;
  std::uint64_t revision_after_refusal;
};
std::vector<SealingRow> sealing_rows(const std::string& vault) {
  return {
      {"vault.prepareSave", "", 1},
      {"attachment.add", R"("itemId":"i1","name":"a.txt","mimeType":"text/plain","bytesBase64":"aGVsbG8=")", 1},
      {"passkey.providerCreate",
       R"("rpId":"example.com","username":"ada@example.com","userDisplayName":"Ada","userHandle":"dXNlci1hZGE",)"
       R"("supportedAlgorithms":[-7],"clientDataHash":"1dFvW2SW2PTc6-fNdKkTYevWE_MtD4M3C-_5RAZeo1w",)"
       R"("authorization":"systemCredentialProviderForeground")",
       2},
      {"sync.resolve", R"("encryptedRemote":)" + json_literal(vault) + R"(,"resolution":{})", 1},
      {"import.apply",
       R"("format":"keepass-kdbx","password":"pw","reveal":"userVisible","sourceBase64":")" +
           keepass_with_attachment() + "\"",
       1},
  };
}

// Every operation that seals the file for a new device would add its grant:
// with room each succeeds; at 10,000 grants each answers invalid data, and
// the session's registry stays at 10,000.
TEST_F(DeviceRegistryRequests, EveryFirstSealOfANewDeviceIsRefusedWhenFull) {
  const std::string roomy = vault_with_grants(1);
  for (const SealingRow& row : sealing_rows(roomy)) {
    const std::string handle = unlock_handle(roomy);
    ASSERT_EQ(rename(handle, "Edited").find("error"), std::string::npos) << row.operation;
    EXPECT_EQ(send(request(row.operation, with_session(handle, row.payload))).find("error"), std::string::npos)
        << row.operation;
  }

  const std::string full = vault_with_grants(10'000);
  ASSERT_EQ(grants_in(full), 10'000u);
  for (const SealingRow& row : sealing_rows(full)) {
    const std::string handle = unlock_handle(full);
    ASSERT_EQ(rename(handle, "Edited").find("error"), std::string::npos) << row.operation;
    EXPECT_EQ(send(request(row.operation, with_session(handle, row.payload))), kInvalidData) << row.operation;
    const JsonValue summary = result_of(send(request("vault.summary", with_session(handle))));
    EXPECT_EQ(*summary.find("revision"), JsonValue(row.revision_after_refusal)) << row.operation;
    EXPECT_EQ(*summary.find("dirty"), JsonValue(true)) << row.operation;
    SessionTableGuard table = lock_session_table();
    const VaultSession* session = table.find(handle);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->unlocked().file.header.devices.size(), 10'000u) << row.operation;
  }
}

}  // namespace
}  // namespace tolvane::platform
