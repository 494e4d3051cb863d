// Which live item owns each attachment: every id an item or a history
// snapshot lists, each owned by one record and stored with that owner.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "core/sync/sync_comparison.hpp"
#include "sync/sync_copies.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core {
namespace {

using Owners = std::map<std::string, std::string>;

// Copies the owners into a map of plain strings, so that a whole result can be compared with a
// literal one, extra entries included.
Owners plain(const AttachmentOwners& owners) {
  Owners out;
  for (const auto& [id, owner] : owners) out.emplace(id, owner);
  return out;
}

TEST(AttachmentOwners, CollectsTheIdsAnItemAndItsSnapshotsList) {
  struct Case {
    const char* name;
    std::string item;
    // The full map expected afterwards, including the entry that was there before the call.
    std::optional<Owners> owners;  // none: CorruptVault
  };
  // Listing an id again is fine while the owner stays the same, as when an item and its own
  // snapshot share an attachment; the same id under a second record is corruption. Missing lists
  // count as empty, but a list or id of the wrong type is refused rather than skipped.
  const Case cases[] = {
      {"an empty object", "{}", Owners{{"held", "other"}}},
      {"attachments and snapshots",
       R"({"attachments":[{"id":"x"}],"history":[{"item":{"attachments":[{"id":"y"}]}},{"item":{}}]})",
       Owners{{"held", "other"}, {"x", "rec"}, {"y", "rec"}}},
      {"one item listing an id twice",
       R"({"attachments":[{"id":"x"}],"history":[{"item":{"attachments":[{"id":"x"}]}}]})",
       Owners{{"held", "other"}, {"x", "rec"}}},
      {"an id another record owns", R"({"attachments":[{"id":"held"}]})", std::nullopt},
      {"not an object", R"([])", std::nullopt},
      {"attachments not a list", R"({"attachments":{"id":"x"}})", std::nullopt},
      {"an attachment without id", R"({"attachments":[{"name":"x"}]})", std::nullopt},
      {"an empty id", R"({"attachments":[{"id":""}]})", std::nullopt},
      {"an id that is not a text", R"({"attachments":[{"id":1}]})", std::nullopt},
      {"history not a list", R"({"history":{}})", std::nullopt},
      {"a snapshot without item", R"({"history":[{"capturedAt":"t"}]})", std::nullopt},
      {"a snapshot item that is not an object", R"({"history":[{"item":"x"}]})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JsonValue item = test::json(c.item);
    // Made anew for each case and seeded with an id of another record, which shows that collecting
    // adds to the map and provides the conflict for the "held" case.
    AttachmentOwners owners{{"held", "other"}};
    auto collected = collect_item_attachment_ids(item, "rec", owners);
    if (c.owners) {
      ASSERT_TRUE(collected.ok());
      EXPECT_EQ(plain(owners), *c.owners);
    } else {
      ASSERT_FALSE(collected.ok());
      EXPECT_EQ(collected.error().kind, CoreErrorKind::CorruptVault);
    }
  }
}

TEST(AttachmentOwners, EveryListedAttachmentIsStoredWithItsOwner) {
  using test::record_id_of;
  const SecureString a = record_id_of("item", "a");
  const SecureString b = record_id_of("item", "b");
  struct Case {
    const char* name;
    // Changes the opened vault before the owners are collected; the fixture itself stores att-a
    // under item a.
    std::function<void(RecordMap&, std::vector<AttachmentV3>&)> edit;
    bool ok;
  };
  const Case cases[] = {
      {"as stored", [](RecordMap&, std::vector<AttachmentV3>&) {}, true},
      {"an attachment nothing lists beside it",
       [](RecordMap&, std::vector<AttachmentV3>& list) {
         // Stored under a valid owner but listed by no item. The collection still succeeds and
         // leaves zzz out of its result, so owners come from what the items list, not from what is
         // stored. The owner id is cloned because list[0] must keep its own.
         AttachmentV3 extra{SecureString(std::string_view("zzz")), list[0].owner_record_id.clone(), 1, 0, {}};
         list.push_back(std::move(extra));
       },
       true},
      {"the listed attachment missing", [](RecordMap&, std::vector<AttachmentV3>& list) { list.clear(); }, false},
      {"stored with another owner",
       [&](RecordMap&, std::vector<AttachmentV3>& list) { list[0].owner_record_id = b.clone(); }, false},
      {"records whose document does not assemble",
       [](RecordMap& records, std::vector<AttachmentV3>&) {
         // The fixture must hold this record, since erasing the end iterator is undefined.
         records.erase(records.find(record_id_of("metadata", "d").view()));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened afresh for every case, as the edits change the vault in place.
    OpenedVault session = test::open_base();
    c.edit(session.vault.record_map, session.vault.file.attachments);
    auto owners = collect_attachment_owners(session.vault.record_map, session.vault.file.attachments);
    if (c.ok) {
      ASSERT_TRUE(owners.ok());
      EXPECT_EQ(plain(*owners), (Owners{{"att-a", std::string(a.view())}}));
    } else {
      ASSERT_FALSE(owners.ok());
      EXPECT_EQ(owners.error().kind, CoreErrorKind::CorruptVault);
    }
  }
}

}  // namespace
}  // namespace tolvane::core
