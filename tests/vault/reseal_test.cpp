/*
 * Runs reseal_vault_records over small documents and checks which revisions come out new, what
 * parent and timestamp they carry, and which inputs end in corrupt_vault. The Reseal fixture
 * carries its record list and payload map from one save to the next, so each save is judged
 * against the state the previous one installed. The last two tests need no vault: one holds
 * same_payload_bytes to the encoder's output, the other checks which ids of a map count as live.
 */
#include "core/vault/reseal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/vault/record_revision.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core {
namespace {

// Items, folders and settings are pasted in as raw JSON, while updated_at goes between quotes
// unescaped. The document id is fixed to "doc", which is why the tests look up the metadata and
// settings records under that id.
TolvaneVaultPlaintext dated_document(std::string_view updated_at, std::string_view items,
                                     std::string_view folders = "[]", std::string_view settings = "{}") {
  const std::string text = std::string(R"({"version":1,"id":"doc","createdAt":"2024-01-01T00:00:00Z","updatedAt":")") +
                           std::string(updated_at) + R"(","items":)" + std::string(items) + R"(,"folders":)" +
                           std::string(folders) + R"(,"settings":)" + std::string(settings) + "}";
  auto parsed = parse_vault_plaintext(text);
  if (!parsed) throw std::runtime_error("bad test document");
  return std::move(*parsed);
}

class Reseal : public ::testing::Test {
 protected:
  test::TestVault vault;
  // Input and output of each save. Pointers and references into this list, from save() or
  // record(), are to be used before the next save, which installs new contents.
  std::vector<RecordRevisionV3> records;
  RecordMap map;

  // Reseals and installs; the revisions that are new this time.
  std::vector<const RecordRevisionV3*> save(const TolvaneVaultPlaintext& doc) {
    // Copied as strings, because the install below changes the records these ids are views into.
    std::vector<std::string> before;
    for (const auto& r : records) before.emplace_back(r.revision_id.view());
    auto resealed = reseal_vault_records(doc, vault.root_key, vault.vault_id.view(), vault.device, records, map,
                                         system_random_source());
    EXPECT_TRUE(resealed.ok());
    // EXPECT_TRUE does not end the function, so this return keeps a failed result from being
    // dereferenced.
    if (!resealed) return {};
    install_resealed_records(std::move(*resealed), records, map);
    std::vector<const RecordRevisionV3*> fresh;
    for (const auto& r : records) {
      if (std::find(before.begin(), before.end(), r.revision_id.view()) == before.end()) fresh.push_back(&r);
    }
    return fresh;
  }
  // The id depends on the root key, vault id, entity type and entity id, so a test can find a
  // record without knowing its place in the list.
  SecureString id_of(std::string_view type, std::string_view id) {
    return compute_record_id(vault.root_key, vault.vault_id.view(), type, id).value();
  }
  // Throws when nothing matches, since a function returning a reference cannot use ASSERT. Callers
  // clone what they need to compare after a later save.
  const RecordRevisionV3& record(std::string_view type, std::string_view id) {
    const SecureString rid = id_of(type, id);
    for (const auto& r : records) {
      if (r.record_id == rid) return r;
    }
    throw std::runtime_error("no such record");
  }
  // Every revision opens to the map's payload.
  void expect_file_matches_map() {
    // With the sizes equal and each record found in the map, no payload is left without its
    // revision. A failed ASSERT ends only this helper, not the calling test.
    ASSERT_EQ(records.size(), map.size());
    for (const auto& r : records) {
      auto opened = open_record_revision(vault.root_key, vault.header, r);
      ASSERT_TRUE(opened.ok());
      EXPECT_EQ(*opened, map.at(r.record_id));
    }
  }
};

