// item.setFavorite, item.trash, item.restore and item.purge.
#include <gtest/gtest.h>

#include "core/document/document_copy.hpp"
#include "item_fixture.hpp"
#include "items/item_services.hpp"
#include "support/api_errors.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace tolvane::items {
namespace {

using namespace testing;

// a favourite, b plain, c without a mark, t trashed.
core::TolvaneVaultPlaintext sample(std::string_view settings = "{}") {
  // The tests reach these items by position: a is 0, b is 1, c is 2 and t is 3.
  return document_of("[" + stored("a", R"("favorite":true)") + "," + stored("b", R"("favorite":false)") + "," +
                         stored("c") + "," + stored("t", R"("deletedAt":"2026-02-01T00:00:00.000Z","purgeAfter":"p")") +
                         "]",
                     settings);
}

class ItemBulk : public ItemTest {
 protected:
  // Success without a change: no affected ids and a document equal to the given one, its time
  // included. A failed ASSERT leaves only this helper, not the test that called it.
  void expect_unchanged(const Result<ItemsWrite, ApiError>& out, const core::TolvaneVaultPlaintext& d) {
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out->affected_item_ids.empty());
    EXPECT_TRUE(core::vault_document_eq(out->document, d));
  }
};

TEST_F(ItemBulk, IdListRuleComesFirst) {
  const auto d = sample();
  // One empty list and one that holds an empty id next to a known one. All four services must give
  // the same error for both.
  std::vector<std::vector<SecureString>> lists;
  lists.emplace_back();
  lists.push_back(ids({"a", ""}));
  for (const auto& list : lists) {
    EXPECT_EQ(handle_item_set_favorite(d, list, true, request).error(), api_errors::invalid_item_ids);
    EXPECT_EQ(handle_item_trash(d, list, request).error(), api_errors::invalid_item_ids);
    EXPECT_EQ(handle_item_restore(d, list, request).error(), api_errors::invalid_item_ids);
    EXPECT_EQ(handle_item_purge(d, list, request).error(), api_errors::invalid_item_ids);
  }
}

TEST_F(ItemBulk, FavouritesChangeOnlyWhatDiffersInDocumentOrder) {
  const auto d = sample();
  // "a" is already marked and "c" is listed twice. Only b and c change, and they are reported in
  // document order.
  auto out = handle_item_set_favorite(d, ids({"c", "b", "a", "c"}), true, request);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(affected(*out), R"(["b","c"])");
  const JsonValue& c = out->document.items[2];
  EXPECT_EQ(member_of(c, "favorite"), JsonValue(true));
  EXPECT_EQ(text_member(c, "updatedAt"), kNow);
  // The repeated id led to one change and therefore one history entry.
  ASSERT_EQ(member_of(c, "history").as_array()->size(), 1U);
  EXPECT_EQ(text_member((*member_of(c, "history").as_array())[0], "reason"), "favorite-changed");
  // An item that already had the wanted mark keeps its old time.
  EXPECT_EQ(text_member(out->document.items[0], "updatedAt"), std::string(kBefore));
  EXPECT_EQ(out->document.updated_at.view(), kNow);

  expect_unchanged(handle_item_set_favorite(d, ids({"a"}), true, request), d);
  // A missing mark counts as false, so taking it away changes nothing and does not write the
  // member.
  expect_unchanged(handle_item_set_favorite(d, ids({"c"}), false, request), d);
  auto unmarked = handle_item_set_favorite(d, ids({"a"}), false, request);
  ASSERT_TRUE(unmarked.ok());
  EXPECT_EQ(member_of(unmarked->document.items[0], "favorite"), JsonValue(false));
}

