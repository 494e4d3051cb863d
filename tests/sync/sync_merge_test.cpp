// The merge of two copies of one vault: each record taken whole from the
// side its default or the caller's choice names, the structure record rebuilt
// and signed by this device, the registries merged with this device granted,
// one credential wrap, the attachments still referenced. Every merged file is
// opened by the outside reader and by the library into the returned document.

#include "core/sync/sync_merge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "core/vault/device_enrollment.hpp"
#include "core/vault/device_grant.hpp"
#include "support/codec.hpp"
#include "support/json/json_writer.hpp"
#include "sync/sync_copies.hpp"
#include "vault/outside_decryptor.hpp"

namespace tolvane::core {
namespace {

using test::Copy;
using test::document_of;
using test::folder_json;
using test::item_json;
using test::kNow;

using AttachmentBytes = std::map<std::string, std::string>;

// The session's file after a merge: it opens with the root key into the
// returned document and the session's record map, and the outside reader
// opens it with `password` (records, manifest, this device's grant and the
// attachments, which are exactly `attachments`).
void expect_merged_file_opens(const UnlockedVaultV3& vault, const TolvaneVaultPlaintext& merged,
                              std::string_view password, const AttachmentBytes& attachments) {
  ASSERT_TRUE(check_vault_structure(vault.file).ok());
  auto opened = open_records_v3(test::reread(vault.file), vault.root_key);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(test::document_text(opened->document), test::document_text(merged));
  ASSERT_EQ(opened->record_map.size(), vault.record_map.size());
  for (const auto& [id, payload] : opened->record_map) {
    const auto held = vault.record_map.find(id.view());
    ASSERT_NE(held, vault.record_map.end());
    EXPECT_EQ(encode_record_payload(payload).view(), encode_record_payload(held->second).view());
  }

  SecureString input = SecureString(std::string_view("{\"vault\":"));
  write_vault_file_v3_json(vault.file, input);
  input.append(",\"password\":");
  append_json_string(input, password);
  input.append(",\"keyfile\":null,\"document\":");
  write_vault_plaintext_json(merged, input);
  input.append(",\"devices\":[");
  const SecureBytes blob = test::must(encode_device_identity(vault.device_identity), "blob");
  append_json_string(input, base64url_encode(blob));
  input.append("],\"attachments\":{");
  for (const auto& [id, bytes] : attachments) {
    if (input.back() != '{') input.push_back(',');
    append_json_string(input, id);
    input.push_back(':');
    append_json_string(input, base64_encode(as_bytes(bytes)));
  }
  input.append("}}");
  EXPECT_EQ(tolvane::test::run_outside_decryptor(input.view()).answer, "ok");
}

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

std::string item_order(const TolvaneVaultPlaintext& document) {
  std::string out;
  for (const JsonValue& item : document.items) out += std::string(item.find("id")->as_string()->view()) + " ";
  return out;
}
std::string folder_order(const TolvaneVaultPlaintext& document) {
  std::string out;
  for (const JsonValue& folder : document.folders) out += std::string(folder.find("id")->as_string()->view()) + " ";
  return out;
}

TEST(SyncMerge, IdenticalCopiesStillGiveANewStructureRevisionSignedHere) {
  Copy local(test::created_vault().text.view());
  local.save();
  const VaultFileV3 before = test::reread(local.vault().file);
  const SecureString meta_id = test::record_id_of("metadata", "d");

  auto merged = merge_sync(local.vault(), test::reread(before), {}, kNow, system_random_source());
  ASSERT_TRUE(merged.ok());

  const VaultFileV3& file = local.vault().file;
  EXPECT_EQ(file.header.updated_at.view(), kNow);
  EXPECT_EQ(merged->updated_at.view(), kNow);
  EXPECT_NE(file.manifest, before.manifest);
  EXPECT_EQ(file.header.devices, before.header.devices);
  EXPECT_EQ(file.header.credential_wrap, before.header.credential_wrap);
  ASSERT_EQ(file.records.size(), before.records.size());
  for (std::size_t i = 0; i < file.records.size(); ++i) {
    const RecordRevisionV3& now = file.records[i];
    if (now.record_id.view() != meta_id.view()) {
      EXPECT_EQ(now, before.records[i]);
      continue;
    }
    const RecordRevisionV3& old = *test::revision_of(before, meta_id.view());
    EXPECT_NE(now.revision_id, old.revision_id);
    ASSERT_TRUE(now.parent_revision_id.has_value());
    EXPECT_EQ(now.parent_revision_id->view(), old.revision_id.view());
    EXPECT_EQ(now.device_id.view(), local.vault().device_identity.device_id.view());
    EXPECT_EQ(now.timestamp.view(), kNow);
  }
  // The structure record holds exactly its five members.
  const JsonValue& meta = *local.vault().record_map.find(meta_id.view())->second.data;
  EXPECT_EQ(meta.as_object()->size(), 5u);
  EXPECT_EQ(test::document_text(*merged), [&] {
    TolvaneVaultPlaintext expected = clone_vault_document(local.document());
    expected.updated_at = SecureString(kNow);
    return test::document_text(expected);
  }());
  expect_merged_file_opens(local.vault(), *merged, test::kPassword, {});
}

// The header's updatedAt is the greatest of both copies' and now.
TEST(SyncMerge, UpdatedAtIsNeverEarlierThanEitherCopy) {
  Copy local(test::created_vault().text.view());
  local.save();
  VaultFileV3 remote = test::reread(local.vault().file);
  remote.header.updated_at = SecureString(std::string_view("2031-01-01T00:00:00Z"));
  test::reseal_manifest(remote);
  auto merged = merge_sync(local.vault(), std::move(remote), {}, kNow, system_random_source());
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(local.vault().file.header.updated_at.view(), "2031-01-01T00:00:00Z");
  EXPECT_EQ(merged->updated_at.view(), "2031-01-01T00:00:00Z");
}

// A record both copies changed: the chosen side's revision byte for byte,
// and its copy of an attachment that differs between the two; records in
// no conflict take their default whatever the choices say of them.
TEST(SyncMerge, ConflictTakesTheChosenSideWholeWithItsAttachment) {
  Copy base(test::created_vault().text.view());
  base.attach(document_of({item_json("i1", "Mail", test::attachments_json({{"a1", 4}})), item_json("i2", "Bank")},
                          {folder_json("f1", "Work")}),
              "i1", "a1", "base");
  const SecureString base_text = base.text();

  Copy local(base_text.view());
  local.save(document_of({item_json("i1", "Mail local", test::attachments_json({{"a1", 4}})), item_json("i2", "Bank")},
                         {folder_json("f1", "Work")}));
  Copy remote(base_text.view());
  remote.save(document_of({item_json("i1", "Mail remote"), item_json("i2", "Bank")}, {folder_json("f1", "Work")}));
  remote.attach(document_of({item_json("i1", "Mail remote", test::attachments_json({{"a1", 6}})),
                             item_json("i2", "Bank"), item_json("i3", "New")},
                            {folder_json("f1", "Work")}),
                "i1", "a1", "remote");
  const SecureString i1 = test::record_id_of("item", "i1");

  for (const std::string side : {"local", "remote"}) {
    SCOPED_TRACE(side);
    Copy here(local.text().view(), test::same_identity(local.vault().device_identity));
    const VaultFileV3 theirs = test::reread(remote.vault().file);
    const VaultFileV3& taken = side == "local" ? here.vault().file : theirs;
    const RecordRevisionV3 expected_revision = test::clone_revision(*test::revision_of(taken, i1.view()));
    const VaultFileV3 expected_attachments = test::reread(taken);

    auto merged = merge_sync(here.vault(), test::reread(theirs),
                             choices({{conflict_key("item", "i1"), side}, {conflict_key("item", "i2"), "neither"}}),
                             kNow, system_random_source());
    ASSERT_TRUE(merged.ok());
    const VaultFileV3& file = here.vault().file;
    EXPECT_EQ(*test::revision_of(file, i1.view()), expected_revision);
    ASSERT_EQ(file.attachments.size(), 1u);
    EXPECT_EQ(file.attachments[0], *test::attachment_of(expected_attachments, "a1"));
    EXPECT_EQ(merged->items[0].find("name")->as_string()->view(), "Mail " + side);
    // The item only the other copy has is in, by default.
    EXPECT_EQ(item_order(*merged), "i1 i2 i3 ");
    expect_merged_file_opens(here.vault(), *merged, test::kPassword, {{"a1", side == "local" ? "base" : "remote"}});
  }
}

// Another password's wrap in the other copy: the chosen wrap is the file's,
// and only its password opens the merged file.
TEST(SyncMerge, WrapConflictTakesTheChosenWrap) {
  const test::CreatedVault& created = test::created_vault();
  Copy local(created.text.view());
  local.save();
  const CredentialWrapV3 other =
      test::must(detail::build_credential_wrap_with(test::kCheapest, created.root_key, created.vault_id.view(),
                                                    as_bytes("other"), std::nullopt, system_random_source()),
                 "wrap");
  for (const std::string side : {"local", "remote"}) {
    SCOPED_TRACE(side);
    Copy here(local.text().view(), test::same_identity(local.vault().device_identity));
    VaultFileV3 remote = test::reread(here.vault().file);
    remote.header.credential_wrap = {other.kdf.clone(),          other.kdf_params,    other.salt_pw.clone(),
                                     other.keyfile_hash.clone(), other.hkdf.clone(),  other.hkdf_salt.clone(),
                                     other.cipher.clone(),       other.nonce.clone(), other.ciphertext.clone()};
    auto merged = merge_sync(here.vault(), std::move(remote), choices({}, side), kNow, system_random_source());
    ASSERT_TRUE(merged.ok());
    const VaultFileHeaderV3& header = here.vault().file.header;
    const std::string_view password = side == "local" ? test::kPassword : "other";
    const std::string_view not_password = side == "local" ? "other" : test::kPassword;
    EXPECT_TRUE(unwrap_root_key(header, as_bytes(password), std::nullopt).ok());
    EXPECT_FALSE(unwrap_root_key(header, as_bytes(not_password), std::nullopt).ok());
    expect_merged_file_opens(here.vault(), *merged, password, {});
  }
}

// A device only the other copy knows is kept, a revocation made there stays,
// and this device, in neither registry, gets an active grant that opens to
// the root key. A wrap choice without a wrap conflict is never read.
TEST(SyncMerge, RegistriesAreMergedAndThisDeviceIsGranted) {
  const test::CreatedVault& created = test::created_vault();
  Copy remote(created.text.view());
  const std::string creator(remote.vault().file.header.devices.at(0).device_id.view());
  remote.save();
  const DeviceIdentity approved = test::new_identity();
  ASSERT_TRUE(approve_enrollment(remote.vault(), device_descriptor_of(approved), kNow, system_random_source()).ok());
  ASSERT_TRUE(revoke_device(remote.vault(), creator, kNow, system_random_source()).ok());
  Copy local(created.text.view());

  auto merged = merge_sync(local.vault(), test::reread(remote.vault().file), choices({}, "garbage"), kNow,
                           system_random_source());
  ASSERT_TRUE(merged.ok());
  const std::vector<DeviceGrantV3>& devices = local.vault().file.header.devices;
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_TRUE(std::is_sorted(devices.begin(), devices.end(), [](const DeviceGrantV3& a, const DeviceGrantV3& b) {
    return a.device_id.view() < b.device_id.view();
  }));
  for (const DeviceGrantV3& theirs : remote.vault().file.header.devices) {
    const DeviceGrantV3* kept = find_device_grant_by_id(devices, theirs.device_id.view());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(*kept, theirs);
  }
  EXPECT_EQ(find_device_grant_by_id(devices, creator)->status.view(), "revoked");
  const DeviceGrantV3* own = find_device_grant_by_id(devices, local.vault().device_identity.device_id.view());
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->status.view(), "active");
  auto opened = open_device_grant(created.vault_id.view(), devices, local.vault().device_identity);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(std::equal(opened->begin(), opened->end(), created.root_key.begin()));
  expect_merged_file_opens(local.vault(), *merged, test::kPassword, {});
}

// A purged item's tombstone is taken: the item leaves the order and the
// attachment nothing references any more leaves the file, while one still
// referenced stays.
TEST(SyncMerge, DeletedItemLeavesTheOrderAndItsAttachments) {
  Copy base(test::created_vault().text.view());
  base.attach(document_of({item_json("i1", "Mail", test::attachments_json({{"a1", 4}})), item_json("i2", "Bank")},
                          {folder_json("f1", "Work")}),
              "i1", "a1", "gone");
  const SecureString base_text = base.text();
  Copy remote(base_text.view());
  remote.save(document_of({item_json("i2", "Bank")}, {folder_json("f1", "Work")}));
  Copy local(base_text.view());
  local.attach(document_of({item_json("i1", "Mail", test::attachments_json({{"a1", 4}})),
                            item_json("i2", "Bank", test::attachments_json({{"a2", 4}}))},
                           {folder_json("f1", "Work")}),
               "i2", "a2", "kept");
  const SecureString i1 = test::record_id_of("item", "i1");
  const RecordRevisionV3 tombstone = test::clone_revision(*test::revision_of(remote.vault().file, i1.view()));

  auto merged = merge_sync(local.vault(), test::reread(remote.vault().file), {}, kNow, system_random_source());
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(item_order(*merged), "i2 ");
  EXPECT_EQ(*test::revision_of(local.vault().file, i1.view()), tombstone);
  EXPECT_TRUE(local.vault().record_map.find(i1.view())->second.deleted);
  ASSERT_EQ(local.vault().file.attachments.size(), 1u);
  EXPECT_EQ(local.vault().file.attachments[0].attachment_id.view(), "a2");
  expect_merged_file_opens(local.vault(), *merged, test::kPassword, {{"a2", "kept"}});
}

// The local order first, then what only the other copy lists, for items and
// folders alike.
TEST(SyncMerge, OrdersKeepTheLocalOrderThenTheOtherCopysAdditions) {
  const SecureString base_text = test::created_vault().text.clone();
  Copy local(base_text.view());
  local.save(document_of({item_json("i2", "Bank"), item_json("i1", "Mail"), item_json("i4", "Local")},
                         {folder_json("f2", "Home"), folder_json("f1", "Work")}));
  Copy remote(base_text.view());
  remote.save(document_of({item_json("i3", "Remote"), item_json("i1", "Mail"), item_json("i2", "Bank")},
                          {folder_json("f1", "Work"), folder_json("f3", "Play")}));

  auto merged = merge_sync(local.vault(), test::reread(remote.vault().file), {}, kNow, system_random_source());
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(item_order(*merged), "i2 i1 i4 i3 ");
  EXPECT_EQ(folder_order(*merged), "f2 f1 f3 ");
  expect_merged_file_opens(local.vault(), *merged, test::kPassword, {});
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
