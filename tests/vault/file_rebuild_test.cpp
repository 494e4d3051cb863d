// The rebuild of the vault file that every save runs: the session's device
// is granted once, conflicting or full registries refuse without changing the
// session, the rebuilt file reopens, attachments live while something names
// them, and a stage is the saved file until it is given back.

#include "core/vault/file_rebuild.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/vault/manifest.hpp"
#include "core/vault/record_revision.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault/vault_open.hpp"
#include "core/vault/vault_structure.hpp"
#include "support/codec.hpp"
#include "support/failing_random.hpp"
#include "vault/filler_grant.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core {
namespace {

using test::document_with_items;
using test::file_text;
using test::kCheapest;
using test::kNow;
using test::kPassword;
using test::reread;

// A created vault reopened by password: the session's device is new.
OpenedVault unlocked() {
  // The vault is created once and kept as text; each call parses and opens it again, so a test can
  // change its vault without touching another's. Opening passes no device identity, which is why
  // the session gets one that the file's single grant, the creator's, does not cover.
  static const SecureString text =
      file_text(detail::create_vault_v3_with(kCheapest, document_with_items(), as_bytes(kPassword), std::nullopt,
                                             std::nullopt, kNoReopeningBound, system_random_source())
                    .value()
                    .file);
  auto file = std::get<VaultFileV3>(inspect_vault(text.view()).value());
  return open_vault_v3(std::move(file), as_bytes(kPassword), std::nullopt, std::nullopt, kNow, system_random_source())
      .value();
}

// A vault as text: its file, then every record of its map with its payload.
std::string state_text(const VaultFileV3& file, const RecordMap& map) {
  std::string out(file_text(file).view());
  for (const auto& [id, payload] : map) {
    out += '\n' + std::string(id.view()) + ' ' + std::string(encode_record_payload(payload).view());
  }
  return out;
}
std::string state_text(const UnlockedVaultV3& vault) { return state_text(vault.file, vault.record_map); }

std::string document_json(const TolvaneVaultPlaintext& doc) {
  SecureString out;
  write_vault_plaintext_json(doc, out);
  return std::string(out.view());
}

constexpr std::string_view kItem = R"([{"id":"i","name":"N","createdAt":"c","updatedAt":"u",
    "attachments":[{"id":"a1","name":"n","mimeType":"","createdAt":"c","size":0}]}])";

TEST(FileRebuild, NewDeviceIsGrantedOnceAndTheFileReopensByDevice) {
  OpenedVault v = unlocked();
  ASSERT_EQ(v.vault.file.header.devices.size(), 1u);
  ASSERT_TRUE(rebuild_vault_file(v.vault, v.document, kNoReopeningBound, system_random_source()).ok());
  // The second rebuild finds the grant added by the first and must not add another: the registry
  // goes from one entry to two and stays there.
  ASSERT_TRUE(rebuild_vault_file(v.vault, v.document, kNoReopeningBound, system_random_source()).ok());
  const auto& devices = v.vault.file.header.devices;
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_TRUE(std::is_sorted(devices.begin(), devices.end(), [](const DeviceGrantV3& a, const DeviceGrantV3& b) {
    return a.device_id.view() < b.device_id.view();
  }));
  EXPECT_TRUE(check_vault_structure(v.vault.file).ok());
  // The session's identity is moved out here, so `v` cannot be used for another rebuild
  // afterwards. The file is reread from its text, which shows that the grant survives being
  // written and parsed.
  auto reopened =
      unlock_with_device(reread(v.vault.file), std::move(v.vault.device_identity), kNow, system_random_source());
  ASSERT_TRUE(reopened.ok()) << static_cast<int>(reopened.error().kind);
}

