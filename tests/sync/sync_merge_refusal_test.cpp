// Merges that must refuse, and refuse with the first fault in the merge's
// order (this device revoked, then records by ascending recordId, then the
// structure record, the registries, the wrap), a full registry before any key
// work, a file too large to reopen, and a failed random draw at any point:
// each leaves the session's vault exactly as it was.

#include <gtest/gtest.h>

#include <string>

#include "core/shared/core_texts.hpp"
#include "core/sync/sync_merge.hpp"
#include "core/vault/device_enrollment.hpp"
#include "support/codec.hpp"
#include "support/failing_random.hpp"
#include "sync/sync_copies.hpp"
#include "vault/reopening_bound_seam.hpp"

namespace tolvane::core {
namespace {

using test::Copy;
using test::document_of;
using test::folder_json;
using test::item_json;
using test::kNow;

SyncResolution choices(std::vector<std::pair<std::string, std::string>> entries,
                       std::optional<std::string> wrap = std::nullopt) {
  std::sort(entries.begin(), entries.end());
  SyncResolution resolution;
  for (const auto& [key, value] : entries) {
    resolution.record_choices.emplace_back(SecureString(std::string_view(key)), SecureString(std::string_view(value)));
  }
  if (wrap) resolution.credential_wrap_choice = SecureString(std::string_view(*wrap));
  return resolution;
}

std::string conflict_key(std::string_view type, std::string_view entity_id) {
  return "record:" + std::string(test::record_id_of(type, entity_id).view());
}

const CredentialWrapV3& other_wrap() {
  static const CredentialWrapV3 wrap =
      test::must(detail::build_credential_wrap_with(test::kCheapest, test::created_vault().root_key,
                                                    test::created_vault().vault_id.view(), as_bytes("other"),
                                                    std::nullopt, system_random_source()),
                 "wrap");
  return wrap;
}

// An identity that carries `device`'s id with keys of its own: this device
// as another installation re-keyed it.
DeviceIdentity rekeyed(const DeviceIdentity& device) {
  SecureBytes blob = test::must(encode_device_identity(test::new_identity()), "blob");
  const SecureBytes id = *base64url_decode(device.device_id.view());
  std::copy(id.begin(), id.end(), blob.begin() + 9);
  return test::must(parse_device_identity(blob), "identity");
}

std::string error_text(const CoreError& error) {
  return std::to_string(static_cast<int>(error.kind)) + ":" + std::string(error.text.view());
}
std::string invalid(std::string_view text) { return error_text(CoreError::invalid_input(text)); }

struct Faults {
  bool revoke_here = false;  // the other copy revokes this device
  bool conflict_i1 = false;  // both copies change item i1
  bool conflict_i2 = false;  // both copies change item i2
  const char* i1_choice = nullptr;
  bool metadata_created = false;  // the other copy's structure record has another createdAt
  bool rekey_here = false;        // this device's identity holds other keys than its grant
  bool wrap = false;              // the other copy has another password's wrap
  const char* wrap_choice = nullptr;
};

// This device's session and the other copy, both from one saved file (which
// grants this device), with `faults` made on either side.
struct Scenario {
  Copy local;
  VaultFileV3 remote;
};
Scenario scenario(const Faults& f) {
  Copy first(test::created_vault().text.view());
  first.save();
  const SecureString saved = first.text();

  auto edited = [&](std::string_view suffix) {
    return document_of({item_json("i1", f.conflict_i1 ? "Mail " + std::string(suffix) : "Mail"),
                        item_json("i2", f.conflict_i2 ? "Bank " + std::string(suffix) : "Bank")},
                       {folder_json("f1", "Work")});
  };
  Copy other(saved.view());
  other.save(edited("remote"));
  if (f.revoke_here) {
    test::must(
        revoke_device(other.vault(), first.vault().device_identity.device_id.view(), kNow, system_random_source()),
        "revoke");
  }
  VaultFileV3 remote = test::reread(other.vault().file);
  if (f.metadata_created) {
    const SecureString meta_id = test::record_id_of("metadata", "d");
    const RecordPayloadV3& stored = other.vault().record_map.find(meta_id.view())->second;
    RecordPayloadV3 meta{stored.schema_version, stored.entity_type.clone(), stored.entity_id.clone(), false,
                         std::nullopt,          stored.data->clone()};
    meta.data->as_object()->set("createdAt", JsonValue("1999-01-01T00:00:00Z"));
    test::craft_record(remote, other.vault().device_identity, meta);
  }
  if (f.wrap) {
    const CredentialWrapV3& w = other_wrap();
    remote.header.credential_wrap = {w.kdf.clone(),          w.kdf_params,    w.salt_pw.clone(),
                                     w.keyfile_hash.clone(), w.hkdf.clone(),  w.hkdf_salt.clone(),
                                     w.cipher.clone(),       w.nonce.clone(), w.ciphertext.clone()};
  }

  Copy local(saved.view(), test::same_identity(first.vault().device_identity));
  local.save(edited("local"));
  if (f.rekey_here) local.vault().device_identity = rekeyed(local.vault().device_identity);
  return Scenario{std::move(local), std::move(remote)};
}

TEST(SyncMergeRefusals, TheFirstFaultInTheMergesOrderIsReported) {
  const std::string i1 = conflict_key("item", "i1");
  const std::string i2 = conflict_key("item", "i2");
  // Of two unanswered conflicts, the one with the lower recordId.
  const std::string first_conflict = i1 < i2 ? "Item: Mail local" : "Item: Bank local";
  const std::string corrupt = error_text(CoreError::corrupt_vault());
  struct Case {
    const char* name;
    Faults faults;
    std::string expected;
  };
  const Case cases[] = {
      {"revoked before all",
       {.revoke_here = true, .conflict_i1 = true, .metadata_created = true, .wrap = true},
       invalid(texts::kDeviceRevokedByPeer)},
      {"lowest unanswered record",
       {.conflict_i1 = true, .conflict_i2 = true, .metadata_created = true, .rekey_here = true, .wrap = true},
       invalid(std::string(texts::kChooseRecordVersionPrefix) + first_conflict)},
      {"choice in other letter case",
       {.conflict_i1 = true, .i1_choice = "Local"},
       invalid(std::string(texts::kChooseRecordVersionPrefix) + "Item: Mail local")},
      {"choice with a blank",
       {.conflict_i1 = true, .i1_choice = "remote "},
       invalid(std::string(texts::kChooseRecordVersionPrefix) + "Item: Mail local")},
      {"structure record before registries",
       {.conflict_i1 = true, .i1_choice = "remote", .metadata_created = true, .rekey_here = true, .wrap = true},
       corrupt},
      {"re-keyed device before the wrap",
       {.rekey_here = true, .wrap = true},
       invalid(texts::kDeviceCannotSignResolved)},
      {"wrap unanswered with every record answered",
       {.conflict_i1 = true, .i1_choice = "local", .wrap = true},
       invalid(texts::kChooseCredentialWrap)},
      {"wrap choice in other letter case",
       {.wrap = true, .wrap_choice = "Remote"},
       invalid(texts::kChooseCredentialWrap)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s = scenario(c.faults);
    std::vector<std::pair<std::string, std::string>> answers;
    if (c.faults.i1_choice != nullptr) answers.emplace_back(i1, c.faults.i1_choice);
    std::optional<std::string> wrap;
    if (c.faults.wrap_choice != nullptr) wrap = c.faults.wrap_choice;
    const std::string before = test::vault_state(s.local.vault());
    auto merged =
        merge_sync(s.local.vault(), std::move(s.remote), choices(answers, wrap), kNow, system_random_source());
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(error_text(merged.error()), c.expected);
    EXPECT_EQ(test::vault_state(s.local.vault()), before);
  }
}

// A draw that fails anywhere (the new grant, the structure record, the
// manifest) leaves the vault as it was, though the session's revisions,
// attachments and payloads had moved into the new generation by then.
TEST(SyncMergeRefusals, EveryFailedDrawLeavesTheVaultAsItWas) {
  Copy base(test::created_vault().text.view());
  base.attach(document_of({item_json("i1", "Mail", test::attachments_json({{"a1", 4}})), item_json("i2", "Bank")},
                          {folder_json("f1", "Work")}),
              "i1", "a1", "both");
  const SecureString base_text = base.text();
  Copy remote(base_text.view());
  remote.attach(document_of({item_json("i1", "Mail", test::attachments_json({{"a1", 4}})),
                             item_json("i2", "Bank", test::attachments_json({{"a2", 5}}))},
                            {folder_json("f1", "Work")}),
                "i2", "a2", "other");
  // This device is in neither registry: the merge grants it.
  Copy local(base_text.view());

  testing::FailingRandom random;
  std::size_t draws = 0;
  {
    Copy trial(base_text.view());
    ASSERT_TRUE(merge_sync(trial.vault(), test::reread(remote.vault().file), {}, kNow, random).ok());
    draws = random.draws();
  }
  // Three for the grant, two for the structure record, one for the manifest.
  ASSERT_EQ(draws, 6u);
  const std::string before = test::vault_state(local.vault());
  for (std::size_t k = 1; k <= draws; ++k) {
    SCOPED_TRACE(k);
    random.reset_draws();
    random.fail_from(k);
    auto merged = merge_sync(local.vault(), test::reread(remote.vault().file), {}, kNow, random);
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(merged.error().kind, CoreErrorKind::RandomFailure);
    EXPECT_EQ(test::vault_state(local.vault()), before);
  }
  random.never_fail();
  auto merged = merge_sync(local.vault(), test::reread(remote.vault().file), {}, kNow, random);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(local.vault().file.attachments.size(), 2u);
  EXPECT_TRUE(open_records_v3(test::reread(local.vault().file), local.vault().root_key).ok());
}

// Grants that look like other devices' (revoked, so never opened), with ids
// that sort around the real ones.
DeviceGrantV3 filler_grant(std::size_t n) {
  std::vector<std::uint8_t> id(16, 0x5A);
  id[0] = static_cast<std::uint8_t>(n >> 8);
  id[1] = static_cast<std::uint8_t>(n);
  DeviceGrantV3 grant;
  grant.device_id = SecureString(base64url_encode(id));
  grant.status = SecureString(std::string_view("revoked"));
  grant.created_at = SecureString(std::string_view("2024-01-01T00:00:00Z"));
  grant.revoked_at = SecureString(std::string_view("2024-01-02T00:00:00Z"));
  grant.encryption_public_key = SecureString(std::string_view("e"));
  grant.signing_public_key = SecureString(std::string_view("s"));
  return grant;
}

// The merged registry holds at most 10,000 grants: a merge that would need
// more refuses before any key work.
TEST(SyncMergeRefusals, AFullMergedRegistryRefusesBeforeAnyKeyWork) {
  struct Case {
    const char* name;
    bool this_device_saved;  // this device already in the local registry
    std::size_t fillers;     // in the other copy, beside the creator and its own device
    bool full;
  };
  const Case cases[] = {
      {"10,000 without this device", false, 9'998, true},
      {"10,001 with this device", true, 9'998, true},
      {"9,999 without this device", false, 9'997, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Copy other(test::created_vault().text.view());
    other.save();
    VaultFileV3 remote = test::reread(other.vault().file);
    for (std::size_t i = 0; i < c.fillers; ++i) remote.header.devices.push_back(filler_grant(i));
    test::reseal_manifest(remote);
    Copy local(test::created_vault().text.view());
    if (c.this_device_saved) local.save();

    testing::FailingRandom random;
    if (c.full) random.fail_from(1);
    const std::string before = test::vault_state(local.vault());
    auto merged = merge_sync(local.vault(), std::move(remote), {}, kNow, random);
    if (!c.full) {
      ASSERT_TRUE(merged.ok());
      EXPECT_EQ(local.vault().file.header.devices.size(), 10'000u);
      continue;
    }
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(error_text(merged.error()), invalid(texts::kDeviceRegistryFull));
    EXPECT_EQ(test::vault_state(local.vault()), before);
  }
}

// A merged file whose text the longest unlock request could not carry back
// is refused; at exactly the bound it is installed.
TEST(SyncMergeRefusals, AFileOverTheReopeningBoundIsRefused) {
  Copy first(test::created_vault().text.view());
  first.save();
  const SecureString saved = first.text();
  std::size_t size = 0;
  {
    Copy trial(saved.view(), test::same_identity(first.vault().device_identity));
    ASSERT_TRUE(merge_sync(trial.vault(), test::parse_file(saved.view()), {}, kNow, system_random_source()).ok());
    size = embedded_vault_file_v3_size(trial.vault().file);
  }
  Copy local(saved.view(), test::same_identity(first.vault().device_identity));
  test::ReopeningBound bound(size - 1);
  const std::string before = test::vault_state(local.vault());
  auto refused = merge_sync(local.vault(), test::parse_file(saved.view()), {}, kNow, system_random_source());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_text(refused.error()), invalid(texts::kVaultFileTooLargeToReopen));
  EXPECT_EQ(test::vault_state(local.vault()), before);

  bound.set(size);
  ASSERT_TRUE(merge_sync(local.vault(), test::parse_file(saved.view()), {}, kNow, system_random_source()).ok());
  EXPECT_EQ(embedded_vault_file_v3_size(local.vault().file), size);
}

}  // namespace
}  // namespace tolvane::core
