// The merge of two copies of one vault: each record taken whole from the
// side its default or the caller's choice names, the structure record rebuilt
// and signed by this device, the registries merged with this device granted,
// one credential wrap, the attachments still referenced. Every merged file is
// opened by the outside reader and by the library into the returned document.

#include "core/sync/sync_merge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/vault/credential_wrap_internal.hpp"
#include "core/vault/device_enrollment.hpp"
#include "core/vault/device_grant.hpp"
#include "support/codec.hpp"
#include "sync/merge_support.hpp"
#include "tests/probe/released_memory.hpp"

namespace tolvane::core {
namespace {

using test::choices;
using test::conflict_key;
using test::kSyncMoment;
using test::kSyncNow;
using test::sync_base;

using test::expect_merged_file_opens;
using test::kPassword;
std::string ids_of(const JsonArray& values) {
  std::string out;
  for (const JsonValue& v : values) out += std::string(v.find("id")->as_string()->view()) + " ";
  return out;
}

TEST(SyncMerge, IdenticalCopiesStillGiveANewStructureRevisionSignedHere) {
  OpenedVault local = test::open_base();
  const VaultFileV3 before = test::copy_file(local.vault.file);
  const SecureString meta_id = test::record_id_of("metadata", "d");

  auto merged =
      merge_sync(local.vault, test::copy_file(before), {}, kSyncMoment, kNoReopeningBound, system_random_source());
  ASSERT_TRUE(merged.ok());

  const VaultFileV3& file = local.vault.file;
  EXPECT_EQ(file.header.updated_at.view(), kSyncNow);
  EXPECT_NE(file.manifest, before.manifest);
  EXPECT_EQ(file.header.devices, before.header.devices);
  EXPECT_EQ(file.header.credential_wrap, before.header.credential_wrap);
  EXPECT_EQ(file.attachments, before.attachments);
  ASSERT_EQ(file.records.size(), before.records.size());
  for (std::size_t i = 0; i < file.records.size(); ++i) {
    const RecordRevisionV3& now = file.records[i];
    if (now.record_id.view() != meta_id.view()) {
      EXPECT_EQ(now, before.records[i]);
      continue;
    }
    const RecordRevisionV3& old = test::revision_of(before, meta_id.view());
    EXPECT_NE(now.revision_id, old.revision_id);
    ASSERT_TRUE(now.parent_revision_id.has_value());
    EXPECT_EQ(now.parent_revision_id->view(), old.revision_id.view());
    EXPECT_EQ(now.device_id.view(), local.vault.device_identity.device_id.view());
    EXPECT_EQ(now.timestamp.view(), kSyncNow);
  }
  // The structure record holds exactly its five members.
  EXPECT_EQ(local.vault.record_map.find(meta_id.view())->second.data->as_object()->size(), 5u);
  TolvaneVaultPlaintext expected = clone_vault_document(local.document);
  expected.updated_at = SecureString(kSyncNow);
  EXPECT_EQ(test::document_text(*merged).view(), test::document_text(expected).view());
  expect_merged_file_opens(local.vault, *merged, kPassword, {{"att-a", std::string(test::kAttachmentBytes)}});
}

// The header's updatedAt is the greatest of both copies' and now.
TEST(SyncMerge, UpdatedAtIsNeverEarlierThanEitherCopy) {
  OpenedVault local = test::open_base();
  VaultFileV3 remote = test::copy_file(local.vault.file);
  remote.header.updated_at = SecureString(std::string_view("2031-01-01T00:00:00Z"));
  test::reseal_manifest(remote);
  auto merged = merge_sync(local.vault, std::move(remote), {}, kSyncMoment, kNoReopeningBound, system_random_source());
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(local.vault.file.header.updated_at.view(), "2031-01-01T00:00:00Z");
  EXPECT_EQ(merged->updated_at.view(), "2031-01-01T00:00:00Z");
}

// A record both copies changed: the chosen side's revision byte for byte,
// and its copy of an attachment that differs between the two; records in
// no conflict take their default whatever the choices say of them.
TEST(SyncMerge, ConflictTakesTheChosenSideWholeWithItsAttachment) {
  OpenedVault local = test::open_base();
  test::save_edit(local, [](TolvaneVaultPlaintext& d) {
    test::set_member(d, "a", "name", "Alpha local", "2024-03-01T00:00:00.000Z");
  });
  OpenedVault remote = test::open_copy(sync_base().text.view(), sync_base().peer);
  test::save_edit(remote, [](TolvaneVaultPlaintext& d) {
    test::set_member(d, "a", "name", "Alpha remote", "2024-03-02T00:00:00.000Z");
    test::item_of(d, "a").as_object()->erase("attachments");
  });
  test::attach(
      remote,
      [](TolvaneVaultPlaintext& d) {
        test::item_of(d, "a").as_object()->set("attachments", test::attachment_list("att-a", 6));
        d.items.push_back(test::new_item("c", "Gamma"));
      },
      "a", "att-a", "remote");
  const SecureString a = test::record_id_of("item", "a");
  const SecureString local_text = test::file_text(local.vault.file);

  for (const std::string side : {"local", "remote"}) {
    SCOPED_TRACE(side);
    OpenedVault here = test::open_copy(local_text.view(), sync_base().device);
    const VaultFileV3 taken = test::copy_file(side == "local" ? here.vault.file : remote.vault.file);

    auto merged = merge_sync(here.vault, test::copy_file(remote.vault.file),
                             choices({{conflict_key("item", "a"), side}, {conflict_key("item", "b"), "neither"}}),
                             kSyncMoment, kNoReopeningBound, system_random_source());
    ASSERT_TRUE(merged.ok());
    const VaultFileV3& file = here.vault.file;
    EXPECT_EQ(test::revision_of(file, a.view()), test::revision_of(taken, a.view()));
    ASSERT_EQ(file.attachments.size(), 1u);
    EXPECT_EQ(file.attachments[0], *test::attachment_of(taken, "att-a"));
    EXPECT_EQ(merged->items[0].find("name")->as_string()->view(), "Alpha " + side);
    // The item only the other copy has is in, by default.
    EXPECT_EQ(ids_of(merged->items), "a b c ");
    expect_merged_file_opens(here.vault, *merged, kPassword,
                             {{"att-a", side == "local" ? std::string(test::kAttachmentBytes) : "remote"}});
  }
}

// Another password's wrap in the other copy: the chosen wrap is the file's,
// and only its password opens the merged file.
TEST(SyncMerge, WrapConflictTakesTheChosenWrap) {
  for (const std::string side : {"local", "remote"}) {
    SCOPED_TRACE(side);
    OpenedVault here = test::open_base();
    VaultFileV3 remote = test::copy_file(here.vault.file);
    remote.header.credential_wrap =
        detail::build_credential_wrap_with({3, 65'536, 1, 19}, sync_base().root_key, remote.header.vault_id.view(),
                                           as_bytes("other"), std::nullopt, system_random_source())
            .value();
    auto merged = merge_sync(here.vault, std::move(remote), choices({}, side), kSyncMoment, kNoReopeningBound,
                             system_random_source());
    ASSERT_TRUE(merged.ok());
    const VaultFileHeaderV3& header = here.vault.file.header;
    const std::string_view password = side == "local" ? kPassword : "other";
    const std::string_view not_password = side == "local" ? "other" : kPassword;
    EXPECT_TRUE(unwrap_root_key(header, as_bytes(password), std::nullopt).ok());
    EXPECT_FALSE(unwrap_root_key(header, as_bytes(not_password), std::nullopt).ok());
    expect_merged_file_opens(here.vault, *merged, password, {{"att-a", std::string(test::kAttachmentBytes)}});
  }
}

// A device only the other copy knows is kept, a revocation made there stays,
// and this device, in neither registry, gets an active grant that opens to
// the root key. A wrap choice without a wrap conflict is never read.
TEST(SyncMerge, RegistriesAreMergedAndThisDeviceIsGranted) {
  OpenedVault remote = test::open_copy(sync_base().text.view());
  test::save_edit(remote, [](TolvaneVaultPlaintext&) {});
  const DeviceIdentity approved = test::new_identity();
  ASSERT_TRUE(approve_enrollment(remote.vault, device_descriptor_of(approved), kSyncNow, kNoReopeningBound,
                                 system_random_source())
                  .ok());
  const DeviceIdentity peer = test::identity_from(sync_base().peer);
  ASSERT_TRUE(
      revoke_device(remote.vault, peer.device_id.view(), kSyncNow, kNoReopeningBound, system_random_source()).ok());
  OpenedVault local = test::open_copy(sync_base().text.view());

  auto merged = merge_sync(local.vault, test::copy_file(remote.vault.file), choices({}, "garbage"), kSyncMoment,
                           kNoReopeningBound, system_random_source());
  ASSERT_TRUE(merged.ok());
  const std::vector<DeviceGrantV3>& devices = local.vault.file.header.devices;
  // The two of the base, the other copy's own device, the one it approved, this one.
  ASSERT_EQ(devices.size(), 5u);
  EXPECT_TRUE(std::is_sorted(devices.begin(), devices.end(), [](const DeviceGrantV3& x, const DeviceGrantV3& y) {
    return x.device_id.view() < y.device_id.view();
  }));
  for (const DeviceGrantV3& theirs : remote.vault.file.header.devices) {
    const DeviceGrantV3* kept = find_device_grant_by_id(devices, theirs.device_id.view());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(*kept, theirs);
  }
  EXPECT_EQ(find_device_grant_by_id(devices, peer.device_id.view())->status.view(), "revoked");
  const DeviceGrantV3* own = find_device_grant_by_id(devices, local.vault.device_identity.device_id.view());
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->status.view(), "active");
  auto root = open_device_grant(local.vault.vault_id.view(), devices, local.vault.device_identity);
  ASSERT_TRUE(root.ok());
  EXPECT_TRUE(std::equal(root->begin(), root->end(), sync_base().root_key.begin()));
  expect_merged_file_opens(local.vault, *merged, kPassword, {{"att-a", std::string(test::kAttachmentBytes)}});
}

// A purged item's tombstone is taken: the item leaves the order and the
// attachment nothing references any more leaves the file, while one still
// referenced stays.
TEST(SyncMerge, DeletedItemLeavesTheOrderAndItsAttachments) {
  OpenedVault remote = test::open_copy(sync_base().text.view(), sync_base().peer);
  test::save_edit(remote, [](TolvaneVaultPlaintext& d) { d.items.erase(d.items.begin()); });
  OpenedVault local = test::open_base();
  test::attach(
      local,
      [](TolvaneVaultPlaintext& d) {
        test::item_of(d, "b").as_object()->set("attachments", test::attachment_list("att-b", 4));
      },
      "b", "att-b", "kept");
  const SecureString a = test::record_id_of("item", "a");
  const RecordRevisionV3 tombstone = test::clone_revision(test::revision_of(remote.vault.file, a.view()));

  auto merged = merge_sync(local.vault, test::copy_file(remote.vault.file), {}, kSyncMoment, kNoReopeningBound,
                           system_random_source());
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(ids_of(merged->items), "b ");
  EXPECT_EQ(test::revision_of(local.vault.file, a.view()), tombstone);
  EXPECT_TRUE(local.vault.record_map.find(a.view())->second.deleted);
  ASSERT_EQ(local.vault.file.attachments.size(), 1u);
  EXPECT_EQ(local.vault.file.attachments[0].attachment_id.view(), "att-b");
  expect_merged_file_opens(local.vault, *merged, kPassword, {{"att-b", "kept"}});
}

// The local order first, then what only the other copy lists, for items and
// folders alike.
TEST(SyncMerge, OrdersKeepTheLocalOrderThenTheOtherCopysAdditions) {
  auto reordered = [](std::initializer_list<const char*> items, std::initializer_list<const char*> folders) {
    return [=](TolvaneVaultPlaintext& d) {
      JsonArray new_items;
      for (const char* id : items) {
        new_items.push_back(id[0] == 'a' || id[0] == 'b' ? test::item_of(d, id).clone() : test::new_item(id, id));
      }
      JsonArray new_folders;
      for (const char* id : folders) {
        new_folders.push_back(std::string_view(id) == "f" ? d.folders[0].clone() : test::new_item(id, id));
      }
      d.items = std::move(new_items);
      d.folders = std::move(new_folders);
    };
  };
  OpenedVault local = test::open_base();
  test::save_edit(local, reordered({"b", "a", "local"}, {"g", "f"}));
  OpenedVault remote = test::open_copy(sync_base().text.view(), sync_base().peer);
  test::save_edit(remote, reordered({"remote", "a", "b"}, {"f", "h"}));

  auto merged = merge_sync(local.vault, test::copy_file(remote.vault.file), {}, kSyncMoment, kNoReopeningBound,
                           system_random_source());
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(ids_of(merged->items), "b a local remote ");
  EXPECT_EQ(ids_of(merged->folders), "g f h ");
  expect_merged_file_opens(local.vault, *merged, kPassword, {{"att-a", std::string(test::kAttachmentBytes)}});
}

// What the merge releases (the session's old payloads, the other copy's
// opened records, the maps and documents built on the way, the returned
// document) holds no payload of either copy, whether it installs or refuses.
TEST(SyncMerge, LeavesNoPayloadOfEitherCopyInReleasedMemory) {
  auto edit = [](std::string_view side) {
    return [side = std::string(side)](TolvaneVaultPlaintext& d) {
      test::set_member(d, "a", "password", side + "-secret-of-a-5d1c", "2024-03-01T00:00:00.000Z");
      test::set_member(d, "b", "password", side + "-secret-of-b-93fe", "2024-03-01T00:00:00.000Z");
    };
  };
  const VaultFileV3 remote = test::edited_copy(edit("remote"));
  const std::vector<std::string> secrets = {"local-secret-of-a-5d1c",  "local-secret-of-b-93fe",
                                            "remote-secret-of-a-5d1c", "remote-secret-of-b-93fe",
                                            "base-secret-a",           "base-secret-b"};
  for (const bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "installed" : "refused");
    OpenedVault local = test::open_base();
    test::save_edit(local, edit("local"));
    VaultFileV3 other = test::copy_file(remote);
    if (!installed) other.header.credential_wrap.nonce = SecureString(std::string_view("AAAAAAAAAAAAAAAA"));
    const SyncResolution answers =
        choices({{conflict_key("item", "a"), "remote"}, {conflict_key("item", "b"), "local"}});
    const auto released = testing::released_during([&] {
      auto merged =
          merge_sync(local.vault, std::move(other), answers, kSyncMoment, kNoReopeningBound, system_random_source());
      ASSERT_EQ(merged.ok(), installed);
    });
    ASSERT_FALSE(released.overflowed());
    ASSERT_GT(released.blocks(), 0u);
    for (const std::string& secret : secrets) EXPECT_FALSE(released.holds(secret)) << secret;
  }
}

TEST(SyncMerge, OrderListsTable) {
  struct Case {
    const char* local;  // JSON, or nullptr for absent
    const char* remote;
    const char* expected;  // ids joined by spaces, or nullptr for CorruptVault
  };
  const Case cases[] = {
      {R"(["a","b"])", R"(["b","c","a","d"])", "a b c d "},
      {"[]", R"(["x","y"])", "x y "},
      {R"(["a","a","b"])", R"(["b","b","c","c"])", "a b c "},
      {"[]", "[]", ""},
      {nullptr, "[]", nullptr},
      {"[]", nullptr, nullptr},
      {"{}", "[]", nullptr},
      {"[]", R"("a")", nullptr},
      {R"(["a",""])", "[]", nullptr},
      {R"(["a"])", R"(["b",7])", nullptr},
      {R"(["a",null])", "[]", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.local ? c.local : "absent") + " " + (c.remote ? c.remote : "absent"));
    const std::optional<JsonValue> local = c.local ? std::optional(test::json(c.local)) : std::nullopt;
    const std::optional<JsonValue> remote = c.remote ? std::optional(test::json(c.remote)) : std::nullopt;
    auto merged = merge_order_lists(local ? &*local : nullptr, remote ? &*remote : nullptr);
    if (c.expected == nullptr) {
      ASSERT_FALSE(merged.ok());
      EXPECT_EQ(merged.error().kind, CoreErrorKind::CorruptVault);
      continue;
    }
    ASSERT_TRUE(merged.ok());
    std::string joined;
    for (const SecureString& id : *merged) joined += std::string(id.view()) + " ";
    EXPECT_EQ(joined, c.expected);
  }
}

}  // namespace
}  // namespace tolvane::core