TEST(FileRebuild, ConflictingGrantRefusesAndChangesNothing) {
  struct Case {
    const char* name;
    void (*edit)(DeviceGrantV3&);
  };
  const Case cases[] = {
      {"revoked",
       [](DeviceGrantV3& g) {
         g.status = SecureString(std::string_view("revoked"));
         g.root_key_grant.reset();
         g.revoked_at = SecureString(std::string_view("r"));
       }},
      {"other signing key", [](DeviceGrantV3& g) { g.signing_public_key = SecureString(std::string_view("x")); }},
      {"unknown status", [](DeviceGrantV3& g) { g.status = SecureString(std::string_view("paused")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedVault v = unlocked();
    ASSERT_TRUE(rebuild_vault_file(v.vault, v.document, kNoReopeningBound, system_random_source()).ok());
    auto& devices = v.vault.file.header.devices;
    // The result of the search is dereferenced at once, which relies on the rebuild just above
    // having put this device's grant into the registry. Without that rebuild there would be no
    // grant to conflict with.
    c.edit(*std::find_if(devices.begin(), devices.end(), [&](const DeviceGrantV3& g) {
      return g.device_id.view() == v.vault.device_identity.device_id.view();
    }));
    const SecureString before = file_text(v.vault.file);
    // The refused document differs from the one in the file, so a rebuild that wrote its records
    // before noticing the conflict would show up in the comparison of the texts.
    const TolvaneVaultPlaintext edited =
        document_with_items(R"([{"id":"i","name":"N","createdAt":"c","updatedAt":"u"}])");
    auto result = rebuild_vault_file(v.vault, edited, kNoReopeningBound, system_random_source());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), CoreError::invalid_input("device identity conflicts with the registry"));
    EXPECT_EQ(file_text(v.vault.file).view(), before.view());
  }
}

TEST(FileRebuild, FullRegistryRefusesANewDeviceButGrantedDevicesStillSave) {
  // The creator's grant counts as well. With kMaxDeviceGrants - 2 fillers there are
  // kMaxDeviceGrants - 1 entries and the new device takes the last place; with one filler more the
  // registry is full before the rebuild begins.
  for (const auto& [fill, ok] :
       std::vector<std::pair<std::size_t, bool>>{{kMaxDeviceGrants - 2, true}, {kMaxDeviceGrants - 1, false}}) {
    SCOPED_TRACE(fill);
    OpenedVault v = unlocked();
    auto& devices = v.vault.file.header.devices;
    for (std::size_t i = 0; i < fill; ++i)
      devices.push_back(tolvane::test::revoked_filler_grant(i, 0x55));  // plus the creator's grant
    // The registry is kept in order of device id, and the fillers were appended behind the
    // creator's grant without regard to it, so the order is restored before the rebuild.
    std::sort(devices.begin(), devices.end(),
              [](const DeviceGrantV3& a, const DeviceGrantV3& b) { return a.device_id.view() < b.device_id.view(); });
    const SecureString before = file_text(v.vault.file);
    auto result = rebuild_vault_file(v.vault, v.document, kNoReopeningBound, system_random_source());
    if (ok) {
      ASSERT_TRUE(result.ok());
      EXPECT_EQ(devices.size(), kMaxDeviceGrants);
      EXPECT_TRUE(check_vault_structure(v.vault.file).ok());
      // Registered now: the next save needs no room.
      EXPECT_TRUE(rebuild_vault_file(v.vault, v.document, kNoReopeningBound, system_random_source()).ok());
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), CoreError::invalid_input("device registry is full"));
      EXPECT_EQ(file_text(v.vault.file).view(), before.view());
    }
  }
}

TEST(FileRebuild, UpdatedAtMovesOnlyForward) {
  // The file starts at 2024-01-02T00:00:00Z. A document one day later moves the header to its own
  // time, while one from 2023-12-31 leaves the header where it was. In both cases the manifest has
  // to verify against the header that results.
  for (const auto& [doc_time, expected] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"2024-01-03T00:00:00Z", "2024-01-03T00:00:00Z"}, {"2023-12-31T00:00:00Z", "2024-01-02T00:00:00Z"}}) {
    OpenedVault v = unlocked();
    ASSERT_TRUE(
        rebuild_vault_file(v.vault, document_with_items("[]", doc_time), kNoReopeningBound, system_random_source())
            .ok());
    EXPECT_EQ(v.vault.file.header.updated_at.view(), expected);
    EXPECT_TRUE(verify_manifest(v.vault.root_key, v.vault.file).ok());
  }
}

