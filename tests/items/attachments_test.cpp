// The item side of attachments: the metadata limits (counted as sent, in
// UTF-16 units), the order of the refusals, the reference written, and the
// removal of references with its history entry. Fixtures write members in
// ascending order, as the documents hold them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/document/document_copy.hpp"
#include "items/item_services.hpp"
#include "support/api_errors.hpp"
#include "tests/items/item_fixture.hpp"

namespace tolvane::items::testing {
namespace {

// Each test writes a small document as JSON text, passes it to the add or remove handler and
// inspects what comes back: an error, the new reference, or the changed item with its history. The
// input document is const and the handlers return a document of their own, so one document can
// serve a whole table of cases without one case leaking into the next. The fixture supplies the
// request, the clock text and the random source that the expected ids are computed from.
class Attachments : public ItemTest {};

// The count is of repetitions, not of units: 256 astral characters give 1,024 bytes but 512 UTF-16
// units.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST_F(Attachments, MetadataLimitsCountUnitsAsSent) {
  const std::string astral = "\xF0\x9F\x94\x91";  // one character, two UTF-16 units
  struct Case {
    const char* name;
    std::string file_name;
    std::string mime;
    std::uint64_t size;
    bool accepted;
  };
  // Names are measured before trimming: 510 letters and two blanks make 512 and pass, while 511
  // and two make 513 and fail, though only 511 would be stored. Blanks alone, the ideographic
  // space included, count as no name. For media types, 127 x 2 + 1 = 255 units pass and 128 x 2 =
  // 256 don't. The largest size is 25 x 1,048,576 = 26,214,400 bytes, and a size of zero is
  // accepted.
  const std::vector<Case> cases = {
      {"name of 512 units", repeat("n", 512), "", 0, true},
      {"name of 513 units", repeat("n", 513), "", 0, false},
      {"name of 510 units and two trailing blanks", repeat("n", 510) + "  ", "", 0, true},
      {"name of 511 units and two trailing blanks", repeat("n", 511) + "  ", "", 0, false},
      {"name of 256 astral characters", repeat(astral, 256), "", 0, true},
      {"name of 256 astral characters and one unit", repeat(astral, 256) + "n", "", 0, false},
      {"name of blanks only", " \t\u3000", "", 0, false},
      {"empty name", "", "", 0, false},
      {"media type of 255 units", "f", repeat("m", 255), 0, true},
      {"media type of 256 units", "f", repeat("m", 256), 0, false},
      {"media type of 127 astral characters and one unit", "f", repeat(astral, 127) + "m", 0, true},
      {"media type of 128 astral characters", "f", repeat(astral, 128), 0, false},
      {"25 MiB", "f", "", 26'214'400, true},
      {"25 MiB and a byte", "f", "", 26'214'401, false},
  };
  const core::TolvaneVaultPlaintext d = document_of("[" + stored("a") + "]");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto added = handle_attachment_add(d, "a", c.file_name, c.mime, c.size, request);
    if (c.accepted) {
      ASSERT_TRUE(added.ok());
    } else {
      // The test must stop here if the add succeeded, because reading the error of a success isn't
      // valid.
      ASSERT_FALSE(added.ok());
      EXPECT_EQ(added.error(), api_errors::invalid_attachment);
    }
  }
}

TEST_F(Attachments, RefusalsComeInOrder) {
  const core::TolvaneVaultPlaintext d =
      document_of("[" + stored("a") + "," + stored("t", R"("deletedAt":"2026-01-02T00:00:00.000Z")") + "]");
  struct Case {
    const char* name;
    std::string item;
    std::string file_name;
    ApiError expected;
  };
  // Each bad-metadata case breaks two rules at once, so the error returned shows which is checked
  // first: the metadata, then whether the item exists, then whether it is in the trash.
  const std::vector<Case> cases = {
      {"bad metadata on a missing item", "x", "", api_errors::invalid_attachment},
      {"missing item", "x", "f", api_errors::item_not_found},
      {"bad metadata on a trashed item", "t", "", api_errors::invalid_attachment},
      {"trashed item", "t", "f", api_errors::item_in_trash_add_attachment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto added = handle_attachment_add(d, c.item, c.file_name, "", 1, request);
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error(), c.expected);
  }
  // The trashed item has no attachment "x" either, yet the answer is about the trash. An unknown
  // attachment on a live item is no error at all, as the removal test below shows.
  auto removed = handle_attachment_remove(d, "t", "x", request);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), api_errors::item_in_trash_remove_attachment);
  auto missing = handle_attachment_remove(d, "x", "x", request);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), api_errors::item_not_found);
}

