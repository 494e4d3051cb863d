// Folders: names, icons, parents, and filing items.
#include "items/folders.hpp"

#include <gtest/gtest.h>

#include "core/document/document_copy.hpp"
#include "item_fixture.hpp"
#include "support/api_errors.hpp"

namespace tolvane::items {
namespace {

using namespace testing;

// Checks the folder services and check_folder_parent against small documents built from JSON text.
// Folders are written as literals with fixed times and parsed into the document, then a handler is
// called with the fixture's request, and either its error or its returned document is examined.
// Each successful change comes back as a new document, so several calls in one test can start from
// the same constant one. Expected times and identifiers follow from the fixed clock and the
// counting random source.
std::string folder(std::string_view id, std::string_view parent = {}, std::string_view rest = {}) {
  std::string f = R"({"id":")" + std::string(id) + R"(","name":"F )" + std::string(id) + R"(","parentId":)" +
                  (parent.empty() ? std::string("null") : "\"" + std::string(parent) + "\"") +
                  R"(,"createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z")";
  if (!rest.empty()) f += "," + std::string(rest);
  return f + "}";
}

// The folders are pushed straight onto the document instead of going through handle_folder_create,
// which lets ParentRule store loops that the create rule would refuse.
core::TolvaneVaultPlaintext with_folders(std::string_view items, const std::vector<std::string>& folders) {
  auto d = document_of(items);
  for (const auto& f : folders) d.folders.push_back(json(f));
  return d;
}

std::vector<SecureString> ids_of(const std::vector<std::string_view>& list) {
  std::vector<SecureString> out;
  for (auto id : list) out.emplace_back(id);
  return out;
}

class Folders : public ItemTest {};

// Limits count UTF-16 units of the text as given, before trimming.
TEST_F(Folders, NameAndIconLimits) {
  // Exactly the longest accepted name, 1,048,576 UTF-16 units.
  const std::string mega(1'048'576, 'a');
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  std::string emojis;
  // 64 emojis make 128 UTF-16 units but 256 bytes, so this icon is accepted only if the limit
  // counts units; one more "i" makes 129.
  for (int i = 0; i < 64; ++i) emojis += emoji;
  struct Row {
    std::string name;
    std::optional<std::string> icon;
    bool accepted;
  };
  // A missing icon is fine, but a given one may not be empty or blank or hold a control character.
  // That check sees the text before trimming, since "ab\n" is refused although a trim would drop
  // its newline. Control characters are judged as code points: U+0100 contains the byte 0x80 and
  // still passes.
  const Row rows[] = {
      {mega, std::nullopt, true},
      {mega + "a", std::nullopt, false},
      {" " + mega, std::nullopt, false},  // a valid tag name, but not a folder name
      {" \t\u3000", std::nullopt, false},
      {"x", std::string(128, 'i'), true},
      {"x", std::string(129, 'i'), false},
      {"x", emojis, true},
      {"x", emojis + "i", false},
      {"x", " ", false},
      {"x", "", false},
      {"x", "a\tb", false},
      {"x", "ab\n", false},
      {"x", "a\x7F", false},
      {"x", "a\xC2\x85", false},  // U+0085, a C1 control
      {"x", "a\xC2\x9F", false},
      {"x", "\xC4\x80", true},   // "Ā": 0x80 here is a continuation byte
      {"x", "\xC2\xA0", false},  // no-break space: blank
  };
  const auto d = document_of("[]");
  for (const Row& row : rows) {
    // The view points into the row, which outlives the call.
    const std::optional<std::string_view> icon = row.icon ? std::optional<std::string_view>(*row.icon) : std::nullopt;
    auto out = handle_folder_create(d, row.name, std::nullopt, icon, request);
    // Only the start of the name is printed, because some rows hold a million characters.
    EXPECT_EQ(out.ok(), row.accepted) << row.name.substr(0, 8) << " / " << row.icon.value_or("<none>");
    if (!out.ok()) {
      EXPECT_EQ(out.error(), api_errors::invalid_organization);
    }
  }
}

TEST_F(Folders, CreateStoresTrimmedTextsAndANullParent) {
  const auto d = with_folders("[]", {folder("p")});
  // The ideographic space U+3000 is trimmed like an ordinary one.
  auto out = handle_folder_create(d, "  Work \u3000", std::nullopt, std::nullopt, request);
  ASSERT_TRUE(out.ok());
  // The new folder takes its identifier from the first draw.
  const std::string id = uuid_of_draw(1);
  // Without an icon the member is left out, whereas a missing parent is stored as an explicit
  // null. Both times are the request's.
  EXPECT_EQ(text_of(out->folder), R"({"createdAt":")" + kNow + R"(","id":")" + id +
                                      R"(","name":"Work","parentId":null,"updatedAt":")" + kNow + R"("})");
  ASSERT_EQ(out->document.folders.size(), 2u);
  // The new folder goes to the end of the list, after "p".
  EXPECT_EQ(out->document.folders[1], out->folder);
  EXPECT_EQ(out->document.updated_at.view(), kNowText);

