// Tags on items, tag metadata and the organization listing.
#include "items/tags.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/document/document_copy.hpp"
#include "item_fixture.hpp"
#include "items/folders.hpp"
#include "items/tag_set.hpp"
#include "support/api_errors.hpp"

namespace tolvane::items {
namespace {

using namespace testing;

// Owns a copy of each text. Handlers and `TagMetadataChange` take the list as a span, so the
// returned vector must outlive the call or change that uses it.
std::vector<SecureString> texts(const std::vector<std::string>& list) {
  std::vector<SecureString> out;
  for (const auto& t : list) out.emplace_back(std::string_view(t));
  return out;
}

// The marker keeps a missing `tags` member apart from an empty list, which prints as []. `at` must
// be a valid index into the items.
std::string item_tags(const core::TolvaneVaultPlaintext& d, std::size_t at) {
  const JsonValue* tags = d.items[at].find("tags");
  return tags ? text_of(*tags) : "<absent>";
}

std::string settings_member(const core::TolvaneVaultPlaintext& d, std::string_view name) {
  const JsonValue* m = d.settings.find(name);
  return m ? text_of(*m) : "<absent>";
}

// The metadata record of `name` with its random identifier left out.
std::string record_without_id(const core::TolvaneVaultPlaintext& d, std::string_view name) {
  const JsonValue* map = d.settings.find("tagMetadata");
  const JsonValue* record = map ? map->find(name) : nullptr;
  if (!record) return "<absent>";
  // The id is erased from a clone, so the document under test stays as it is. A record that is
  // plain text has no id to erase and is printed whole.
  JsonValue copy = record->clone();
  if (copy.as_object()) copy.as_object()->erase("id");
  return text_of(copy);
}

// Companion to `record_without_id`, for the tests that expect a particular identifier.
std::string record_id(const core::TolvaneVaultPlaintext& d, std::string_view name) {
  const JsonValue* map = d.settings.find("tagMetadata");
  const JsonValue* record = map ? map->find(name) : nullptr;
  return record ? text_member(*record, "id") : "<absent>";
}

// The tests build a document as JSON text, pass it to a handler and look at the document inside
// the result. Handlers leave their input alone, so one `d` can serve several calls within a test.
class Tags : public ItemTest {};

// Every request limit as one table: the name as given, which operation reads
// it, and whether it passes. Trimmed names are measured after trimming,
// folder names and metadata values as given.
TEST_F(Tags, NameLimitsAcrossOperations) {
  // The limit is 1,048,576 UTF-16 units, not bytes or code points. `mega_emoji` reaches it with
  // 524,288 characters of two units each, which take 2,097,152 bytes in UTF-8, so counting bytes
  // would refuse it and counting code points would let one more character through.
  const std::string mega(1'048'576, 'a');
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  const std::string mega_emoji = [&] {
    std::string s;
    for (int i = 0; i < 1'048'576 / 2; ++i) s += emoji;
    return s;
  }();
  // Tag `t` exists on a live item, so rename, merge and metadata updates find their tag and the
  // rows test the new name alone.
  const auto d = document_of("[" + stored("a", R"("tags":["t"])") + "]", R"({"knownTags":["t"]})");
  const std::vector<SecureString> a = texts({"a"});
  using Op = std::function<Status<ApiError>(const std::string&)>;
  // The handlers return different result types. Reducing each to success or its error lets one
  // table hold them all.
  auto status = [](const auto& result) -> Status<ApiError> {
    if (!result) return fail(result.error());
    return ok_value;
  };
  const Op create = [&](const std::string& n) { return status(handle_tag_create(d, n, request)); };
  const Op rename_to = [&](const std::string& n) { return status(handle_tag_rename(d, "t", n, request)); };
  const Op merge_into = [&](const std::string& n) { return status(handle_tag_merge(d, texts({"t"}), n, request)); };
  const Op add = [&](const std::string& n) { return status(handle_tag_add_to_items(d, a, texts({n}), request)); };
  const Op remove = [&](const std::string& n) { return status(handle_tag_remove_from_items(d, a, n, request)); };
  const Op folder = [&](const std::string& n) {
    return status(handle_folder_create(d, n, std::nullopt, std::nullopt, request));
  };
  const Op icon = [&](const std::string& n) {
    return status(handle_tag_update_metadata(d, "t", {std::nullopt, std::string_view(n), std::nullopt}, request));
  };
  const Op alias = [&](const std::string& n) {
    // The change stores a span, so the list needs a name that lives until the handler returns.
    const std::vector<SecureString> list = texts({n});
    return status(handle_tag_update_metadata(d, "t", {std::nullopt, std::nullopt, std::span(list)}, request));
  };
  struct Row {
    const char* what;
    const Op* op;
    std::string name;
    std::optional<ApiError> error;
  };
  // A blank before `mega` makes 1,048,577 units. Create, rename, merge, add and remove trim first
  // and accept it, while folder, icon and alias measure the text as given and refuse it. A bad new
  // name in a rename answers `tag_not_found`, unlike the other operations. U+3000 counts as a
  // blank.
  const Row rows[] = {
      {"create at the limit", &create, mega, std::nullopt},
      {"create over it", &create, mega + "a", api_errors::invalid_organization},
      {"create, limit after a leading blank", &create, " " + mega, std::nullopt},
      {"create, astral at the limit", &create, mega_emoji, std::nullopt},
      {"create, astral over it", &create, mega_emoji + "a", api_errors::invalid_organization},
      {"create blank", &create, " \t\u3000", api_errors::invalid_organization},
      {"folder name, limit after a leading blank", &folder, " " + mega, api_errors::invalid_organization},
      {"folder name at the limit", &folder, mega, std::nullopt},
      {"rename to the limit", &rename_to, " " + mega, std::nullopt},
      {"rename over it", &rename_to, mega + "a", api_errors::tag_not_found},
      {"rename to blank", &rename_to, "  ", api_errors::tag_not_found},
      {"merge target at the limit", &merge_into, " " + mega, std::nullopt},
      {"merge target over it", &merge_into, mega + "a", api_errors::invalid_organization},
      {"merge target blank", &merge_into, " ", api_errors::invalid_organization},
      {"add at the limit", &add, " " + mega, std::nullopt},
      {"add over it", &add, mega + "a", api_errors::invalid_organization},
      {"add only blanks", &add, " ", api_errors::invalid_organization},
      {"remove at the limit", &remove, " " + mega, std::nullopt},
      {"remove over it", &remove, mega + "a", api_errors::invalid_organization},
      {"remove blank", &remove, "", api_errors::invalid_organization},
      {"icon at the limit", &icon, mega, std::nullopt},
      {"icon over it as given", &icon, " " + mega, api_errors::invalid_organization},
      {"icon blank removes", &icon, "  ", std::nullopt},
      {"alias at the limit", &alias, mega, std::nullopt},
      {"alias over it as given", &alias, mega + " ", api_errors::invalid_organization},
      {"alias blank", &alias, " ", api_errors::invalid_organization},
      {"alias equal to the name once trimmed", &alias, " t ", api_errors::invalid_organization},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Status<ApiError> out = (*row.op)(row.name);
    EXPECT_EQ(out.ok(), !row.error.has_value());
    // The error is compared only when the call failed and the row expects that. Any other mismatch
    // has already been reported by the line above, and there would be no error to read.
    if (!out.ok() && row.error) {
      EXPECT_EQ(out.error(), *row.error);
    }
  }
}

// Counted sets: merge sources and added names after trimming and dropping
// blanks (and the target), aliases as given.
TEST_F(Tags, CountLimits) {
  // The thousand sources and `x` are all registered in `knownTags`. A merge refuses sources it
  // does not know, so without this a refusal would say nothing about the count.
  std::vector<std::string> thousand;
  std::string known;
  for (int i = 0; i < 1'000; ++i) {
    thousand.push_back("s" + std::to_string(i));
    known += std::string(i ? "," : "") + "\"s" + std::to_string(i) + "\"";
  }
  const auto d = document_of("[" + stored("a") + "]", R"({"knownTags":[)" + known + R"(,"x"]})");
  std::vector<std::string> padded = thousand;
  // This makes 1,005 entries. The two blanks, the repeated `s0` and the two spellings of the
  // target `T` drop out, which leaves exactly 1,000 sources.
  padded.insert(padded.end(), {" ", "", " s0 ", "T", " T"});  // blanks, a repeat, the target
  EXPECT_TRUE(handle_tag_merge(d, texts(padded), "T", request).ok());
  std::vector<std::string> over = thousand;
  // `x` is a known tag and no repeat, so the list now really counts 1,001.
  over.push_back("x");
  EXPECT_EQ(handle_tag_merge(d, texts(over), "T", request).error(), api_errors::invalid_organization);

  const std::vector<SecureString> a = texts({"a"});
  std::vector<std::string> added = thousand;
  // The item starts without tags, so the 1,000 names left after cleaning also bring it exactly to
  // the limit of tags on one item.
  added.insert(added.end(), {" ", "", " s0 "});
  EXPECT_TRUE(handle_tag_add_to_items(d, a, texts(added), request).ok());
  over.back() = "new";
  EXPECT_EQ(handle_tag_add_to_items(d, a, texts(over), request).error(), api_errors::invalid_organization);

  // Aliases are counted before repeats are dropped: 1,001 copies of one alias are refused although
  // they would be stored as a single entry, and 1,000 copies pass.
  const std::vector<SecureString> same = texts(std::vector<std::string>(1'001, "alias"));
  EXPECT_EQ(handle_tag_update_metadata(d, "x", {std::nullopt, std::nullopt, std::span(same)}, request).error(),
            api_errors::invalid_organization);
  const std::vector<SecureString> fits = texts(std::vector<std::string>(1'000, "alias"));
  auto out = handle_tag_update_metadata(d, "x", {std::nullopt, std::nullopt, std::span(fits)}, request);
  ASSERT_TRUE(out.ok());
  // `x` had no metadata record, so this update creates one, which is why a `createdAt` appears
  // beside the aliases.
  EXPECT_EQ(text_member(out->metadata, "createdAt"), kNow);
  EXPECT_EQ(text_of(member_of(out->metadata, "aliases")), R"(["alias"])");
}

// Ascending unsigned UTF-8 bytes (Python: sorted(names, key=str.encode));
// UTF-16 order would put U+1F600 before U+FF5E. Composed and decomposed "é"
// are two tags.
TEST_F(Tags, ByteOrderEverywhere) {
  // The names are given out of order. Their first bytes are F0, EF, C3, 61, 5A and 65, so sorting
  // by bytes gives Z, a, decomposed é, composed é, U+FF5E and U+1F600.
  const std::vector<std::string> names = {"\xF0\x9F\x98\x80", "\xEF\xBD\x9E", "\xC3\xA9", "a", "Z", "e\xCC\x81"};
  const auto d = document_of("[" + stored("a") + "]");
  auto out = handle_tag_add_to_items(d, texts({"a"}), texts(names), request);
  ASSERT_TRUE(out.ok());
  const std::string expected = "[\"Z\",\"a\",\"e\xCC\x81\",\"\xC3\xA9\",\"\xEF\xBD\x9E\",\"\xF0\x9F\x98\x80\"]";
  EXPECT_EQ(item_tags(out->document, 0), expected);
  EXPECT_EQ(settings_member(out->document, "knownTags"), expected);

  // Leaves out the last two names. One of them, the decomposed é, is the tag being updated, and an
  // alias equal to its own tag is refused. The composed é is accepted as an alias, so the two
  // forms are not folded together.
  const std::vector<SecureString> aliases = texts(std::vector<std::string>(names.begin(), names.end() - 2));
  auto meta =
      handle_tag_update_metadata(out->document, "e\xCC\x81", {std::nullopt, std::nullopt, std::span(aliases)}, request);
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(text_of(member_of(meta->metadata, "aliases")),
            "[\"a\",\"\xC3\xA9\",\"\xEF\xBD\x9E\",\"\xF0\x9F\x98\x80\"]");

  std::string listed;
  // The listing is kept in a variable because the loop walks through a pointer into it, which
  // would dangle if the listing were a temporary.
  const JsonValue organization = handle_organization_list(out->document);
  for (const JsonValue& entry : *organization.find("tags")->as_array()) listed += text_member(entry, "name") + "|";
  EXPECT_EQ(listed, "Z|a|e\xCC\x81|\xC3\xA9|\xEF\xBD\x9E|\xF0\x9F\x98\x80|");
}

TEST_F(Tags, CreateRegistersOnlyNewNames) {
  // `old` is carried by a live item but is not in `knownTags`, and `gone` is carried by a trashed
  // item alone. Creating `Work` writes the full tag set, so `old` gets registered along with it
  // and `gone` does not.
  const auto d = document_of("[" + stored("a", R"("tags":["old"])") + "," +
                                 stored("b", R"("tags":["gone"],"deletedAt":"2026-01-01T00:00:00.000Z")") + "]",
                             R"({"knownTags":["k"]})");
  auto work = handle_tag_create(d, "  Work  ", request);
  ASSERT_TRUE(work.ok());
  EXPECT_TRUE(work->created);
  EXPECT_EQ(settings_member(work->document, "knownTags"), R"(["Work","k","old"])");
  EXPECT_EQ(record_without_id(work->document, "Work"), R"({"createdAt":")" + kNow + "\"}");
  EXPECT_EQ(record_id(work->document, "Work"), uuid_of_draw(1));
  EXPECT_EQ(work->document.updated_at.view(), kNow);

  // Creating a known tag is a success with `created` false, and nothing is written, so a repeated
  // request does no harm.
  auto again = handle_tag_create(work->document, "Work", request);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->created);
  EXPECT_TRUE(core::vault_document_eq(again->document, work->document));
  // An item whose deletedAt is null is not in the trash: its tags are known.
  // (The validator refuses such a document, so only the answers that change
  // nothing can be had from it.)
  const auto null_deleted = document_of("[" + stored("a", R"("tags":["old"],"deletedAt":null)") + "]");
  auto old = handle_tag_create(null_deleted, "old", request);
  ASSERT_TRUE(old.ok());
  EXPECT_FALSE(old->created);
  EXPECT_TRUE(core::vault_document_eq(old->document, null_deleted)) << "nothing written";
  // The tag is found here, otherwise the answer would be `tag_not_found`. The refusal comes from
  // the changed document, which still carries the null `deletedAt`.
  EXPECT_EQ(handle_tag_rename(null_deleted, "old", "new", request).error(), api_errors::invalid_organization);
  EXPECT_EQ(handle_tag_update_metadata(null_deleted, "old", {}, request)->metadata, JsonValue(JsonObject{}));
  // Tags only trashed items carry are not in the tag set.
  auto gone = handle_tag_create(d, "gone", request);
  ASSERT_TRUE(gone.ok());
  EXPECT_TRUE(gone->created);
  // Tag names are case-sensitive: `work` is new although `Work` exists.
  auto lower = handle_tag_create(work->document, "work", request);
  ASSERT_TRUE(lower.ok());
  EXPECT_TRUE(lower->created);
}

TEST_F(Tags, DeleteRemovesTheNameEverywhere) {
  // `t` appears twice on `a`, once on the trashed `b` and not on `c`. Deleting takes out both
  // copies, reaches into the trash as well, and leaves `c` alone.
  const auto d = document_of("[" + stored("a", R"("tags":["x","t","y","t"])") + "," +
                                 stored("b", R"("tags":["t"],"deletedAt":"2026-01-01T00:00:00.000Z")") + "," +
                                 stored("c", R"("tags":["y"])") + "]",
                             R"({"knownTags":["t","k"],"tagMetadata":{"t":{"id":"m"},"y":{"id":"n"}}})");
  auto out = handle_tag_delete(d, " t ", request);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(affected(*out), R"(["a","b"])");
  EXPECT_EQ(item_tags(out->document, 0), R"(["x","y"])");
  EXPECT_EQ(item_tags(out->document, 1), "[]");
  // The rewritten list drops `t` and gains `x` and `y`, which live items carried without being
  // registered.
  EXPECT_EQ(settings_member(out->document, "knownTags"), R"(["k","x","y"])");
  EXPECT_EQ(settings_member(out->document, "tagMetadata"), R"({"y":{"id":"n"}})");
  // An item that changes gets one history entry, no matter how many copies of the tag it loses.
  // The entry holds the item as it was before, repeated tags included.
  const JsonValue& history = member_of(out->document.items[0], "history");
  ASSERT_EQ(history.as_array()->size(), 1u);
  EXPECT_EQ(text_member((*history.as_array())[0], "reason"), "tags-changed");
  EXPECT_EQ(text_of(member_of(member_of((*history.as_array())[0], "item"), "tags")), R"(["x","t","y","t"])");
  EXPECT_EQ(text_member(out->document.items[0], "updatedAt"), kNow);
  // `c` never carried the tag, so its own timestamp must stay even though the document's moves on.
  EXPECT_EQ(text_member(out->document.items[2], "updatedAt"), "2026-01-01T00:00:00.000Z");

  // Known only through knownTags: nothing affected, still a change.
  auto known = handle_tag_delete(d, "k", request);
  ASSERT_TRUE(known.ok());
  EXPECT_EQ(affected(*known), "[]");
  EXPECT_EQ(known->document.updated_at.view(), kNow);
  // Although deletion also cleans trashed items, the tag must first be known from `knownTags` or a
  // live item. One that exists in the trash alone is not found.
  const auto trashed_only =
      document_of("[" + stored("b", R"("tags":["t"],"deletedAt":"2026-01-01T00:00:00.000Z")") + "]");
  EXPECT_EQ(handle_tag_delete(trashed_only, "t", request).error(), api_errors::tag_not_found);
}

TEST_F(Tags, RenameMovesTheRecordWithItsIdentity) {
  // `old` has a record and `q` has none, which gives the two cases of a rename: moving a record
  // and making one.
  const auto d =
      document_of("[" + stored("a", R"("tags":["x","old","y"])") + "," + stored("b", R"("tags":["q"])") + "]",
                  R"({"tagMetadata":{"old":{"id":"keep","createdAt":"c","icon":"i"}}})");
  auto out = handle_tag_rename(d, "old", " new ", request);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(affected(*out), R"(["a"])");
  // The new name takes the place of the old one in the item's list, which is not sorted again.
  EXPECT_EQ(item_tags(out->document, 0), R"(["x","new","y"])");
  EXPECT_EQ(settings_member(out->document, "knownTags"), R"(["new","q","x","y"])");
  // The whole record moves to the new key. Its `id` and `createdAt` stay, so the tag keeps its
  // identity under another name.
  EXPECT_EQ(settings_member(out->document, "tagMetadata"), R"({"new":{"createdAt":"c","icon":"i","id":"keep"}})");

  // `q` has no record to move, so `r` receives a new one dated at the time of the request.
  auto fresh = handle_tag_rename(d, "q", "r", request);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(record_without_id(fresh->document, "r"), R"({"createdAt":")" + kNow + "\"}");

  struct Refusal {
    std::string old_name, new_name;
    ApiError error;
  };
  // Renaming onto another existing tag is refused, not treated as a merge. An empty old name, a
  // blank new one and an unknown tag share one error.
  const Refusal refusals[] = {
      {"old", "x", api_errors::tag_exists},
      {"", "n", api_errors::tag_not_found},
      {"old", " ", api_errors::tag_not_found},
      {"missing", "n", api_errors::tag_not_found},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(handle_tag_rename(d, r.old_name, r.new_name, request).error(), r.error) << r.old_name << r.new_name;
  }
  // After trimming, the new name equals the old one. This must be caught before the check for an
  // existing name, which would otherwise answer `tag_exists`.
  auto same = handle_tag_rename(d, "old", " old", request);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(affected(*same), "[]");
  EXPECT_TRUE(core::vault_document_eq(same->document, d));
}

TEST_F(Tags, MergeFoldsSourcesIntoTheTarget) {
  const auto d = document_of("[" + stored("1", R"("tags":["a","b","c"])") + "," + stored("2", R"("tags":["d","a"])") +
                                 "," + stored("3", R"("tags":["b"])") + "]",
                             R"({"tagMetadata":{"a":{"id":"A"},"c":{"id":"C"},"d":{"id":"D"}}})");
  // Trimming and dropping the blank, the repeat and the target leaves `a` and `c` as sources. Item
  // 1 loses both and gains one `d`, item 2 loses `a` and keeps the `d` it had, and item 3 carries
  // no source, so it is not affected.
  auto out = handle_tag_merge(d, texts({" c", "a", "a", "", "d"}), "d", request);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(affected(*out), R"(["1","2"])");
  EXPECT_EQ(item_tags(out->document, 0), R"(["b","d"])");
  EXPECT_EQ(item_tags(out->document, 1), R"(["d"])");
  EXPECT_EQ(item_tags(out->document, 2), R"(["b"])");
  EXPECT_EQ(settings_member(out->document, "knownTags"), R"(["b","d"])");
  // The target keeps its own record, and the records of the merged sources go away with their
  // names.
  EXPECT_EQ(settings_member(out->document, "tagMetadata"), R"({"d":{"id":"D"}})");

  // The first two lists are empty once blanks and the target are dropped. In the third, `a` is
  // valid, but one unknown source refuses the whole merge.
  for (const std::vector<std::string>& sources :
       {std::vector<std::string>{" ", ""}, std::vector<std::string>{"d", " d "},
        std::vector<std::string>{"a", "missing"}}) {
    EXPECT_EQ(handle_tag_merge(d, texts(sources), "d", request).error(), api_errors::invalid_organization);
  }
}

TEST_F(Tags, AddAndRemoveOnListedItems) {
  const auto d = document_of("[" + stored("1", R"("tags":["b"])") + "," + stored("2", R"("tags":["a","b","c"])") + "," +
                                 stored("3", R"("deletedAt":"2026-01-01T00:00:00.000Z")") + "," + stored("4") + "]",
                             R"({"knownTags":["k"],"tagMetadata":{"k":{"id":"K"}}})");
  // Item 2 already has the three names and the id `none` matches nothing, so neither is reported.
  // Item 4 has no tags and is not listed, so it must not gain an empty `tags` member.
  auto added = handle_tag_add_to_items(d, texts({"1", "2", "3", "none"}), texts({" a ", "c", "b"}), request);
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(affected(*added), R"(["1","3"])");
  // Tags already present keep their places and the missing names follow in byte order. Item 3
  // shows the sorting: the names were given as a, c, b and are stored as a, b, c.
  EXPECT_EQ(item_tags(added->document, 0), R"(["b","a","c"])");
  EXPECT_EQ(item_tags(added->document, 2), R"(["a","b","c"])") << "trashed items receive the names";
  EXPECT_EQ(item_tags(added->document, 3), "<absent>");
  EXPECT_EQ(settings_member(added->document, "knownTags"), R"(["a","b","c","k"])");

  // No listed item changes: nothing registered, nothing written.
  auto unchanged = handle_tag_add_to_items(d, texts({"2", "missing"}), texts({"a", "c"}), request);
  ASSERT_TRUE(unchanged.ok());
  EXPECT_EQ(affected(*unchanged), "[]");
  EXPECT_TRUE(core::vault_document_eq(unchanged->document, d));
  // A new name is registered only when some listed item receives it, so an unknown item id leaves
  // `new` out of `knownTags` too.
  auto unknown = handle_tag_add_to_items(d, texts({"missing"}), texts({"new"}), request);
  ASSERT_TRUE(unknown.ok());
  EXPECT_TRUE(core::vault_document_eq(unknown->document, d));

  const std::string twice = "[" + stored("1", R"("tags":["b","x","b"])") + "]";
  auto removed = handle_tag_remove_from_items(document_of(twice, R"({"knownTags":["b"],"tagMetadata":{"b":{}}})"),
                                              texts({"1"}), " b", request);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(item_tags(removed->document, 0), R"(["x"])");
  // Removing a tag from items is weaker than deleting it. Both copies leave the item, but the name
  // stays registered and keeps its record even when no item uses it any more.
  EXPECT_EQ(settings_member(removed->document, "knownTags"), R"(["b"])");
  EXPECT_EQ(settings_member(removed->document, "tagMetadata"), R"({"b":{}})");
}

// The item ID list is checked before the names; adding past 1,000 tags on
// an item, or a history at its 10,000 limit, fails the whole operation.
TEST_F(Tags, RefusalsOfTheWholeOperation) {
  // One id over the limit of 100,000. The empty name list and the empty tag passed with it would
  // be `invalid_organization`, so the id error shows which check comes first.
  const std::vector<SecureString> too_many = texts(std::vector<std::string>(100'001, "a"));
  const auto d = document_of("[" + stored("a") + "]");
  EXPECT_EQ(handle_tag_add_to_items(d, too_many, {}, request).error(), api_errors::invalid_item_ids);
  EXPECT_EQ(handle_tag_remove_from_items(d, too_many, "", request).error(), api_errors::invalid_item_ids);
  EXPECT_EQ(handle_tag_add_to_items(d, texts({""}), texts({"x"}), request).error(), api_errors::invalid_item_ids);

  // The item holds t0 to t999, which is exactly the limit, so adding one more name to it must fail
  // instead of cutting the list.
  std::string thousand;
  for (int i = 0; i < 1'000; ++i) thousand += std::string(i ? "," : "") + "\"t" + std::to_string(i) + "\"";
  const auto full = document_of("[" + stored("a", R"("tags":[)" + thousand + "]") + "]");
  EXPECT_EQ(handle_tag_add_to_items(full, texts({"a"}), texts({"one more"}), request).error(),
            api_errors::invalid_organization);

  // Each of these operations would add a history entry to the item. With 10,000 entries there is
  // no room for it, and the change is refused instead of being made without a history entry.
  const auto long_history = document_of("[" + stored("a", R"("tags":["t"],)" + history_member(10'000)) + "]");
  EXPECT_EQ(handle_tag_rename(long_history, "t", "u", request).error(), api_errors::invalid_organization);
  EXPECT_EQ(handle_tag_delete(long_history, "t", request).error(), api_errors::invalid_organization);
  EXPECT_EQ(handle_tag_merge(long_history, texts({"t"}), "u", request).error(), api_errors::invalid_organization);
  EXPECT_EQ(handle_tag_remove_from_items(long_history, texts({"a"}), "t", request).error(),
            api_errors::invalid_organization);
  EXPECT_EQ(handle_tag_add_to_items(long_history, texts({"a"}), texts({"u"}), request).error(),
            api_errors::invalid_organization);
  // The settings are an array here, so there is no object that could hold `knownTags`.
  EXPECT_EQ(handle_tag_create(document_of("[]", "[]"), "t", request).error(), api_errors::invalid_organization);
}

TEST_F(Tags, MetadataUpdates) {
  // `t` has an object as its record and `s` has plain text. A text record can be read back, but it
  // cannot take members.
  const auto d = document_of("[" + stored("a", R"("tags":["t","s"])") + "]",
                             R"({"tagMetadata":{"s":"text","t":{"id":"T","icon":"old"}}})");
  struct Row {
    const char* what;
    std::string tag;
    TagMetadataChange change;
    // The aliases are kept apart because the change holds only a span. The loop below joins the
    // two, and it does so when the row's label contains the word "aliases", so the labels are part
    // of the test.
    std::vector<std::string> aliases;
    std::string record;  // the answered record; empty: refused
    bool changed;
  };
  // Giving a member counts as a change even when the record comes out the same: "not deprecated
  // removes" and "empty aliases remove" both answer the old record, yet the document differs. An
  // alias list that is absent and one that is empty are therefore different requests.
  const std::vector<Row> rows = {
      {"nothing given", "t", {}, {}, R"({"icon":"old","id":"T"})", false},
      {"nothing given, text record", "s", {}, {}, R"("text")", false},
      {"deprecated", "t", {true, {}, {}}, {}, R"({"deprecated":true,"icon":"old","id":"T"})", true},
      {"not deprecated removes", "t", {false, {}, {}}, {}, R"({"icon":"old","id":"T"})", true},
      {"icon trimmed", "t", {{}, " new ", {}}, {}, R"({"icon":"new","id":"T"})", true},
      {"blank icon removes", "t", {{}, " \t", {}}, {}, R"({"id":"T"})", true},
      {"aliases", "t", {}, {" b ", "a", "b"}, R"({"aliases":["a","b"],"icon":"old","id":"T"})", true},
      {"empty aliases remove", "t", {}, {}, R"({"icon":"old","id":"T"})", true},
      {"text record refused", "s", {true, {}, {}}, {}, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TagMetadataChange change = row.change;
    const std::vector<SecureString> aliases = texts(row.aliases);
    if (std::string_view(row.what).find("aliases") != std::string_view::npos) change.aliases = std::span(aliases);
    auto out = handle_tag_update_metadata(d, row.tag, change, request);
    // An empty expected record marks a refusal, and the loop must go on here because a failed
    // result has no metadata to read.
    if (row.record.empty()) {
      EXPECT_EQ(out.error(), api_errors::invalid_organization);
      continue;
    }
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(text_of(out->metadata), row.record);
    EXPECT_EQ(!core::vault_document_eq(out->document, d), row.changed);
  }
  // A tag without a record: nothing given answers {} and makes none; false makes one.
  const auto bare = document_of("[" + stored("a", R"("tags":["t"])") + "]");
  auto asked = handle_tag_update_metadata(bare, "t", {}, request);
  ASSERT_TRUE(asked.ok());
  EXPECT_EQ(text_of(asked->metadata), "{}");
  EXPECT_TRUE(core::vault_document_eq(asked->document, bare));
  auto made = handle_tag_update_metadata(bare, "t", {false, {}, {}}, request);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(text_of(made->metadata), R"({"createdAt":")" + kNow + R"(","id":")" + uuid_of_draw(1) + "\"}");
  // Making the record also registers the tag, which until now was known from the item alone.
  EXPECT_EQ(settings_member(made->document, "knownTags"), R"(["t"])");
  // Metadata follows the same tag set as delete: a tag that a trashed item alone carries is not
  // found.
  const auto trashed = document_of("[" + stored("a", R"("tags":["t"],"deletedAt":"x")") + "]");
  EXPECT_EQ(handle_tag_update_metadata(trashed, "t", {true, {}, {}}, request).error(), api_errors::tag_not_found);
}

TEST_F(Tags, OrganizationListing) {
  EXPECT_EQ(text_of(handle_organization_list(document_of("[]"))), R"({"folders":[],"tags":[]})");
  // Item 1 carries `a` twice but counts once, and item 2 is live because its `deletedAt` is null,
  // so `a` counts 2. Item 3 is in the trash and adds neither to the count nor the name `trash`.
  // The numbers 7 and 1 are no names and are skipped, and `k` is listed with 0.
  auto d = document_of("[" + stored("1", R"("tags":["a","a","b"])") + "," +
                           stored("2", R"("tags":["a",7],"deletedAt":null)") + "," +
                           stored("3", R"("tags":["a","trash"],"deletedAt":"2026-01-01T00:00:00.000Z")") + "]",
                       R"({"knownTags":["k",1],"tagMetadata":{"a":{"id":"A"},"k":"text"}})");
  // The folder has a member the listing does not know, to show that folders are passed through
  // whole. Tag records are likewise given as stored, even as text, with null where there is none.
  d.folders.push_back(json(R"({"id":"f","name":"F","extra":[1]})"));
  EXPECT_EQ(text_of(handle_organization_list(d)), R"({"folders":[{"extra":[1],"id":"f","name":"F"}],"tags":[)"
                                                  R"({"itemCount":2,"metadata":{"id":"A"},"name":"a"},)"
                                                  R"({"itemCount":1,"metadata":null,"name":"b"},)"
                                                  R"({"itemCount":0,"metadata":"text","name":"k"}]})");
}

// Every document a tag operation returns reads back and validates, and the
// session's document is never edited.
TEST_F(Tags, TheGivenDocumentStaysAsItWas) {
  const auto d = document_of("[" + stored("a", R"("tags":["t"])") + "]", R"({"knownTags":["t"]})");
  // A separate copy is needed because comparing `d` with itself would hide an edit. The three
  // handlers all start from the same `d`, so a change made by one would also spoil the next.
  const auto before = core::clone_vault_document(d);
  auto renamed = handle_tag_rename(d, "t", "u", request);
  auto deleted = handle_tag_delete(d, "t", request);
  auto added = handle_tag_add_to_items(d, texts({"a"}), texts({"v"}), request);
  ASSERT_TRUE(renamed.ok() && deleted.ok() && added.ok());
  EXPECT_TRUE(core::vault_document_eq(d, before));
  // The loop goes over pointers, so the results are checked where they are without copying the
  // documents.
  for (const auto* out : {&renamed.value(), &deleted.value(), &added.value()}) expect_round_trip(out->document);
}

}  // namespace
}  // namespace tolvane::items
