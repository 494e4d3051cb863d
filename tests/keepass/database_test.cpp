/*
 * The in-memory database is exercised through its handles: small values holding a database
 * pointer, an ID and, for entries, an optional history index. Records are looked up anew from a
 * handle, so a handle can outlive its record, and resolving it then stops with an invariant error.
 * The tree tests cover defaults, times, order, duplicates, fields, history and the recycle bin.
 * The attachment tests cover a link kept on two sides, names in entry versions and owners in the
 * attachment record, which must change together.
 */
#include "keepass/db/database.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/random_source.hpp"

namespace tolvane::keepass {
namespace {

// All sixteen bytes are n, so uuid[0] alone tells the groups apart in the checks.
GroupId gid(std::uint8_t n) {
  GroupId g;
  g.uuid.fill(n);
  return g;
}
// The 0xE0 in front keeps an entry ID distinct from the group ID made from the same small n.
EntryId eid(std::uint8_t n) {
  EntryId e;
  e.uuid.fill(n);
  e.uuid[0] = 0xE0;
  return e;
}
// The characters are copied into a buffer of their own, so the result does not depend on s staying
// alive.
KeePassAttachmentData data(std::string_view s) {
  const auto b = as_bytes(s);
  return KeePassAttachmentData::plain(SecureBytes(b.begin(), b.end()));
}

SecureString key(std::string_view s) { return SecureString(s); }

// Sorted, so that comparisons do not depend on the order in which the map yields its names.
std::vector<std::string> names_of(const KeePassEntry& e) {
  std::vector<std::string> out;
  for (const auto& [name, id] : e.attachments) out.emplace_back(name.view());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(KeePassDatabase, NewRecordsHaveTheirDefaults) {
  KeePassDatabase db = new_keepass_database(gid(1));
  // This reference is read again after an entry has been added, so it relies on that addition not
  // moving group records.
  const KeePassGroup& root = resolve_group_ref(root_group_ref(db));
  EXPECT_FALSE(root.parent.has_value());
  EXPECT_TRUE(root.is_expanded);
  EXPECT_TRUE(root.name.empty());
  EXPECT_TRUE(std::holds_alternative<Argon2Kdf>(db.config.kdf));
  EXPECT_EQ(std::get<Argon2Kdf>(db.config.kdf), (Argon2Kdf{Argon2Variant::Argon2d, 0x13, {}, 1'048'576, 50, 4}));
  EXPECT_EQ(db.config.version, (KeePassVersion{KeePassVersion::Kind::Kdbx4, 1}));

  EntryMut e = add_entry(root_group_mut(db), system_random_source());
  const KeePassEntry& entry = resolve_entry_mut(e);
  // An assertion, because the next line dereferences the history: a new entry has an empty list,
  // not an absent one.
  ASSERT_TRUE(entry.history.has_value());
  EXPECT_TRUE(entry.history->empty());
  EXPECT_TRUE(entry.quality_check);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(entry.icon));
  EXPECT_EQ(entry.parent, db.root);
  EXPECT_EQ(entry.id.uuid[6] >> 4, 4);  // version-4 UUID
  // No times until the reader gives them.
  EXPECT_EQ(entry.times, KeePassTimes{});
  EXPECT_EQ(root.times, KeePassTimes{});
}

TEST(KeePassDatabase, NewTimesAreTheClockReadingFlooredToWholeSeconds) {
  struct Case {
    std::int64_t now_ms;
    std::int64_t made_ms;
  };
  // Negative readings tell flooring from truncation. Cutting -1 towards zero would give 0, but
  // flooring gives -1000; -1001 likewise goes down to -2000, and the exact second -1000 stays.
  for (const Case c : {Case{1'767'225'600'999, 1'767'225'600'000}, Case{1'767'225'600'000, 1'767'225'600'000},
                       Case{0, 0}, Case{-1, -1'000}, Case{-1'000, -1'000}, Case{-1'001, -2'000}}) {
    const KeePassTimes t = new_keepass_times(UtcDateTime{c.now_ms});
    const std::optional<UtcDateTime> made = UtcDateTime{c.made_ms};
    EXPECT_EQ(t.creation, made) << c.now_ms;
    EXPECT_EQ(t.last_modification, made) << c.now_ms;
    EXPECT_EQ(t.last_access, made) << c.now_ms;
    EXPECT_EQ(t.location_changed, made) << c.now_ms;
    EXPECT_FALSE(t.expiry.has_value());
    EXPECT_EQ(t.expires, false);
    EXPECT_EQ(t.usage_count, 0u);
  }
}

TEST(KeePassDatabase, TreeKeepsInsertionOrderAndRefusesDuplicates) {
  KeePassDatabase db = new_keepass_database(gid(1));
  GroupMut root = root_group_mut(db);
  // The IDs are deliberately unsorted: a container ordered by ID would yield 3, 7, 9 and fail the
  // check below.
  for (int n : {9, 3, 7}) ASSERT_TRUE(add_group_with_id(root, gid(static_cast<std::uint8_t>(n))).ok());
  for (int n : {5, 2}) ASSERT_TRUE(add_entry_with_id(root, eid(static_cast<std::uint8_t>(n))).ok());

  std::vector<std::uint8_t> order;
  for (const GroupRef& g : list_group_children(root_group_ref(db))) {
    order.push_back(g.id.uuid[0]);
    EXPECT_EQ(resolve_group_ref(g).parent, db.root);
  }
  EXPECT_EQ(order, (std::vector<std::uint8_t>{9, 3, 7}));
  auto entries = list_group_entries(root_group_ref(db));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, eid(5));

  // The second group 9 is tried under another parent, group 3, so this shows that IDs are unique
  // across the database and not just among siblings.
  auto dup_group = add_group_with_id(GroupMut{&db, gid(3)}, gid(9));
  ASSERT_FALSE(dup_group.ok());
  EXPECT_EQ(format_duplicate_group_id_error(dup_group.error()),
            "a group with ID 09090909-0909-0909-0909-090909090909 already exists in the database");
  // A refused addition must leave no trace. An ID already linked under the new parent would put
  // one group in two places.
  EXPECT_TRUE(resolve_group_ref(GroupRef{&db, gid(3)}).children.empty());

  auto dup_entry = add_entry_with_id(GroupMut{&db, gid(7)}, eid(5));
  ASSERT_FALSE(dup_entry.ok());
  EXPECT_EQ(format_duplicate_entry_id_error(dup_entry.error()),
            "an entry with ID e0050505-0505-0505-0505-050505050505 already exists in the database");
  EXPECT_TRUE(resolve_group_ref(GroupRef{&db, gid(7)}).entries.empty());
  EXPECT_EQ(db.entries.size(), 2u);
}

TEST(KeePassDatabase, MissingRecordsAreInvariantStops) {
  KeePassDatabase db = new_keepass_database(gid(1));
  // The handles are written out by hand, since adding functions return them only for records that
  // exist. The message tells whether a read or a changing handle was at fault.
  struct Case {
    const char* message;
    std::function<void()> call;
  } cases[] = {
      {"GroupRef points to a non-existing group",
       [&] {
         (void)resolve_group_ref({&db, gid(2)});
       }},
      {"GroupRef points to a non-existing group",
       [&] {
         (void)list_group_entries({&db, gid(2)});
       }},
      {"GroupMut points to a non-existing group",
       [&] {
         (void)add_entry_with_id({&db, gid(2)}, eid(1));
       }},
      {"Entry not found",
       [&] {
         (void)resolve_entry_ref({&db, eid(1), std::nullopt});
       }},
      {"AttachmentRef points to non-existent attachment",
       [&] {
         (void)resolve_attachment_ref({&db, 4});
       }},
      {"Attachment not found", [&] { remove_attachment(db, 4); }},
  };
  for (const auto& c : cases) {
    // Only the invariant error is caught; an exception of another type escapes and fails the test.
    try {
      c.call();
      ADD_FAILURE() << "no stop for: " << c.message;
    } catch (const KeePassInvariantError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // A history index beyond the list stops as well.
  EntryMut e = add_entry(root_group_mut(db), system_random_source());
  // The new entry's history is empty, so even index 0 is beyond its end.
  EXPECT_THROW((void)resolve_entry_mut({&db, e.id, 0}), KeePassInvariantError);
}

TEST(KeePassDatabase, FieldsReadCaseSensitivelyWhateverTheirProtection) {
  KeePassDatabase db = new_keepass_database(gid(1));
  KeePassEntry& e = resolve_entry_mut(add_entry(root_group_mut(db), system_random_source()));
  e.fields[key("Title")] = KeePassValue::plain("Bank");
  e.fields[key("Password")] = KeePassValue::protected_text("hunter2");
  EXPECT_EQ(read_entry_title(e), "Bank");
  EXPECT_EQ(read_entry_password(e), "hunter2");
  // Reading returns the clear text in both cases, while the stored value keeps its protection
  // mark.
  EXPECT_TRUE(e.fields.at(key("Password")).is_protected());
  EXPECT_EQ(read_entry_field(e, "title"), std::nullopt);
  // A field that is not there gives no value, which callers can tell from a field holding empty
  // text.
  EXPECT_EQ(read_entry_username(e), std::nullopt);
}

TEST(KeePassDatabase, HistoryHandles) {
  KeePassDatabase db = new_keepass_database(gid(1));
  EntryMut e = add_entry(root_group_mut(db), system_random_source());
  // Without an index the handle means the current version; with one it means that position in the
  // history list.
  const EntryRef current{&db, e.id, std::nullopt};
  EXPECT_FALSE(get_history_entry(current, 0).has_value());  // empty history
  KeePassEntry& record = resolve_entry_mut(e);
  // History versions carry the same ID as their entry, so only the index tells them apart.
  record.history->push_back(new_keepass_entry(e.id, db.root));
  record.history->push_back(new_keepass_entry(e.id, db.root));
  (*record.history)[1].fields[key("Title")] = KeePassValue::plain("old");
  auto h1 = get_history_entry(current, 1);
  ASSERT_TRUE(h1.has_value());
  EXPECT_EQ(read_entry_title(resolve_entry_ref(*h1)), "old");
  // Asking for a missing version gives an empty result, whereas resolving a handle with such an
  // index throws.
  EXPECT_FALSE(get_history_entry(current, 2).has_value());  // n equal to the length
  // On a history handle the historical record's own (empty) list counts.
  EXPECT_FALSE(get_history_entry(*h1, 0).has_value());
}

TEST(KeePassDatabase, RecycleBinIgnoresTheEnabledFlag) {
  KeePassDatabase db = new_keepass_database(gid(1));
  ASSERT_TRUE(add_group_with_id(root_group_mut(db), gid(8)).ok());
  EXPECT_FALSE(find_recycle_bin_group(db).has_value());
  db.meta.recycle_bin_uuid = gid(8).uuid;
  db.meta.recycle_bin_enabled = false;
  auto bin = find_recycle_bin_group(db);
  ASSERT_TRUE(bin.has_value());
  EXPECT_EQ(bin->id, gid(8));
  db.meta.recycle_bin_uuid = gid(9).uuid;
  // The setting now names a group that does not exist, which counts as having no bin and is not an
  // invariant stop.
  EXPECT_FALSE(find_recycle_bin_group(db).has_value());
}

TEST(KeePassAttachments, NewIdsFillTheLowestGap) {
  KeePassDatabase db = new_keepass_database(gid(1));
  EntryMut e = add_entry(root_group_mut(db), system_random_source());
  for (const char* n : {"a", "b", "c", "d"}) add_entry_attachment(e, key(n), data(n));
  remove_entry_attachment(e, 2);  // ids 0, 1 and 3 remain
  // 2 is the lowest free number. After that 0 to 3 are taken, so the next one is 4. Numbers are
  // reused, so an AttachmentId kept after removal may later name different data.
  EXPECT_EQ(add_entry_attachment(e, key("x"), data("x")), 2u);
  EXPECT_EQ(add_entry_attachment(e, key("y"), data("y")), 4u);
}

TEST(KeePassAttachments, ReplacingANameReleasesTheOldAttachmentWithAllItsNames) {
  KeePassDatabase db = new_keepass_database(gid(1));
  EntryMut e = add_entry(root_group_mut(db), system_random_source());
  const AttachmentId old = add_entry_attachment(e, key("report.pdf"), data("v1"));
  // Owners are recorded per entry version and not per name, so a second name in the same version
  // needs no new owner.
  resolve_entry_mut(e).attachments[key("alias.pdf")] = old;  // a second name for it
  const AttachmentId fresh = add_entry_attachment(e, key("report.pdf"), data("v2"));
  const KeePassEntry& record = resolve_entry_mut(e);
  EXPECT_EQ(names_of(record), (std::vector<std::string>{"report.pdf"}));
  EXPECT_EQ(record.attachments.at(key("report.pdf")), fresh);
  // The old number, 0, must still be taken when the new one is chosen. Releasing first would free
  // it, the new attachment would get 0 again, and this count would be 1.
  EXPECT_EQ(db.attachments.count(old), 0u);
  EXPECT_EQ(as_text(resolve_attachment_ref({&db, fresh}).data.bytes()), "v2");
}

TEST(KeePassAttachments, SharedAttachmentSurvivesUntilItsLastOwnerLetsGo) {
  KeePassDatabase db = new_keepass_database(gid(1));
  EntryMut a = add_entry(root_group_mut(db), system_random_source());
  EntryMut b = add_entry(root_group_mut(db), system_random_source());
  const AttachmentId id = add_entry_attachment(a, key("shared"), data("bytes"));
  resolve_entry_mut(b).attachments[key("mine")] = id;
  // Sharing is set up by hand on both sides: the name in the entry above, the owner here. With the
  // name alone, the removal from a would release data that b still names.
  db.attachments.at(id).owners.insert({b.id, std::nullopt});

  remove_entry_attachment(a, id);
  EXPECT_TRUE(resolve_entry_mut(a).attachments.empty());
  ASSERT_EQ(db.attachments.count(id), 1u);
  EXPECT_EQ(db.attachments.at(id).owners.size(), 1u);
  remove_entry_attachment(b, id);
  EXPECT_EQ(db.attachments.count(id), 0u);
  remove_entry_attachment(b, id);  // no longer in the database: nothing happens
}

TEST(KeePassAttachments, RemovingAnAttachmentLeavesNoVersionNamingIt) {
  // Ownership as the XML stage records it: per version, current and history.
  KeePassDatabase db = new_keepass_database(gid(1));
  EntryMut a = add_entry(root_group_mut(db), system_random_source());
  EntryMut b = add_entry(root_group_mut(db), system_random_source());
  const AttachmentId id = add_entry_attachment(a, key("doc"), data("secret"));
  KeePassEntry& ra = resolve_entry_mut(a);
  ra.history->push_back(new_keepass_entry(a.id, db.root));
  (*ra.history)[0].attachments[key("doc-old")] = id;
  // The 0 is the position in a's history list, so a owns the attachment twice, as current version
  // and as version 0.
  db.attachments.at(id).owners.insert({a.id, 0});
  KeePassEntry& rb = resolve_entry_mut(b);
  rb.history->push_back(new_keepass_entry(b.id, db.root));
  (*rb.history)[0].attachments[key("copy")] = id;
  // b holds it through history alone, so a clean-up that visited only current versions would leave
  // "copy" pointing at nothing.
  db.attachments.at(id).owners.insert({b.id, 0});

  remove_attachment(db, id);
  EXPECT_EQ(db.attachments.count(id), 0u);
  for (EntryMut e : {a, b}) {
    const KeePassEntry& current = resolve_entry_mut(e);
    EXPECT_TRUE(current.attachments.empty());
    for (const auto& version : *current.history) EXPECT_TRUE(version.attachments.empty());
  }
}

TEST(KeePassAttachments, EntryRemovalCoversItsHistoryVersions) {
  // An attachment added through a history handle is owned as the current
  // version; removing it from the entry must not leave the history naming a
  // released attachment.
  KeePassDatabase db = new_keepass_database(gid(1));
  EntryMut e = add_entry(root_group_mut(db), system_random_source());
  resolve_entry_mut(e).history->push_back(new_keepass_entry(e.id, db.root));
  const EntryMut old_version{&db, e.id, 0};
  const AttachmentId id = add_entry_attachment(old_version, key("old.txt"), data("x"));
  EXPECT_EQ(*db.attachments.at(id).owners.begin(), (EntryVersion{e.id, std::nullopt}));

  // The owner record says "current" although the name sits in version 0, so the owner list cannot
  // lead to it; the removal has to go through the history versions too.
  remove_entry_attachment(e, id);
  EXPECT_EQ(db.attachments.count(id), 0u);
  EXPECT_TRUE(resolve_entry_mut(old_version).attachments.empty());
}

TEST(KeePassAttachments, WipingNamesLeavesTheAttachmentRecords) {
  KeePassDatabase db = new_keepass_database(gid(1));
  EntryMut e = add_entry(root_group_mut(db), system_random_source());
  const AttachmentId id = add_entry_attachment(e, key("a-rather-long-attachment-name-on-the-heap.txt"), data("keep"));
  add_entry_attachment(e, key("b"), data("keep too"));
  // Only the entry record is passed in, and only its names go. The attachment records stay in the
  // database until they are removed separately.
  wipe_entry_attachment_names(resolve_entry_mut(e));
  EXPECT_TRUE(resolve_entry_mut(e).attachments.empty());
  EXPECT_EQ(db.attachments.size(), 2u);
  EXPECT_EQ(as_text(resolve_attachment_ref({&db, id}).data.bytes()), "keep");
  // Listing goes by the entry's names, so nothing is found although both records still exist.
  EXPECT_TRUE(iter_entry_attachments({&db, e.id, std::nullopt}).empty());
}

TEST(KeePassAttachments, ProtectedDataClonesIntoItsOwnBox) {
  const std::string secret = "protected bytes";
  const auto b = as_bytes(secret);
  auto original = KeePassAttachmentData::protected_bytes(SecureBytes(b.begin(), b.end()));
  auto copy = original.clone();
  EXPECT_TRUE(copy.is_protected());
  EXPECT_EQ(as_text(copy.bytes()), secret);
  // Equal text at a different address shows a copy of the bytes themselves; with a shared buffer,
  // changing or wiping one would reach the other.
  EXPECT_NE(copy.bytes().data(), original.bytes().data());
}

}  // namespace
}  // namespace tolvane::keepass