TEST_F(Reseal, NewEmptyVaultHasMetadataAndSettings) {
  const auto fresh = save(dated_document("2024-01-02T00:00:00Z", "[]"));
  // Metadata and settings exist even without items. Both have the entity id "doc", so only their
  // types keep the record ids apart.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(fresh.size(), 2u);
  EXPECT_NE(records[0].record_id, records[1].record_id);
  // The list is ordered by record id, not by entity type or by place in the document.
  EXPECT_LT(records[0].record_id, records[1].record_id);
  for (const auto& r : records) EXPECT_FALSE(r.parent_revision_id.has_value());
  EXPECT_EQ(map.at(record("metadata", "doc").record_id).data->find("itemOrder")->as_array()->size(), 0u);
  expect_file_matches_map();
}

TEST_F(Reseal, UnchangedSaveKeepsEveryRevision) {
  const auto doc = dated_document("2024-01-02T00:00:00Z", R"([{"id":"a","name":"A"},{"id":"b","name":"B"}])",
                                  R"([{"id":"f","name":"F"}])");
  save(doc);
  std::vector<RecordRevisionV3> first;
  // Cloned so that the comparison below has the state before the second save, which installs into
  // the same list.
  for (const auto& r : records) first.push_back(test::clone_revision(r));
  EXPECT_TRUE(save(doc).empty());
  EXPECT_EQ(records, first);
  expect_file_matches_map();
}

TEST_F(Reseal, OneEditedItem) {
  save(dated_document("2024-01-02T00:00:00Z", R"([{"id":"a","name":"A"},{"id":"b","name":"B"}])"));
  const SecureString old_item = record("item", "a").revision_id.clone();
  const SecureString old_meta = record("metadata", "doc").revision_id.clone();
  // Same document time: only the item changes.
  auto fresh = save(dated_document(
      "2024-01-02T00:00:00Z", R"([{"id":"a","name":"A2","updatedAt":"2024-01-05T00:00:00Z"},{"id":"b","name":"B"}])"));
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0]->record_id, id_of("item", "a"));
  EXPECT_EQ(fresh[0]->parent_revision_id, old_item);
  // The item's own updatedAt wins over the document's time, which is still 2024-01-02.
  EXPECT_EQ(fresh[0]->timestamp.view(), "2024-01-05T00:00:00Z");
  EXPECT_EQ(record("metadata", "doc").revision_id, old_meta);
  // A later document time moves the metadata record only.
  fresh = save(dated_document("2024-01-06T00:00:00Z",
                              R"([{"id":"a","name":"A2","updatedAt":"2024-01-05T00:00:00Z"},{"id":"b","name":"B"}])"));
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0]->record_id, id_of("metadata", "doc"));
  EXPECT_EQ(fresh[0]->timestamp.view(), "2024-01-06T00:00:00Z");
  expect_file_matches_map();
}

// Item order is kept in the metadata payload's itemOrder, so a swap leaves both item payloads
// equal and their revisions in place.
TEST_F(Reseal, ReorderingItemsChangesOnlyTheMetadata) {
  save(dated_document("2024-01-02T00:00:00Z", R"([{"id":"a"},{"id":"b"}])"));
  const auto fresh = save(dated_document("2024-01-02T00:00:00Z", R"([{"id":"b"},{"id":"a"}])"));
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0]->record_id, id_of("metadata", "doc"));
}