TEST(FileRebuild, AttachmentsLiveWhileAnItemOrSnapshotNamesThem) {
  OpenedVault v = unlocked();
  // The item itself names a1 and the snapshot in its history names a2; nothing names a3. The first
  // rebuild gives the item a record, whose id the attachments need as their owner, so they can be
  // added after it and not before. The second rebuild then has to drop a3 and keep the other two.
  const std::string_view with_both = R"([{"id":"i","name":"N","createdAt":"c","updatedAt":"u",
      "attachments":[{"id":"a1","name":"n","mimeType":"","createdAt":"c","size":0}],
      "history":[{"id":"h","capturedAt":"c","reason":"updated","item":{"id":"i","name":"O","createdAt":"c",
        "updatedAt":"u","attachments":[{"id":"a2","name":"n","mimeType":"","createdAt":"c","size":0}]}}]}])";
  ASSERT_TRUE(
      rebuild_vault_file(v.vault, document_with_items(with_both), kNoReopeningBound, system_random_source()).ok());
  // Encrypted attachments of size 0 (no chunks), owned by the item's record.
  const std::string owner(v.vault.file.records[0].record_id.view());
  for (std::string_view id : {"a1", "a2", "a3"}) {
    v.vault.file.attachments.push_back({SecureString(id), SecureString(std::string_view(owner)), 1'048'576, 0, {}});
  }
  ASSERT_TRUE(
      rebuild_vault_file(v.vault, document_with_items(with_both), kNoReopeningBound, system_random_source()).ok());
  auto ids = [&] {
    std::vector<std::string> out;
    for (const AttachmentV3& a : v.vault.file.attachments) out.emplace_back(a.attachment_id.view());
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_TRUE(verify_manifest(v.vault.root_key, v.vault.file).ok());

  // With the item gone its history goes too, so neither a1 nor a2 is named any longer and both are
  // dropped. The manifest is checked again because it has to match the shorter list.
  ASSERT_TRUE(rebuild_vault_file(v.vault, document_with_items(), kNoReopeningBound, system_random_source()).ok());
  EXPECT_TRUE(ids().empty());
  EXPECT_TRUE(verify_manifest(v.vault.root_key, v.vault.file).ok());
}

// Only a document its records lack is staged; otherwise nothing is drawn,
// not even the new device's grant, and the vault is untouched.
TEST(FileRebuild, UnsavedEditsAreStagedOnlyWhenTheRecordsLackThem) {
  struct Case {
    std::string_view what;
    std::string_view items;
    std::string_view updated_at;
    bool staged;
  };
  const Case cases[] = {
      {"the document the file holds", "[]", "2024-01-02T00:00:00Z", false},
      {"a new item", kItem, "2024-01-02T00:00:00Z", true},
      {"only a later updatedAt", "[]", "2024-03-04T00:00:00Z", true},
  };
  for (const Case& c : cases) {
    OpenedVault v = unlocked();
    const std::string before = state_text(v.vault);
    testing::FailingRandom random;
    {
      // The stage is destroyed at the end of this block, before the vault is compared with its
      // earlier state. It was never applied, so even the rows that do stage something must leave
      // the vault as it was.
      auto staged = stage_unsaved_edits(v.vault, document_with_items(c.items, c.updated_at), v.changes, random);
      ASSERT_TRUE(staged.ok()) << c.what;
      EXPECT_EQ(staged->has_value(), c.staged) << c.what;
    }
    if (!c.staged) {
      EXPECT_EQ(random.draws(), 0u) << c.what;
    }
    EXPECT_EQ(state_text(v.vault), before) << c.what;
  }
}