  auto child = handle_folder_create(d, "c", std::string_view("p"), std::string_view(" star "), request);
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(text_member(child->folder, "parentId"), "p");
  EXPECT_EQ(text_member(child->folder, "icon"), "star");
  expect_round_trip(child->document);
}

TEST_F(Folders, ParentRule) {
  // a <- b <- c; x and y form a stored loop; s is its own parent.
  const auto d = with_folders(
      "[]", {folder("a"), folder("b", "a"), folder("c", "b"), folder("x", "y"), folder("y", "x"), folder("s", "s")});
  struct Row {
    // No value stands for a folder that is being created, which has no identifier to meet on the
    // way up.
    std::optional<std::string_view> changed;
    std::string_view parent;
    std::optional<ApiError> error;
  };
  // The check follows the parents upward. From "c" it passes b and a and ends, so a new folder may
  // go there; for a change of "a" the same walk meets "a" itself and is a cycle. A stored loop
  // such as x and y is reported as a cycle too, so the walk must notice that it is going round.
  // Naming a folder as its own parent has a different error from a longer loop.
  const Row rows[] = {
      {std::nullopt, "c", std::nullopt},
      {std::nullopt, "missing", api_errors::invalid_folder_parent},
      {std::nullopt, "x", api_errors::folder_cycle},
      {std::nullopt, "s", api_errors::folder_cycle},
      {"a", "a", api_errors::invalid_folder_parent},
      {"a", "c", api_errors::folder_cycle},
      {"c", "a", std::nullopt},
      {"A", "a", std::nullopt},  // identifiers compare byte for byte
  };
  for (const Row& row : rows) {
    auto checked = check_folder_parent(d.folders, row.changed, row.parent);
    EXPECT_EQ(checked.ok(), !row.error) << row.parent;
    if (row.error && !checked.ok()) {
      EXPECT_EQ(checked.error(), *row.error);
    }
  }
  // The same rule as reached through the update handler.
  EXPECT_EQ(handle_folder_update(d, "a", "n", std::string_view("c"), std::nullopt, request).error(),
            api_errors::folder_cycle);
}

TEST_F(Folders, ALongChainIsWalkedWithoutRecursion) {
  JsonArray folders;
  // Deep enough that one stack frame per level could exhaust the stack.
  constexpr int kCount = 100'000;
  for (int i = 0; i < kCount; ++i) {
    // Each folder is the child of the one before it, and f0 is the root.
    folders.push_back(json(folder("f" + std::to_string(i), i == 0 ? "" : "f" + std::to_string(i - 1))));
  }
  const std::string last = "f" + std::to_string(kCount - 1);
  EXPECT_TRUE(check_folder_parent(folders, std::nullopt, last).ok());
  // f0 is the very last folder reached from the far end, so the cycle is found only if the whole
  // chain is walked.
  EXPECT_EQ(check_folder_parent(folders, std::string_view("f0"), last).error(), api_errors::folder_cycle);
}

TEST_F(Folders, UpdateReplacesNameParentAndIconAsAWhole) {
  const auto d = with_folders("[]", {folder("a"), folder("b", "a", R"("icon":"star","x-extra":1)"), folder("c")});
  // The name equals the stored "F b" once trimmed, so nothing differs: the returned folder is null
  // and the document keeps its old time.
  auto same = handle_folder_update(d, "b", " F b ", std::string_view("a"), std::string_view("star"), request);
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same->folder.is_null());
  EXPECT_TRUE(core::vault_document_eq(same->document, d));

  // An argument left out clears the value instead of keeping it: the parent becomes null and the
  // icon disappears. The creation time and the unknown member x-extra survive.
  auto out = handle_folder_update(d, "b", "F b", std::nullopt, std::nullopt, request);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(text_of(out->folder), R"({"createdAt":"2026-01-01T00:00:00.000Z","id":"b","name":"F b","parentId":null,)"
                                  R"("updatedAt":")" +
                                      kNow + R"(","x-extra":1})");
  EXPECT_EQ(out->document.folders[1], out->folder);
  EXPECT_EQ(out->document.updated_at.view(), kNowText);
  EXPECT_EQ(handle_folder_update(d, "zz", "n", std::nullopt, std::nullopt, request).error(),
            api_errors::folder_not_found);
  // The name is checked before the folder is looked up, so a blank name decides the error even for
  // an unknown folder.
  EXPECT_EQ(handle_folder_update(d, "zz", " ", std::nullopt, std::nullopt, request).error(),
            api_errors::invalid_organization);
}