TEST_F(ItemBulk, FavouritesRefuseUnknownAndTrashedItems) {
  const auto d = sample();
  // "a" alone would be a valid change, but one unknown id refuses the whole call. Trash, restore
  // and purge skip unknown ids instead.
  EXPECT_EQ(handle_item_set_favorite(d, ids({"a", "zz"}), false, request).error(), api_errors::listed_item_not_found);
  EXPECT_EQ(handle_item_set_favorite(d, ids({"b", "t"}), true, request).error(), api_errors::item_in_trash);
  // "t" has no mark to remove, yet it is still refused: the trash check does not depend on whether
  // the mark would change.
  EXPECT_EQ(handle_item_set_favorite(d, ids({"t"}), false, request).error(), api_errors::item_in_trash);
}

// A change that would add the 10,001st history entry fails the validation of
// the changed document, for a favourite mark as for the trash.
TEST_F(ItemBulk, AnItemWhoseHistoryIsFullTakesNoFavouriteMarkAndNoTrash) {
  const auto d = document_of("[" + stored("a", history_member(10'000)) + "]");
  // The document is valid at its limit, so the two errors below are due to the added entry.
  ASSERT_TRUE(core::validate_vault_model(d).ok());
  EXPECT_EQ(handle_item_set_favorite(d, ids({"a"}), true, request).error(), api_errors::invalid_item);
  EXPECT_EQ(handle_item_trash(d, ids({"a"}), request).error(), api_errors::invalid_item);
}

TEST_F(ItemBulk, TrashSetsTimesAndPurgeMoment) {
  struct Case {
    const char* settings;
    // Without a recovery setting for the days, the purge moment is 30 days after the request,
    // which is made on 4 March 2026. The 3650 days end on 1 March 2036 and not on the 4th, because
    // three leap days fall in between. Zero days means that the item gets no purge moment.
    const char* purge_after;  // nullptr: no purgeAfter
  };
  for (const Case& c : std::vector<Case>{
           {"{}", "2026-04-03T05:06:07.089Z"},
           {R"({"recovery":{"maxAutomaticSnapshots":3}})", "2026-04-03T05:06:07.089Z"},
           {R"({"recovery":{"trashRetentionDays":1}})", "2026-03-05T05:06:07.089Z"},
           {R"({"recovery":{"trashRetentionDays":3650}})", "2036-03-01T05:06:07.089Z"},
           {R"({"recovery":{"trashRetentionDays":0}})", nullptr},
       }) {
    auto d = sample("{}");
    d.settings = json(c.settings);
    // A leftover value that trashing must replace, or remove when the retention is zero days.
    d.items[1].as_object()->set("purgeAfter", JsonValue("stale"));
    // "t" is already in the trash and "nobody" is unknown; both are passed over without an error.
    auto out = handle_item_trash(d, ids({"t", "b", "nobody", "a"}), request);
    ASSERT_TRUE(out.ok()) << c.settings;
    EXPECT_EQ(affected(*out), R"(["a","b"])");
    const JsonValue& b = out->document.items[1];
    EXPECT_EQ(text_member(b, "deletedAt"), kNow);
    EXPECT_EQ(text_member(b, "updatedAt"), kNow);
    EXPECT_EQ(text_member(b, "purgeAfter"), c.purge_after ? c.purge_after : "<absent>") << c.settings;
    EXPECT_EQ(text_member((*member_of(b, "history").as_array())[0], "reason"), "deleted");
    // Trashing again does not restart the clock: "t" keeps its first deletion time and purge
    // moment.
    EXPECT_EQ(text_member(out->document.items[3], "deletedAt"), "2026-02-01T00:00:00.000Z");
    EXPECT_EQ(text_member(out->document.items[3], "purgeAfter"), "p");
  }
}

TEST_F(ItemBulk, APurgeMomentPastTheLastTimestampIsRefusedNotClamped) {
  auto d = sample();
  // The largest unsigned 64-bit number. The sum must not wrap round to a date that looks valid.
  d.settings = json(R"({"recovery":{"trashRetentionDays":18446744073709551615}})");
  EXPECT_EQ(handle_item_trash(d, ids({"a"}), request).error(), api_errors::invalid_item);

  // The last day that still fits, and one more.
  const UtcDateTime late = *parse_rfc3339("9999-12-30T23:59:59.999Z");
  // The same random source and bound as usual, but with a clock one day before the last timestamp
  // that a four-digit year can hold. One day of retention ends exactly on it, and two would need
  // the year 10000.
  ServiceContext late_request{late, random, kNoReopeningBound};
  d.settings = json(R"({"recovery":{"trashRetentionDays":1}})");
  auto fits = handle_item_trash(d, ids({"a"}), late_request);
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(text_member(fits->document.items[0], "purgeAfter"), "9999-12-31T23:59:59.999Z");
  d.settings = json(R"({"recovery":{"trashRetentionDays":2}})");
  EXPECT_EQ(handle_item_trash(d, ids({"a"}), late_request).error(), api_errors::invalid_item);
}

TEST_F(ItemBulk, RestoreTakesTrashedItemsBack) {
  const auto d = sample();
  // "a" is active and "gone" is unknown, so only "t" is restored.
  auto out = handle_item_restore(d, ids({"a", "t", "gone"}), request);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(affected(*out), R"(["t"])");
  const JsonValue& t = out->document.items[3];
  // Both trash members are removed, not set to null; a null deletedAt would still mean the trash.
  EXPECT_EQ(t.find("deletedAt"), nullptr);
  EXPECT_EQ(t.find("purgeAfter"), nullptr);
  EXPECT_EQ(text_member(t, "updatedAt"), kNow);
  const JsonValue& entry = (*member_of(t, "history").as_array())[0];
  EXPECT_EQ(text_member(entry, "reason"), "restored");
  // The entry was captured before the members were removed, so it still shows when the item was
  // deleted.
  EXPECT_EQ(text_member(member_of(entry, "item"), "deletedAt"), "2026-02-01T00:00:00.000Z");
  expect_unchanged(handle_item_restore(d, ids({"a", "b"}), request), d);
}

TEST_F(ItemBulk, PurgeRemovesOnlyTrashedItems) {
  auto d = sample();
  // With a null deletedAt, "a" counts as trashed too, so it is purged along with "t". The active
  // "b" is passed over although it is listed.
  d.items[0].as_object()->set("deletedAt", JsonValue(nullptr));
  auto out = handle_item_purge(d, ids({"t", "b", "a", "x"}), request);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(affected(*out), R"(["a","t"])");
  ASSERT_EQ(out->document.items.size(), 2U);
  EXPECT_EQ(text_member(out->document.items[0], "id"), "b");
  EXPECT_EQ(text_member(out->document.items[1], "id"), "c");
  EXPECT_EQ(out->document.updated_at.view(), kNow);
  // Purging writes no history entry, as the item itself goes, and so needs no new identifier.
  EXPECT_EQ(random.draws(), 0U);
  // A purged item cannot be restored: its id is now unknown, which restore skips without an error.
  expect_unchanged(handle_item_restore(out->document, ids({"t"}), request), out->document);
  expect_unchanged(handle_item_purge(d, ids({"b", "c"}), request), d);
}

TEST_F(ItemBulk, AFailingRandomSourceChangesNothing) {
  const auto d = sample();
  // The first draw works and the second fails, so the source gives out after one of the two
  // history entries. The caller gets an error, not a document with only "a" trashed.
  random.fail_from(1);
  EXPECT_EQ(handle_item_trash(d, ids({"a", "b"}), request).error(), api_errors::bridge_failed);
}

TEST_F(ItemBulk, TheFullListSizeIsAccepted) {
  const auto d = sample();
  std::vector<SecureString> many;
  // The "x" in front keeps these ids clear of the ones in the sample.
  for (std::size_t i = 0; i < 99'999; ++i) many.emplace_back(std::string_view("x" + std::to_string(i)));
  // The one known id comes last in a list of 100,000, so the whole list has to be read.
  many.emplace_back(std::string_view("c"));
  auto out = handle_item_trash(d, many, request);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(affected(*out), R"(["c"])");
}

}  // namespace
}  // namespace tolvane::items