TEST_F(Attachments, AddAppendsATrimmedReferenceAndRecordsHistory) {
  const std::string existing = R"({"createdAt":"t","id":"old","mimeType":"text/plain","name":"o","size":1})";
  const core::TolvaneVaultPlaintext d = document_of("[" + stored("a", R"("attachments":[)" + existing + "]") + "]");
  struct Case {
    std::string mime;
    std::string stored_mime;
  };
  // Only an empty media type is replaced by the default. Two blanks are kept as sent, so unlike
  // the name this text isn't trimmed.
  for (const Case& c : std::vector<Case>{{"", "application/octet-stream"}, {"  ", "  "}, {"image/png", "image/png"}}) {
    SCOPED_TRACE(c.mime);
    // The no-break space and the tab around the name are both trimmed, not just ordinary blanks.
    auto added = handle_attachment_add(d, "a", " \u00A0report.pdf\t", c.mime, 42, request);
    ASSERT_TRUE(added.ok());
    const JsonValue& ref = added->reference;
    // The random source runs on through the loop, so the expected id is worked out from the latest
    // draw rather than from a fixed number.
    EXPECT_EQ(text_member(ref, "id"), uuid_of_draw(static_cast<unsigned>(random.draws() - 1)));
    EXPECT_EQ(text_member(ref, "name"), "report.pdf");
    EXPECT_EQ(text_member(ref, "mimeType"), c.stored_mime);
    EXPECT_EQ(text_of(member_of(ref, "size")), "42");
    EXPECT_EQ(text_member(ref, "createdAt"), kNowText);
    const JsonValue& item = added->document.items[0];
    // Comparing the whole array as text shows that the old reference is unchanged and still first,
    // with the new one after it.
    EXPECT_EQ(text_of(member_of(item, "attachments")), "[" + existing + "," + text_of(ref) + "]");
    EXPECT_EQ(text_member(item, "updatedAt"), kNowText);
    EXPECT_EQ(std::string(added->document.updated_at.view()), kNowText);
    const JsonValue& history = member_of(item, "history");
    // One entry in each round, since every add starts again from the same document, which has no
    // history.
    ASSERT_EQ(history.as_array()->size(), 1u);
    EXPECT_EQ(text_member((*history.as_array())[0], "reason"), "updated");
    // The history entry holds the item as it was before the add, so the new reference must not
    // appear in it.
    EXPECT_EQ(text_of(member_of(member_of((*history.as_array())[0], "item"), "attachments")), "[" + existing + "]");
    expect_round_trip(added->document);
  }
}

TEST_F(Attachments, RemoveDropsEveryMatchingReferenceOrChangesNothing) {
  const std::string a1 = R"({"createdAt":"t","id":"a1","mimeType":"","name":"o","size":1})";
  const std::string a2 = R"({"createdAt":"t","id":"a2","mimeType":"","name":"p","size":2})";
  struct Case {
    const char* name;
    std::string attachments;  // the stored `attachments` value, or empty for none
    std::string remove;
    bool removed;
    std::string left;  // the `attachments` after, "<absent>" when the member is gone
  };
  // Removing the last reference drops the member instead of leaving an empty array. An unknown id,
  // a missing member and a value that isn't an array all leave the item as it was.
  const std::vector<Case> cases = {
      {"only one", "[" + a1 + "]", "a1", true, "<absent>"},
      {"one of two", "[" + a1 + "," + a2 + "]", "a1", true, "[" + a2 + "]"},
      {"unknown id", "[" + a1 + "]", "a9", false, "[" + a1 + "]"},
      {"no attachments", "", "a1", false, "<absent>"},
      {"not an array", R"({"id":"a1"})", "a1", false, R"({"id":"a1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An object value for `attachments` is not a valid document; removal
    // leaves it alone without validating.
    const core::TolvaneVaultPlaintext d =
        document_of("[" + stored("a", c.attachments.empty() ? "" : R"("attachments":)" + c.attachments) + "]");
    auto removed = handle_attachment_remove(d, "a", c.remove, request);
    // Finding nothing to remove is still a success. The caller learns of it from the removed flag,
    // not from an error.
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(removed->removed, c.removed);
    const JsonValue& item = removed->document.items[0];
    const JsonValue* left = item.find("attachments");
    EXPECT_EQ(left ? text_of(*left) : std::string("<absent>"), c.left);
    if (!c.removed) {
      // The whole document is compared, so a removal without a match may neither move an update
      // time nor add a history entry.
      EXPECT_TRUE(core::vault_document_eq(removed->document, d));
      continue;
    }
    const JsonValue& history = member_of(item, "history");
    ASSERT_EQ(history.as_array()->size(), 1u);
    // The history keeps the list from before the removal, so the dropped reference can still be
    // found there.
    EXPECT_EQ(text_of(member_of(member_of((*history.as_array())[0], "item"), "attachments")), c.attachments);
    EXPECT_EQ(text_member(item, "updatedAt"), kNowText);
  }
}

}  // namespace
}  // namespace tolvane::items::testing