TEST_F(Reseal, PurgedItemBecomesATombstoneForever) {
  save(dated_document("2024-01-02T00:00:00Z", R"([{"id":"a"},{"id":"b"}])"));
  const SecureString last = record("item", "b").revision_id.clone();
  save(dated_document("2024-01-03T00:00:00Z", R"([{"id":"a"}])"));
  const RecordRevisionV3& tomb = record("item", "b");
  EXPECT_EQ(tomb.parent_revision_id, last);
  // The removed item no longer offers a time of its own, so the tombstone takes the document's
  // updatedAt, both as its timestamp and as deleted_at.
  EXPECT_EQ(tomb.timestamp.view(), "2024-01-03T00:00:00Z");
  const RecordPayloadV3& payload = map.at(tomb.record_id);
  EXPECT_TRUE(payload.deleted);
  EXPECT_EQ(payload.deleted_at, SecureString(std::string_view("2024-01-03T00:00:00Z")));
  EXPECT_FALSE(payload.data.has_value());
  const SecureString tomb_revision = tomb.revision_id.clone();
  // The item is still absent, but the tombstone keeps its deletion time of 2024-01-03. Moving it
  // to 2024-01-04 would make a new revision on each later save.
  const auto fresh = save(dated_document("2024-01-04T00:00:00Z", R"([{"id":"a"}])"));
  ASSERT_EQ(fresh.size(), 1u);  // the metadata; the tombstone is kept as it was
  EXPECT_EQ(record("item", "b").revision_id, tomb_revision);
  // The item comes back: a live revision whose parent is the tombstone.
  save(dated_document("2024-01-05T00:00:00Z", R"([{"id":"a"},{"id":"b"}])"));
  EXPECT_EQ(record("item", "b").parent_revision_id, tomb_revision);
  EXPECT_FALSE(map.at(id_of("item", "b")).deleted);
  expect_file_matches_map();
}

TEST_F(Reseal, TimestampRules) {
  // The settings text "2023-12-12" is taken as it stands, though it has no time of day. The item's
  // updatedAt is the number 7, so its record falls back to the document's time.
  save(dated_document("2024-01-02T00:00:00Z", R"([{"id":"a","updatedAt":7}])", "[]", R"({"updatedAt":"2023-12-12"})"));
  EXPECT_EQ(record("settings", "doc").timestamp.view(), "2023-12-12");
  EXPECT_EQ(record("item", "a").timestamp.view(), "2024-01-02T00:00:00Z");  // not a text
  EXPECT_EQ(record("metadata", "doc").timestamp.view(), "2024-01-02T00:00:00Z");
}

TEST_F(Reseal, CorruptInputs) {
  // An item without an id is refused before any record is sealed.
  auto no_id = reseal_vault_records(dated_document("t", R"([{"name":"x"}])"), vault.root_key, vault.vault_id.view(),
                                    vault.device, records, map, system_random_source());
  EXPECT_EQ(no_id.error(), CoreError::corrupt_vault());
  // An empty id is refused like an absent one, here on a folder. Neither failed result is
  // installed, so the records and map are still empty for the save below.
  auto empty_id = reseal_vault_records(dated_document("t", "[]", R"([{"id":""}])"), vault.root_key,
                                       vault.vault_id.view(), vault.device, records, map, system_random_source());
  EXPECT_EQ(empty_id.error(), CoreError::corrupt_vault());
  save(dated_document("2024-01-02T00:00:00Z", R"([{"id":"a"}])"));
  // A map entry gone from the document and from the list.
  RecordMap extra;
  // Payloads are copied member by member. Dereferencing data is right only because this map has no
  // tombstone, whose data would be empty.
  for (const auto& [k, v] : map)
    extra.emplace(k.clone(), RecordPayloadV3{v.schema_version, v.entity_type.clone(), v.entity_id.clone(), v.deleted,
                                             std::nullopt, v.data->clone()});
  // No revision in the list has this record id, so a tombstone for it would have no parent to
  // follow.
  extra.emplace(SecureString(std::string_view("zzz")), test::payload("item", "gone", "{}"));
  auto gone = reseal_vault_records(dated_document("2024-01-02T00:00:00Z", R"([{"id":"a"}])"), vault.root_key,
                                   vault.vault_id.view(), vault.device, records, extra, system_random_source());
  EXPECT_EQ(gone.error(), CoreError::corrupt_vault());
  // An unchanged payload whose revision is missing from the list.
  std::vector<RecordRevisionV3> missing;
  // The item's payload equals the map's, so its old revision should be kept, but this list has
  // none to keep.
  for (const auto& r : records) {
    if (r.record_id != id_of("item", "a")) missing.push_back(test::clone_revision(r));
  }
  auto lost = reseal_vault_records(dated_document("2024-01-02T00:00:00Z", R"([{"id":"a"}])"), vault.root_key,
                                   vault.vault_id.view(), vault.device, missing, map, system_random_source());
  EXPECT_EQ(lost.error(), CoreError::corrupt_vault());
}

