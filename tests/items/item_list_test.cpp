// The list entry of an item and the listing of a scope.
#include "items/item_list.hpp"

#include <gtest/gtest.h>

#include "item_fixture.hpp"
#include "items/item_services.hpp"
#include "support/api_errors.hpp"

namespace tolvane::items {
namespace {

using namespace testing;

// Turns item JSON into list entries and lists whole documents by scope and query. The entry
// builder takes loose JSON without prior validation, so most tests feed it odd values directly and
// compare the resulting members. The list tests go through the handler instead, which selects
// items by scope, filters them by query and keeps document order. The flag passed as false here
// leaves the collection preview empty.
JsonValue entry_of(std::string_view item) { return build_item_list_entry(json(item), false); }

TEST(ItemListEntry, AllMembersForAFullItem) {
  // The password has 8 characters but 10 UTF-8 bytes, so it is counted as 8 and rated Fair. The
  // first address is blank, so B is taken, ahead of the single url A. The password, the notes and
  // the wifi details do not reach the entry, only facts derived from the password do.
  const JsonValue entry =
      entry_of(R"({"id":"a","name":"N","type":"wifi","username":"u","password":"pässwörd","favorite":true,)"
               R"("folderId":"f","tags":["x",1],"createdAt":"c","updatedAt":"u2","deletedAt":null,"purgeAfter":"p",)"
               R"("lastUsedAt":"l","expiresAt":"e","reminderAt":"r","attachments":[{},{}],"history":[{}],)"
               R"("urls":[{"url":" \t"},{"url":"B"}],"url":"A","totps":[{"secret":" "}],"totp":{"secret":" "},)"
               R"("notes":"secret notes","wifi":{"ssid":"home"}})");
  EXPECT_EQ(text_of(entry),
            R"({"attachmentCount":2,"collectionPreview":{},"createdAt":"c","deletedAt":null,"expiresAt":"e",)"
            R"("favorite":true,"folderId":"f","hasPassword":true,"hasTotp":true,"historyCount":1,"id":"a",)"
            R"("lastUsedAt":"l","name":"N","passwordLength":8,"passwordStrengthLabel":"Fair","primaryUrl":"B",)"
            R"("purgeAfter":"p","reminderAt":"r","tags":["x",1],"type":"wifi","updatedAt":"u2","username":"u"})");
}

TEST(ItemListEntry, DefaultsForABareItem) {
  // A value of the wrong type is treated like a missing one: the text "yes" is not a favourite and
  // the number 7 is no password. An object gives the full set of members, so readers find defaults
  // instead of gaps.
  EXPECT_EQ(text_of(entry_of(R"({"favorite":"yes","password":7})")),
            R"({"attachmentCount":0,"collectionPreview":{},"createdAt":null,"deletedAt":null,"expiresAt":null,)"
            R"("favorite":false,"folderId":null,"hasPassword":false,"hasTotp":false,"historyCount":0,"id":null,)"
            R"("lastUsedAt":null,"name":null,"passwordLength":0,"passwordStrengthLabel":"No password",)"
            R"("primaryUrl":null,"purgeAfter":null,"reminderAt":null,"tags":[],"type":"login","updatedAt":null,)"
            R"("username":null})");
  EXPECT_TRUE(entry_of("[1]").is_null());
  EXPECT_TRUE(entry_of(R"("item")").is_null());
}

TEST(ItemListEntry, StrengthLabelsFollowTheCharacterCount) {
  struct Case {
    std::size_t length;
    const char* label;
  };
  for (const Case& c : std::vector<Case>{{1, "Weak"},
                                         {7, "Weak"},
                                         {8, "Fair"},
                                         {11, "Fair"},
                                         {12, "Good"},
                                         {15, "Good"},
                                         {16, "Strong"},
                                         {19, "Strong"},
                                         {20, "Very strong"},
                                         {200, "Very strong"}}) {
    std::string password;
    // Length is counted in code points. Seven of these take 28 bytes or 14 UTF-16 units, so
    // counting either would lift the label above Weak.
    for (std::size_t i = 0; i < c.length; ++i) password += "\xF0\x9F\x94\x91";  // four bytes, two UTF-16 units
    const JsonValue entry = entry_of(R"({"password":")" + password + R"("})");
    EXPECT_EQ(member_of(entry, "passwordLength"), JsonValue(std::uint64_t{c.length}));
    EXPECT_EQ(text_member(entry, "passwordStrengthLabel"), c.label) << c.length;
  }
  EXPECT_EQ(member_of(entry_of(R"({"password":"ééééééé"})"), "passwordLength"), JsonValue(std::uint64_t{7}));
}

TEST(ItemListEntry, PrimaryAddressAndOneTimeCodeRows) {
  struct Case {
    const char* item;
    const char* primary_url;
    bool has_totp;
  };
  // The urls list is searched for its first non-blank address, and the single url is the fallback,
  // returned as it is even when blank or empty. One-time codes are judged unevenly: a whitespace
  // secret does not count inside totps, but it does in the single totp, where only an empty one is
  // ruled out.
  for (const Case& c : std::vector<Case>{
           {R"({})", "null", false},
           {R"({"urls":[],"url":""})", R"("")", false},
           {R"({"urls":[{"url":"  "}],"url":"  "})", R"("  ")", false},
           {R"({"urls":[{"url":" b "}],"url":"a"})", R"(" b ")", false},
           {R"({"urls":"x","url":"a"})", R"("a")", false},
           {R"({"url":5})", "null", false},
           {R"({"totps":[{"secret":"\n"}]})", "null", false},
           {R"({"totps":[{"secret":"\n"}],"totp":{"secret":" "}})", "null", true},
           {R"({"totp":{"secret":""}})", "null", false},
           {R"({"totps":[5,{"secret":"x"}]})", "null", true},
       }) {
    const JsonValue entry = entry_of(c.item);
    EXPECT_EQ(text_of(member_of(entry, "primaryUrl")), c.primary_url) << c.item;
    EXPECT_EQ(member_of(entry, "hasTotp"), JsonValue(c.has_totp)) << c.item;
  }
}

TEST(ItemListEntry, TheWrittenEntryMatchesTheListedOneButThePreview) {
  CountingRandom random;
  const auto d = document_of("[]");
  auto created = handle_item_create(d, json(R"({"name":"Net","type":"wifi","wifi":{"ssid":"home","security":"WPA2"}})"),
                                    {fixed_now(), random, kNoReopeningBound});
  ASSERT_TRUE(created.ok());
  auto listed = handle_item_list(created->document, "active", true, std::nullopt);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1U);
  JsonValue listed_entry = (*listed)[0].clone();
  EXPECT_EQ(text_of(member_of(listed_entry, "collectionPreview")),
            R"({"wifiHidden":false,"wifiSecurity":"WPA2","wifiSsid":"home"})");
  // The entry returned by a write has an empty preview, while this listing asked for previews.
  // With that member levelled, the two must agree in everything else.
  listed_entry.as_object()->set("collectionPreview", JsonObject{});
  EXPECT_EQ(listed_entry, created->entry);
}

std::vector<std::string> listed_ids(const core::TolvaneVaultPlaintext& d, std::string_view scope,
                                    std::optional<std::string_view> query = std::nullopt) {
  auto listed = handle_item_list(d, scope, false, query);
  EXPECT_TRUE(listed.ok()) << scope;
  std::vector<std::string> ids;
  // The check above does not stop the function, since a fatal assertion needs a void return type.
  // This return keeps a failed result from being read.
  if (!listed.ok()) return ids;
  for (const JsonValue& entry : *listed) ids.push_back(text_member(entry, "id"));
  return ids;
}

TEST(ItemList, ScopesKeepDocumentOrder) {
  // The null deletedAt puts t2 in the trash. The bare 5 is not an object, so its entry is null and
  // its id reads as "<absent>"; it counts as active.
  const auto d = document_of("[" + stored("c") + "," + stored("t1", R"("deletedAt":"x")") + "," + stored("a") + "," +
                             stored("t2", R"("deletedAt":null)") + ", 5]");
  using Ids = std::vector<std::string>;
  EXPECT_EQ(listed_ids(d, "active"), (Ids{"c", "a", "<absent>"}));
  EXPECT_EQ(listed_ids(d, "trash"), (Ids{"t1", "t2"}));
  EXPECT_EQ(listed_ids(d, "all"), (Ids{"c", "t1", "a", "t2", "<absent>"}));
  // An empty query filters nothing, so even the entry without an id stays.
  EXPECT_EQ(listed_ids(d, "active", ""), (Ids{"c", "a", "<absent>"}));
  // Matching ignores case and finds part of a name: "ITEM T" fits "Item t1" and "Item t2", but not
  // "Item a" or the nameless entry.
  EXPECT_EQ(listed_ids(d, "all", "ITEM T"), (Ids{"t1", "t2"}));
  EXPECT_EQ(listed_ids(d, "active", "nothing like this"), Ids{});
}

TEST(ItemList, AnyOtherScopeWordIsRefused) {
  const auto d = document_of("[]");
  // Scope words must match exactly, in case and spacing. The refusal comes even though the
  // document has no items to list.
  for (const char* scope : {"Active", "ACTIVE", "", " all", "trashed", "deleted"}) {
    EXPECT_EQ(handle_item_list(d, scope, false, std::nullopt).error(), api_errors::invalid_list_scope) << scope;
  }
}

}  // namespace
}  // namespace tolvane::items