TEST_F(Folders, DeleteRefilesEveryItemOfTheFolder) {
  const auto d = with_folders("[" + stored("i1", R"("folderId":"b")") + "," + stored("i2", R"("folderId":"a")") + "," +
                                  stored("t", R"("folderId":"b","deletedAt":"2026-02-01T00:00:00.000Z")") + "]",
                              {folder("a"), folder("b", "a"), folder("e")});
  // A folder with a child cannot be deleted; "b" would be left with a missing parent.
  EXPECT_EQ(handle_folder_delete(d, "a", request).error(), api_errors::folder_has_children);
  EXPECT_EQ(handle_folder_delete(d, "q", request).error(), api_errors::folder_not_found);
  auto out = handle_folder_delete(d, "b", request);
  ASSERT_TRUE(out.ok());
  // The trashed item is refiled as well, since it would otherwise point to a folder that is gone.
  EXPECT_EQ(affected(*out), R"(["i1","t"])");
  ASSERT_EQ(out->document.folders.size(), 2u);
  const JsonValue& t = out->document.items[2];
  // Items become unfiled; they do not move up to "a", the parent of the deleted folder.
  EXPECT_TRUE(member_of(t, "folderId").is_null());
  EXPECT_EQ(text_member(t, "updatedAt"), kNow);
  const JsonValue& entry = member_of(t, "history").as_array()->at(0);
  EXPECT_EQ(text_member(entry, "reason"), "folder-removed");
  // The history entry holds the item as it was before the change.
  EXPECT_EQ(text_member(member_of(entry, "item"), "folderId"), "b");
  EXPECT_EQ(text_member(out->document.items[1], "folderId"), "a");

  auto empty = handle_folder_delete(d, "e", request);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->affected_item_ids.empty());
  // An empty list of affected items does not mean an unchanged document: the folder itself is
  // gone.
  EXPECT_FALSE(core::vault_document_eq(empty->document, d));
}

TEST_F(Folders, MoveItemsChangesOnlyWhatDiffers) {
  // i2 has no folderId and i3 has a null one; both count as unfiled.
  const auto d = with_folders(
      "[" + stored("i1", R"("folderId":"a")") + "," + stored("i2") + "," + stored("i3", R"("folderId":null)") + "]",
      {folder("a")});
  EXPECT_EQ(handle_folder_move_items(d, {}, std::nullopt, request).error(), api_errors::invalid_item_ids);
  EXPECT_EQ(handle_folder_move_items(d, ids({"i1"}), std::string_view("q"), request).error(),
            api_errors::folder_not_found);
  // Already in place or unknown: nothing moves.
  const std::pair<std::vector<std::string_view>, std::optional<std::string_view>> unmoved[] = {
      {{"i2", "i3", "nope"}, std::nullopt}, {{"i1"}, std::string_view("a")}};
  for (const auto& [list, target] : unmoved) {
    auto same = handle_folder_move_items(d, ids_of(list), target, request);
    ASSERT_TRUE(same.ok());
    EXPECT_TRUE(same->affected_item_ids.empty());
    EXPECT_TRUE(core::vault_document_eq(same->document, d));
  }
  auto out = handle_folder_move_items(d, ids({"i3", "nope", "i1", "i2"}), std::string_view("a"), request);
  ASSERT_TRUE(out.ok());
  // Results follow document order, not the order of the request. The unknown id is skipped, and i1
  // is left out because it is already in "a".
  EXPECT_EQ(affected(*out), R"(["i2","i3"])");
  EXPECT_EQ(text_member(out->document.items[2], "folderId"), "a");
  EXPECT_EQ(text_member(member_of(out->document.items[1], "history").as_array()->at(0), "reason"), "moved");
  auto out_of_folder = handle_folder_move_items(d, ids({"i1"}), std::nullopt, request);
  ASSERT_TRUE(out_of_folder.ok());
  EXPECT_TRUE(member_of(out_of_folder->document.items[0], "folderId").is_null());
}

// History is never trimmed: an item at its limit makes the whole change fail.
TEST_F(Folders, AnItemWithAFullHistoryFailsTheWholeChange) {
  const auto d = with_folders(
      "[" + stored("b") + "," + stored("a", R"("folderId":"f",)" + history_member(10'000)) + "]", {folder("f")});
  // A history of 10,000 entries is still valid, so the failures below come from the entry that the
  // change would add.
  ASSERT_TRUE(core::validate_vault_model(d).ok());
  EXPECT_EQ(handle_folder_delete(d, "f", request).error(), api_errors::invalid_organization);
  EXPECT_EQ(handle_folder_move_items(d, ids({"b", "a"}), std::nullopt, request).error(),
            api_errors::invalid_organization);
  // Moving only "b" works, so a full history elsewhere in the document does not block other items.
  EXPECT_TRUE(handle_folder_move_items(d, ids({"b"}), std::string_view("f"), request).ok());
}

}  // namespace
}  // namespace tolvane::items