TEST_F(Reseal, StrayStoredRevisionIsLeftOut) {
  save(dated_document("2024-01-02T00:00:00Z", R"([{"id":"a"}])"));
  // Only the record id is changed, to one that the map does not hold. The three records left after
  // the save are the metadata, the settings and item "a".
  RecordRevisionV3 stray = test::clone_revision(records[0]);
  stray.record_id = SecureString(std::string_view("stray"));
  records.push_back(std::move(stray));
  save(dated_document("2024-01-02T00:00:00Z", R"([{"id":"a"}])"));
  EXPECT_EQ(records.size(), 3u);
  for (const auto& r : records) EXPECT_NE(r.record_id.view(), "stray");
}

// The reseal's change test must decide exactly as comparing the encoded bytes.
TEST(ResealChangeTest, AgreesWithTheEncodedBytes) {
  // Chosen for near misses: 0.0 and -0.0 compare equal as numbers, 1 and 1.0 differ only in kind,
  // and the escaped and raw forms of one letter parse to the same text. Pairs run in both orders,
  // and the encoder decides what is expected.
  const char* values[] = {
      "0.0",         "-0.0",
      "0",           "1",
      "1.0",         "1e300",
      "-1",          "\"a\"",
      "\"b\"",       "null",
      "true",        "false",
      "[]",          "{}",
      "[1,2]",       "[2,1]",
      "[[]]",        "[{}]",
      "{\"a\":1}",   "{\"a\":1.0}",
      "{\"b\":1}",   "{\"a\":1,\"b\":2}",
      "\"\\u00e9\"", "\"\xc3\xa9\"",
  };
  auto make = [](const char* data, bool deleted) {
    RecordPayloadV3 p = test::payload("item", "i", data);
    // Sets the flag alone. The data stays and deleted_at stays empty, so a difference can come
    // from nothing else when the values match.
    if (deleted) p.deleted = true;
    return p;
  };
  for (const char* a : values) {
    for (const char* b : values) {
      for (bool deleted : {false, true}) {
        const RecordPayloadV3 x = make(a, false);
        const RecordPayloadV3 y = make(b, deleted);
        const bool bytes_equal = encode_record_payload(x) == encode_record_payload(y);
        EXPECT_EQ(same_payload_bytes(x, y), bytes_equal) << a << " vs " << b << " deleted " << deleted;
      }
    }
  }
}

// Keys are inserted out of order, and the result follows the keys: "a" gives i1 before "b" gives
// i2. "Item" differs by case and i4 is deleted, so neither is listed.
TEST(LiveIds, ExactTypeAndNotDeleted) {
  RecordMap map;
  map.emplace(SecureString(std::string_view("b")), test::payload("item", "i2", "{}"));
  map.emplace(SecureString(std::string_view("a")), test::payload("item", "i1", "{}"));
  map.emplace(SecureString(std::string_view("c")), test::payload("Item", "i3", "{}"));
  RecordPayloadV3 gone = test::payload("item", "i4", "{}");
  gone.deleted = true;
  map.emplace(SecureString(std::string_view("d")), std::move(gone));
  map.emplace(SecureString(std::string_view("e")), test::payload("folder", "f", "{}"));
  const auto items = live_item_ids(map);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].view(), "i1");
  EXPECT_EQ(items[1].view(), "i2");
  ASSERT_EQ(live_folder_ids(map).size(), 1u);
}

}  // namespace
}  // namespace tolvane::core
