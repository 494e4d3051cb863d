// Merges that must refuse, and refuse with the first fault in the merge's
// order (this device revoked, then records by ascending recordId, then the
// structure record, the registries, the wrap), a full registry before any key
// work, a file too large to reopen, and a failed random draw at any point:
// each leaves the session's vault exactly as it was.

#include <gtest/gtest.h>

#include <string>

#include "core/shared/core_texts.hpp"
#include "core/sync/sync_merge.hpp"
#include "core/vault/credential_wrap_internal.hpp"
#include "core/vault/device_enrollment.hpp"
#include "support/codec.hpp"
#include "support/failing_random.hpp"
#include "sync/merge_support.hpp"
#include "vault/filler_grant.hpp"

namespace tolvane::core {
namespace {

using test::choices;
using test::conflict_key;
using test::kSyncMoment;
using test::kSyncNow;
using test::sync_base;

// An identity that carries `device`'s id with keys of its own: this device
// as another installation re-keyed it.
DeviceIdentity rekeyed(const DeviceIdentity& device) {
  SecureBytes blob = encode_device_identity(test::new_identity()).value();
  const SecureBytes id = *base64url_decode(device.device_id.view());
  std::copy(id.begin(), id.end(), blob.begin() + 9);
  return parse_device_identity(blob).value();
}

std::string error_text(const CoreError& error) {
  return std::to_string(static_cast<int>(error.kind)) + ":" + std::string(error.text.view());
}
std::string invalid(std::string_view text) { return error_text(CoreError::invalid_input(text)); }

struct Faults {
  bool revoke_here = false;  // the other copy revokes this device
  bool conflict_a = false;   // both copies change item a
  bool conflict_b = false;   // both copies change item b
  const char* a_choice = nullptr;
  bool metadata_created = false;  // the other copy's structure record has another createdAt
  bool rekey_here = false;        // this device's identity holds other keys than its grant
  bool wrap = false;              // the other copy has another password's wrap
  const char* wrap_choice = nullptr;
  // The other copy's item a lists no attachment, and its file keeps the
  // base's attachment under item b's record.
  bool other_owner = false;
};

// This device's session of the base and the other copy (the peer's), with
// `faults` made on either side.
struct FaultedCopies {
  OpenedVault local;
  VaultFileV3 remote;
};
FaultedCopies scenario(const Faults& f) {
  auto edit = [&](std::string_view side) {
    return [&f, side = std::string(side)](TolvaneVaultPlaintext& d) {
      if (f.conflict_a) test::set_member(d, "a", "name", "Alpha " + side, "2024-03-01T00:00:00.000Z");
      if (f.conflict_b) test::set_member(d, "b", "name", "Beta " + side, "2024-03-01T00:00:00.000Z");
      if (f.other_owner && side == "remote") test::item_of(d, "a").as_object()->erase("attachments");
    };
  };
  OpenedVault other = test::open_copy(sync_base().text.view(), sync_base().peer);
  test::save_edit(other, edit("remote"));
  if (f.revoke_here) {
    const DeviceIdentity here = test::identity_from(sync_base().device);
    if (!revoke_device(other.vault, here.device_id.view(), kSyncNow, kNoReopeningBound, system_random_source())) {
      throw std::runtime_error("revoke");
    }
  }
  VaultFileV3 remote = test::copy_file(other.vault.file);
  if (f.other_owner) {
    VaultFileV3 base = test::read_file(sync_base().text.view());
    remote.attachments.push_back(std::move(base.attachments.at(0)));
    remote.attachments.back().owner_record_id = test::record_id_of("item", "b");
    test::reseal_manifest(remote);
  }
  if (f.metadata_created) {
    const SecureString meta_id = test::record_id_of("metadata", "d");
    RecordPayloadV3 meta = test::clone_payload(other.vault.record_map.find(meta_id.view())->second);
    meta.data->as_object()->set("createdAt", JsonValue("1999-01-01T00:00:00Z"));
    test::put_revision(remote, meta_id.view(), meta, "2024-09-09T00:00:00Z", other.vault.device_identity);
  }
  if (f.wrap) {
    remote.header.credential_wrap =
        detail::build_credential_wrap_with({3, 65'536, 1, 19}, sync_base().root_key, remote.header.vault_id.view(),
                                           as_bytes("other"), std::nullopt, system_random_source())
            .value();
  }
  OpenedVault local = test::open_base();
  test::save_edit(local, edit("local"));
  if (f.rekey_here) local.vault.device_identity = rekeyed(local.vault.device_identity);
  return FaultedCopies{std::move(local), std::move(remote)};
}

TEST(SyncMergeRefusals, TheFirstFaultInTheMergesOrderIsReported) {
  const std::string a = conflict_key("item", "a");
  const std::string b = conflict_key("item", "b");
  // Of two unanswered conflicts, the one with the lower recordId.
  const std::string first_conflict = a < b ? "Item: Alpha local" : "Item: Beta local";
  const std::string corrupt = error_text(CoreError::corrupt_vault());
  struct Case {
    const char* name;
    Faults faults;
    std::string expected;
  };
  const Case cases[] = {
      {"revoked before all",
       {.revoke_here = true, .conflict_a = true, .metadata_created = true, .wrap = true},
       invalid(texts::kDeviceRevokedByPeer)},
      {"lowest unanswered record",
       {.conflict_a = true, .conflict_b = true, .metadata_created = true, .rekey_here = true, .wrap = true},
       invalid(std::string(texts::kChooseRecordVersionPrefix) + first_conflict)},
      {"choice in other letter case",
       {.conflict_a = true, .a_choice = "Local"},
       invalid(std::string(texts::kChooseRecordVersionPrefix) + "Item: Alpha local")},
      {"choice with a blank",
       {.conflict_a = true, .a_choice = "remote "},
       invalid(std::string(texts::kChooseRecordVersionPrefix) + "Item: Alpha local")},
      {"structure record before registries",
       {.conflict_a = true, .a_choice = "remote", .metadata_created = true, .rekey_here = true, .wrap = true},
       corrupt},
      {"re-keyed device before the wrap",
       {.rekey_here = true, .wrap = true},
       invalid(texts::kDeviceCannotSignResolved)},
      {"wrap unanswered with every record answered",
       {.conflict_a = true, .a_choice = "local", .wrap = true},
       invalid(texts::kChooseCredentialWrap)},
      {"wrap choice in other letter case",
       {.wrap = true, .wrap_choice = "Remote"},
       invalid(texts::kChooseCredentialWrap)},
      {"wrap before the attachments",
       {.conflict_a = true, .a_choice = "local", .wrap = true, .other_owner = true},
       invalid(texts::kChooseCredentialWrap)},
      {"an attachment of two owners", {.conflict_a = true, .a_choice = "local", .other_owner = true}, corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultedCopies s = scenario(c.faults);
    std::vector<std::pair<std::string, std::string>> answers;
    if (c.faults.a_choice != nullptr) answers.emplace_back(a, c.faults.a_choice);
    std::optional<std::string> wrap;
    if (c.faults.wrap_choice != nullptr) wrap = c.faults.wrap_choice;
    const std::string before = test::vault_state(s.local.vault);
    auto merged = merge_sync(s.local.vault, std::move(s.remote), choices(answers, wrap), kSyncMoment, kNoReopeningBound,
                             system_random_source());
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(error_text(merged.error()), c.expected);
    EXPECT_EQ(test::vault_state(s.local.vault), before);
  }
}

// A draw that fails anywhere (the new grant, the structure record, the
// manifest) leaves the vault as it was, though the session's revisions,
// attachments and payloads had moved into the new generation by then.
TEST(SyncMergeRefusals, EveryFailedDrawLeavesTheVaultAsItWas) {
  OpenedVault remote = test::open_copy(sync_base().text.view(), sync_base().peer);
  test::attach(
      remote,
      [](TolvaneVaultPlaintext& d) {
        test::item_of(d, "b").as_object()->set("attachments", test::attachment_list("att-b", 5));
      },
      "b", "att-b", "other");
  // This device is in neither registry: the merge grants it. Both copies
  // hold the base's attachment alike: the session's is taken.
  OpenedVault local = test::open_copy(sync_base().text.view());

  testing::FailingRandom random;
  std::size_t draws = 0;
  {
    OpenedVault trial = test::open_copy(sync_base().text.view());
    ASSERT_TRUE(
        merge_sync(trial.vault, test::copy_file(remote.vault.file), {}, kSyncMoment, kNoReopeningBound, random).ok());
    draws = random.draws();
  }
  // Three for the grant, two for the structure record, one for the manifest.
  ASSERT_EQ(draws, 6u);
  const std::string before = test::vault_state(local.vault);
  for (std::size_t k = 1; k <= draws; ++k) {
    SCOPED_TRACE(k);
    random.reset_draws();
    random.fail_from(k);
    auto merged =
        merge_sync(local.vault, test::copy_file(remote.vault.file), {}, kSyncMoment, kNoReopeningBound, random);
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(merged.error().kind, CoreErrorKind::RandomFailure);
    EXPECT_EQ(test::vault_state(local.vault), before);
  }
  random.never_fail();
  auto merged = merge_sync(local.vault, test::copy_file(remote.vault.file), {}, kSyncMoment, kNoReopeningBound, random);
  ASSERT_TRUE(merged.ok());
  test::expect_merged_file_opens(local.vault, *merged, test::kPassword,
                                 {{"att-a", std::string(test::kAttachmentBytes)}, {"att-b", "other"}});
}

// The merged registry holds at most 10,000 grants: a merge that would need
// more refuses before any key work.
TEST(SyncMergeRefusals, AFullMergedRegistryRefusesBeforeAnyKeyWork) {
  struct Case {
    const char* name;
    bool this_device_saved;  // this device already in the local registry
    std::size_t fillers;     // in the other copy, beside the base's two devices
    bool full;
  };
  const Case cases[] = {
      {"10,000 without this device", false, 9'998, true},
      {"10,001 with this device", true, 9'998, true},
      {"9,999 without this device", false, 9'997, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VaultFileV3 remote = test::read_file(sync_base().text.view());
    for (std::size_t i = 0; i < c.fillers; ++i)
      remote.header.devices.push_back(tolvane::test::revoked_filler_grant(i, 0x5A));
    test::reseal_manifest(remote);
    OpenedVault local = test::open_copy(sync_base().text.view());
    if (c.this_device_saved) test::save_edit(local, [](TolvaneVaultPlaintext&) {});

    testing::FailingRandom random;
    if (c.full) random.fail_from(1);
    const std::string before = test::vault_state(local.vault);
    auto merged = merge_sync(local.vault, std::move(remote), {}, kSyncMoment, kNoReopeningBound, random);
    if (!c.full) {
      ASSERT_TRUE(merged.ok());
      EXPECT_EQ(local.vault.file.header.devices.size(), 10'000u);
      test::expect_merged_file_opens(local.vault, *merged, test::kPassword,
                                     {{"att-a", std::string(test::kAttachmentBytes)}});
      continue;
    }
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(error_text(merged.error()), invalid(texts::kDeviceRegistryFull));
    EXPECT_EQ(test::vault_state(local.vault), before);
  }
}

// A merged file whose text the longest unlock request could not carry back
// is refused; at exactly the bound it is installed.
TEST(SyncMergeRefusals, AFileOverTheReopeningBoundIsRefused) {
  std::size_t size = 0;
  {
    OpenedVault trial = test::open_base();
    ASSERT_TRUE(merge_sync(trial.vault, test::read_file(sync_base().text.view()), {}, kSyncMoment, kNoReopeningBound,
                           system_random_source())
                    .ok());
    size = embedded_vault_file_v3_size(trial.vault.file);
  }
  OpenedVault local = test::open_base();
  const std::string before = test::vault_state(local.vault);
  auto refused = merge_sync(local.vault, test::read_file(sync_base().text.view()), {}, kSyncMoment,
                            ReopeningBound{size - 1}, system_random_source());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_text(refused.error()), invalid(texts::kVaultFileTooLargeToReopen));
  EXPECT_EQ(test::vault_state(local.vault), before);

  auto merged = merge_sync(local.vault, test::read_file(sync_base().text.view()), {}, kSyncMoment, ReopeningBound{size},
                           system_random_source());
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(embedded_vault_file_v3_size(local.vault.file), size);
  test::expect_merged_file_opens(local.vault, *merged, test::kPassword,
                                 {{"att-a", std::string(test::kAttachmentBytes)}});
}

}  // namespace
}  // namespace tolvane::core
