// item.restoreVersion and item.clearHistory.
#include <gtest/gtest.h>

#include "core/document/document_copy.hpp"
#include "item_fixture.hpp"
#include "items/item_services.hpp"
#include "support/api_errors.hpp"

namespace tolvane::items {
namespace {

using namespace testing;

// Runs chains of item operations in which each call takes the document returned by the one before,
// because the handlers leave their input unchanged. Trashing, restoring and restoring a version
// each append a history entry, and the tests pick a version by the id of such an entry. Clearing
// removes the whole history member.
class ItemHistoryOps : public ItemTest {
 protected:
  std::vector<SecureString> only(std::string_view id) {
    std::vector<SecureString> list;
    list.emplace_back(id);
    return list;
  }
};

TEST_F(ItemHistoryOps, RestoringTheRestoreEntryPutsTheItemBackIntoTheTrash) {
  const auto start = document_of("[" + stored("a", R"("password":"one","passkeys":[])") + "]");
  auto trashed = handle_item_trash(start, only("a"), request);
  ASSERT_TRUE(trashed.ok());
  auto restored = handle_item_restore(trashed->document, only("a"), request);
  ASSERT_TRUE(restored.ok());
  const JsonValue& item = restored->document.items[0];
  const JsonArray& history = *member_of(item, "history").as_array();
  ASSERT_EQ(history.size(), 2U);
  // Trashing wrote entry 0 and restoring wrote entry 1. Entry 1 holds the item as it was just
  // before the restore, still in the trash, so going back to it brings deletedAt and purgeAfter
  // back.
  const std::string version = text_member(history[1], "id");

  auto back = handle_item_restore_version(restored->document, "a", version, request);
  ASSERT_TRUE(back.ok());
  const JsonValue& again = back->document.items[0];
  EXPECT_EQ(text_member(again, "deletedAt"), kNow);
  EXPECT_NE(again.find("purgeAfter"), nullptr);
  EXPECT_EQ(text_member(again, "createdAt"), std::string(kBefore));
  EXPECT_EQ(text_member(again, "updatedAt"), kNow);
  EXPECT_EQ(text_of(member_of(again, "passkeys")), "[]");
  const JsonArray& after = *member_of(again, "history").as_array();
  ASSERT_EQ(after.size(), 3U);
  EXPECT_EQ(text_member(after[2], "reason"), "version-restored");
  EXPECT_EQ(text_member(back->entry, "deletedAt"), kNow);
  expect_round_trip(back->document);

  // The version stays in the history after use, so the same id works again, even though the item
  // is now in the trash. The history grows from three entries to four.
  auto twice = handle_item_restore_version(back->document, "a", version, request);
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(member_of(twice->document.items[0], "history").as_array()->size(), 4U);
}

TEST_F(ItemHistoryOps, RestoreVersionRefusals) {
  const std::string entry = R"({"id":"v","capturedAt":"t","reason":"updated","item":)" + stored("old") + "}";
  auto d = document_of("[" + stored("none") + "," + stored("empty", R"("history":[])") + "," +
                       stored("has", R"("history":[)" + entry + "]") + "]");
  EXPECT_EQ(handle_item_restore_version(d, "zz", "v", request).error(), api_errors::item_not_found);
  EXPECT_EQ(handle_item_restore_version(d, "none", "v", request).error(), api_errors::version_not_found);
  EXPECT_EQ(handle_item_restore_version(d, "empty", "v", request).error(), api_errors::version_not_found);
  EXPECT_EQ(handle_item_restore_version(d, "has", "V", request).error(), api_errors::version_not_found);
  EXPECT_TRUE(handle_item_restore_version(d, "has", "v", request).ok());

  // The same version was restored a moment ago. Its snapshot has a createdAt, but that does not
  // stand in for the one missing from the current item.
  auto no_created = d.items[2].clone();
  no_created.as_object()->erase("createdAt");
  d.items[2] = std::move(no_created);
  EXPECT_EQ(handle_item_restore_version(d, "has", "v", request).error(), api_errors::invalid_item);

  auto not_object =
      document_of("[" + stored("a", R"("history":[{"id":"v","capturedAt":"t","reason":"updated","item":[1]}])") + "]");
  EXPECT_EQ(handle_item_restore_version(not_object, "a", "v", request).error(), api_errors::invalid_item);
  // The first entry with the id decides. It has no item, so the version counts as not found, and
  // the second entry with the same id is not used instead.
  auto no_item = document_of("[" + stored("a", R"("history":[{"id":"v"},{"id":"v","item":{}}])") + "]");
  EXPECT_EQ(handle_item_restore_version(no_item, "a", "v", request).error(), api_errors::version_not_found);
}

TEST_F(ItemHistoryOps, ClearHistory) {
  // An absent history means nothing to clear and an unchanged document. An empty one counts as
  // present: it is removed and both timestamps move. The second item is also in the trash, which
  // does not prevent clearing.
  const auto d = document_of("[" + stored("none") + "," + stored("empty", R"("history":[],"deletedAt":"x")") + "]");
  auto nothing = handle_item_clear_history(d, "none", request);
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(nothing->cleared);
  EXPECT_TRUE(core::vault_document_eq(nothing->document, d));

  auto cleared = handle_item_clear_history(d, "empty", request);
  ASSERT_TRUE(cleared.ok());
  EXPECT_TRUE(cleared->cleared);
  EXPECT_EQ(cleared->document.items[1].find("history"), nullptr);
  EXPECT_EQ(text_member(cleared->document.items[1], "updatedAt"), kNow);
  EXPECT_EQ(cleared->document.updated_at.view(), kNow);
  EXPECT_EQ(handle_item_clear_history(d, "x", request).error(), api_errors::item_not_found);
}

}  // namespace
}  // namespace tolvane::items
