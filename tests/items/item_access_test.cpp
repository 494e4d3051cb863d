// Finding items, the identifier-list rule, history capture, identifiers and
// the request's timestamp.
#include "items/item_access.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "crypto/outside_tool.hpp"
#include "item_fixture.hpp"
#include "support/api_errors.hpp"
#include "support/random.hpp"

namespace tolvane::items {
namespace {

using namespace testing;

// Exercises the helpers that work on single items: lookup by identifier, the trash test, the rule
// for identifier lists, history capture, random identifiers and timestamps. The history tests pass
// an item to record_item_history, which edits it in place and takes the new entry's identifier
// from the random source. With CountingRandom that identifier is known in advance, so whole
// entries can be compared as text. Other tests use the system source, where only the shape can be
// checked.
TEST(ItemLookup, MatchesTheIdByteForByteAndSkipsValuesWithoutATextId) {
  // Positions run from 0 to 5, and the first three entries have no text id, so the number 7 is not
  // found as "7". Two entries share the id "abc"; the first, at 4, wins.
  const auto d = document_of(R"([5, {"id": 7}, {"name": "x"}, {"id": "Abc"}, {"id": "abc"}, {"id": "abc", "n": 2}])");
  struct Case {
    std::string_view id;
    bool found;
    std::size_t at;
  };
  for (const Case& c : std::vector<Case>{{"abc", true, 4},
                                         {"Abc", true, 3},
                                         {"ABC", false, 0},
                                         {" abc", false, 0},
                                         {"abc ", false, 0},
                                         {"7", false, 0},
                                         {"", false, 0}}) {
    auto at = find_item(d.items, c.id);
    ASSERT_EQ(at.ok(), c.found) << c.id;
    if (c.found) {
      EXPECT_EQ(*at, c.at) << c.id;
    } else {
      EXPECT_EQ(at.error(), api_errors::item_not_found);
    }
  }
}

// The presence of the member decides, not its value, so even null means the trash. An array
// holding the word "deletedAt" has no such member.
TEST(ItemLookup, AnyDeletedAtMemberMeansTheTrash) {
  EXPECT_TRUE(is_in_trash(json(R"({"deletedAt": null})")));
  EXPECT_TRUE(is_in_trash(json(R"({"deletedAt": "2026-01-01T00:00:00.000Z"})")));
  EXPECT_FALSE(is_in_trash(json(R"({"purgeAfter": "x"})")));
  EXPECT_FALSE(is_in_trash(json(R"(["deletedAt"])")));
}

std::vector<SecureString> ids_of(std::initializer_list<std::string_view> ids) {
  std::vector<SecureString> out;
  for (auto id : ids) out.emplace_back(id);
  return out;
}

TEST(ItemIdList, SizeAndEmptinessRule) {
  EXPECT_EQ(read_item_id_list({}).error(), api_errors::invalid_item_ids);
  EXPECT_EQ(read_item_id_list(ids_of({"a", ""})).error(), api_errors::invalid_item_ids);
  // A blank id is not an empty one and is accepted. The repeated "a" is dropped, leaving two of
  // three.
  auto blanks = read_item_id_list(ids_of({" ", "a", "a"}));
  ASSERT_TRUE(blanks.ok());
  EXPECT_EQ(blanks->size(), 2U);

  std::vector<SecureString> many;
  // The ids are all different, so dropping duplicates cannot bring the list back under the limit.
  for (std::size_t i = 0; i < kMaxItemIds; ++i) many.emplace_back(std::string_view(std::to_string(i)));
  EXPECT_TRUE(read_item_id_list(many).ok());
  many.emplace_back(std::string_view("one more"));
  EXPECT_EQ(read_item_id_list(many).error(), api_errors::invalid_item_ids);
}

TEST(ItemHistory, RecordsEverythingButHistoryAndPasskeys) {
  CountingRandom random;
  JsonValue item = json(R"({"id":"a","name":"n","password":"old","passwordHistory":[{"password":"p","changedAt":"t"}],)"
                        R"("attachments":[{"id":"f"}],"passkeys":[{"id":"k"}],"history":[{"id":"h0"}]})");
  ASSERT_TRUE(record_item_history(*item.as_object(), "updated", kNowText, random).ok());
  const JsonArray& history = *member_of(item, "history").as_array();
  ASSERT_EQ(history.size(), 2U);
  // Earlier entries keep their place and the new one is appended.
  EXPECT_EQ(text_of(history[0]), R"({"id":"h0"})");
  // The copy leaves out the item's own history, which would otherwise nest every earlier entry
  // inside each new one, and its passkeys. The password history and attachments stay in.
  EXPECT_EQ(text_of(history[1]), R"({"capturedAt":")" + std::string(kNowText) + R"(","id":")" + uuid_of_draw(1) +
                                     R"(","item":{"attachments":[{"id":"f"}],"id":"a","name":"n","password":"old",)"
                                     R"("passwordHistory":[{"changedAt":"t","password":"p"}]},"reason":"updated"})");
  // Passkeys are left out of the copy only; the item keeps them.
  EXPECT_TRUE(member_of(item, "passkeys").is_array());
}

TEST(ItemHistory, StartsAListAndRefusesAHistoryThatIsNotOne) {
  CountingRandom random;
  JsonValue fresh = json(R"({"id":"a"})");
  ASSERT_TRUE(record_item_history(*fresh.as_object(), "deleted", kNowText, random).ok());
  EXPECT_EQ(member_of(fresh, "history").as_array()->size(), 1U);

  // An object in place of the list is refused, and the item must come back with the same text, not
  // partly edited.
  JsonValue odd = json(R"({"id":"a","history":{"0":{}}})");
  const std::string before = text_of(odd);
  EXPECT_EQ(record_item_history(*odd.as_object(), "deleted", kNowText, random).error(), api_errors::invalid_item);
  EXPECT_EQ(text_of(odd), before);
}

TEST(ItemIdentifiers, VersionFourShapeFromAnySourceBytes) {
  CountingRandom random;
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // The draw number is written as one byte, so 300 draws cover every byte value and wrap at 256,
  // where the bytes are all zero. The fixed bits must be set whatever the source gives: an 0xff
  // byte in the variant position becomes 0xbf.
  for (unsigned n = 1; n <= 300; ++n) {
    auto id = new_random_uuid(random);
    ASSERT_TRUE(id.ok());
    EXPECT_TRUE(std::regex_match(std::string(id->view()), shape)) << id->view();
    EXPECT_EQ(id->view(), uuid_of_draw(n));
  }
  auto from_os = new_random_uuid(system_random_source());
  ASSERT_TRUE(from_os.ok());
  EXPECT_TRUE(std::regex_match(std::string(from_os->view()), shape));
}

TEST(ItemIdentifiers, PythonReadsVersionFourRfcVariantIdentifiers) {
  // An independent reading of the identifiers. Comparing the text with str(uuid.UUID(a)) also pins
  // the lower-case form with hyphens.
  std::string command =
      "/usr/bin/python3 -c 'import sys, uuid\n"
      "print(all(uuid.UUID(a).version == 4 and uuid.UUID(a).variant == uuid.RFC_4122 and str(uuid.UUID(a)) == a "
      "for a in sys.argv[1:]))'";
  for (int i = 0; i < 64; ++i) command += " " + std::string(new_random_uuid(system_random_source())->view());
  EXPECT_EQ(test::run_tool(command), "True");
}

TEST(ItemIdentifiers, AFailingSourceIsAnInternalFailure) {
  CountingRandom random;
  // The very first draw fails.
  random.fail_from(0);
  EXPECT_EQ(new_random_uuid(random).error(), api_errors::bridge_failed);
}

TEST(ItemTimestamp, AlwaysThreeFractionDigitsAndZ) {
  EXPECT_EQ(now_timestamp(*parse_rfc3339("2026-01-02T03:04:05Z")), "2026-01-02T03:04:05.000Z");
  // The offset is converted to UTC, 03:04 at +01:00 being 02:04, and the fraction .1 is padded to
  // .100.
  EXPECT_EQ(now_timestamp(*parse_rfc3339("2026-01-02T03:04:05.1+01:00")), "2026-01-02T02:04:05.100Z");
  EXPECT_EQ(now_timestamp(UtcDateTime{0}), "1970-01-01T00:00:00.000Z");
}

}  // namespace
}  // namespace tolvane::items