// Applied, the vault is the file a save hands out: it reopens by password to
// the edited document with the map's payloads. Given back, it is byte for byte
// what it was (an attachment the edit dropped included); kept, it stays so and
// nothing is left to reseal.
TEST(FileRebuild, AnAppliedStageIsTheSavedFileUntilGivenBack) {
  OpenedVault v = unlocked();
  ASSERT_TRUE(
      rebuild_vault_file(v.vault, document_with_items(kItem), v.changes, kNoReopeningBound, system_random_source())
          .ok());
  const std::string owner(v.vault.file.records[0].record_id.view());
  v.vault.file.attachments.push_back(
      {SecureString(std::string_view("a1")), SecureString(std::string_view(owner)), 1'048'576, 0, {}});
  const std::string before = state_text(v.vault);
  // The edited document has no items, so applying it removes the record as well as attachment a1.
  // Giving the stage back therefore has to restore an attachment, not just records and header.
  const TolvaneVaultPlaintext edited = document_with_items("[]", "2024-05-06T00:00:00Z");

  // The order matters: the round that gives back runs first and must leave the vault as it found
  // it, because the round that keeps starts from the same state and changes the vault for good.
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "given back");
    std::string applied;
    {
      auto staged = stage_unsaved_edits(v.vault, edited, v.changes, system_random_source());
      ASSERT_TRUE(staged.ok());
      ASSERT_TRUE(staged->has_value());
      ASSERT_TRUE(apply_file_rebuild(**staged, kNoReopeningBound, system_random_source()).ok());
      applied = state_text(v.vault);
      EXPECT_TRUE(v.vault.file.attachments.empty());
      auto reopened = open_vault_v3(reread(v.vault.file), as_bytes(kPassword), std::nullopt, std::nullopt, kNow,
                                    system_random_source());
      ASSERT_TRUE(reopened.ok());
      EXPECT_EQ(document_json(reopened->document), document_json(edited));
      // Joins the vault's file with the map read back by the reopening. Equality with `applied`
      // shows that the map held in the session has the same ids and payloads as the one a reader
      // gets from the file.
      EXPECT_EQ(state_text(v.vault.file, reopened->vault.record_map), applied);
      if (keep) keep_file_rebuild(**staged);
    }
    if (!keep) {
      // Leaving the block destroyed the stage without keep_file_rebuild having been called, and
      // that is what gives the old state back.
      EXPECT_EQ(state_text(v.vault), before);
      EXPECT_FALSE(v.changes.everything());
      continue;
    }
    EXPECT_EQ(state_text(v.vault), applied);
    // After keeping, the records hold the edited document, so staging the same document again
    // finds nothing they lack and returns no stage.
    auto again = stage_unsaved_edits(v.vault, edited, v.changes, system_random_source());
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->has_value());
  }
}

TEST(FileRebuild, RebuiltFileCountsAreTheStructureCheckCounts) {
  std::vector<AttachmentV3> none;
  // Counts equal to the limits pass, and one more of any kind is refused: devices, records, then
  // attachments. The attachments are default-constructed, and the other two counts are zero in
  // that call, so the number of attachments is what exceeds a limit.
  EXPECT_TRUE(check_rebuilt_file_counts(kMaxDeviceGrants, kMaxRecords, none).ok());
  EXPECT_FALSE(check_rebuilt_file_counts(kMaxDeviceGrants + 1, 0, none).ok());
  EXPECT_FALSE(check_rebuilt_file_counts(0, kMaxRecords + 1, none).ok());
  std::vector<AttachmentV3> many(kMaxAttachments + 1);
  auto result = check_rebuilt_file_counts(0, 0, many);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), CoreError::invalid_input("vault file exceeds the format's limits"));
}

}  // namespace
}  // namespace tolvane::core
