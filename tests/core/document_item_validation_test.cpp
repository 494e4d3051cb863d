/*
 * Checks which vault documents validate_vault_model accepts and which rule it names when it
 * refuses one. The item tests hand tables of single member changes to check_table, which puts each
 * change on a fresh copy of every item type and compares the rule named with a path built from the
 * row, such as items.urls. The document tests change top-level members, item counts, text lengths
 * and nesting, and read the answer through refused_rule. The nesting test also writes items out as
 * record bodies and parses them again, which ties the depth limits to what can be read back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/document/validation.hpp"
#include "core/vault_file/record_body.hpp"
#include "document_test_fixture.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::core {
namespace {

using testing::json;
using testing::text_of;

// One change to an item member: the member's new value as JSON text, or
// nullptr to remove the member. A refused change is refused by the rule of
// that member, or of `inner` within it (a history snapshot's member).
struct MemberChange {
  std::string member;
  // Not owned: a row built from c_str() needs its string to live until check_table returns. The
  // text "null" sets JSON null, which differs from nullptr: a username of null is refused, an
  // absent one accepted.
  const char* value;
  bool valid;
  // Appended to the expected rule after a dot: member history with inner name expects
  // items.history.name.
  const char* inner = nullptr;
};

// The rule validate_vault_model names, or "" for a document it accepts.
std::string refused_rule(const TolvaneVaultPlaintext& document) {
  auto result = validate_vault_model(document);
  if (result.ok()) return "";
  EXPECT_EQ(result.error().kind, CoreErrorKind::CorruptVault);
  return std::string(result.error().text.view());
}

// Builds the text of a JSON array from `count` equal copies, [] for 0. Copies share their id, so
// this cannot make a valid list where ids must differ.
std::string repeated(std::string_view element, std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ",";
    out += element;
  }
  return out + "]";
}

// Fixture for the item tables. Its two passkeys are made once and shared by all its tests, so a
// test must clone one before changing it.
class ItemRules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    login_passkey_ = new JsonValue(testing::stored_passkey("mail.example"));
    spare_passkey_ = new JsonValue(testing::stored_passkey("other.example"));
  }
  static void TearDownTestSuite() {
    delete login_passkey_;
    delete spare_passkey_;
  }

  // Applies every row to every item type in turn; the rest of the document
  // stays valid, so the outcome is the row's.
  static void check_table(const std::vector<MemberChange>& rows) {
    // login_passkey_ is part of this base, so rows that give a live item a passkey use
    // spare_passkey_: one passkey id may not appear in two items.
    const JsonArray base = testing::items_of_every_type(*login_passkey_);
    // The unchanged base must pass first; otherwise a refusal below could come from the base and
    // not from the row.
    ASSERT_TRUE(validate_vault_model(testing::document_with(clone_array(base))).ok());
    for (const MemberChange& row : rows) {
      for (std::size_t i = 0; i < base.size(); ++i) {
        // A fresh copy for each row and type, so that changes do not add up.
        JsonArray items = clone_array(base);
        JsonObject& item = *items[i].as_object();
        if (row.value) {
          item.set(row.member, json(row.value));
        } else {
          item.erase(row.member);
        }
        const std::string type(base[i].find("type")->as_string()->view());
        const std::string expected =
            row.valid ? "" : "items." + row.member + (row.inner ? "." + std::string(row.inner) : "");
        EXPECT_EQ(refused_rule(testing::document_with(std::move(items))), expected)
            << row.member << " = " << (row.value ? std::string(row.value).substr(0, 100) : "(absent)") << " on "
            << type;
      }
    }
  }

  static inline JsonValue* login_passkey_ = nullptr;
  static inline JsonValue* spare_passkey_ = nullptr;
};

TEST_F(ItemRules, TextsFlagsTypeAndFolder) {
  // Null is refused for username but accepted for folderId. The folder named need not exist,
  // though an empty id is refused. The type may be absent, yet a given one must match in case:
  // Login is refused.
  check_table({
      {"username", "null", false},
      {"username", nullptr, true},
      {"username", R"("")", true},
      {"notes", "7", false},
      {"purgeAfter", R"("2026-02-01")", true},
      {"id", nullptr, false},
      {"id", "5", false},
      {"name", R"("")", false},
      {"updatedAt", nullptr, false},
      {"favorite", R"("yes")", false},
      {"matchSubdomains", "true", true},
      {"type", R"("Login")", false},
      {"type", nullptr, true},
      {"type", R"("generic")", true},
      {"folderId", "null", true},
      {"folderId", R"("")", false},
      {"folderId", R"("no-such-folder")", true},
      {"folderId", "1", false},
  });
}

TEST_F(ItemRules, TextLists) {
  // A list of 1000 tags is accepted and one of 1001 refused. The strings are named because the
  // rows keep only their pointers.
  const std::string tags_1000 = repeated(R"("t")", 1000);
  const std::string tags_1001 = repeated(R"("t")", 1001);
  // An empty text is a valid tag but not a valid related item id.
  check_table({
      {"tags", R"([""])", true},
      {"tags", tags_1000.c_str(), true},
      {"tags", tags_1001.c_str(), false},
      {"tags", R"("work")", false},
      {"tags", "[null]", false},
      {"relatedItemIds", R"([""])", false},
      {"relatedItemIds", R"(["login"])", true},
  });
}

TEST_F(ItemRules, Urls) {
  // The ids run from u0 to u999 because a repeated id alone would have the list refused, and this
  // one must be accepted.
  const std::string urls_1000 = "[" + [] {
    std::string s;
    for (int i = 0; i < 1000; ++i)
      s += (i ? "," : "") + std::string(R"({"id":"u)") + std::to_string(i) + R"(","url":"","matchMode":"advanced"})";
    return s;
  }() + "]";
  const std::string urls_1001 = repeated(R"({"id":"u","url":"","matchMode":"advanced"})", 1001);
  // matchMode is required and compared with its case. `url` may be empty, `id` may not. The
  // advanced members may be left out even in mode advanced, but when present they are checked: the
  // type regex and a null pattern are refused.
  check_table({
      {"urls", R"([{"id":"u","url":"","matchMode":"exact-host"}])", true},
      {"urls", R"([{"id":"u","url":"x"}])", false},
      {"urls", R"([{"id":"u","url":"x","matchMode":"Exact-host"}])", false},
      {"urls", R"([{"id":"u","url":"a","matchMode":"base-domain"},{"id":"u","url":"b","matchMode":"base-domain"}])",
       false},
      {"urls",
       R"([{"id":"u","url":"a","matchMode":"advanced","advancedMatchType":"url-prefix","advancedPattern":"p"}])", true},
      {"urls", R"([{"id":"u","url":"a","matchMode":"advanced","advancedMatchType":"regex"}])", false},
      {"urls", R"([{"id":"u","url":"a","matchMode":"advanced","advancedPattern":null}])", false},
      {"urls", R"([{"id":"","url":"a","matchMode":"advanced"}])", false},
      {"urls", R"(["https://a.example"])", false},
      {"urls", urls_1000.c_str(), true},
      {"urls", urls_1001.c_str(), false},
  });
}

TEST_F(ItemRules, CustomFieldsAttachmentsAndPasswordHistory) {
  // The largest size accepted is 9007199254740991, or 2^53 - 1, the end of the range in which a
  // double holds every whole number exactly. 1.0 is refused although its value is whole, so the
  // number must be written as an integer. An attachment needs a name, but its mimeType may be
  // empty.
  check_table({
      {"customFields", R"([{"id":"c","label":"","value":"","type":"visible"}])", true},
      {"customFields", R"([{"id":"c","label":"l","value":"v","type":"hidden"}])", false},
      {"customFields",
       R"([{"id":"c","label":"l","value":"v","type":"concealed"},{"id":"c","label":"l","value":"v","type":"autofill"}])",
       false},
      {"customFields", R"([{"id":"c","label":"l","value":"v","type":"autofill","autofillName":1}])", false},
      {"attachments", R"([{"id":"a","name":"f","mimeType":"","createdAt":"t","size":9007199254740991}])", true},
      {"attachments", R"([{"id":"a","name":"f","mimeType":"","createdAt":"t","size":9007199254740992}])", false},
      {"attachments", R"([{"id":"a","name":"f","mimeType":"","createdAt":"t","size":-1}])", false},
      {"attachments", R"([{"id":"a","name":"f","mimeType":"","createdAt":"t","size":1.0}])", false},
      {"attachments", R"([{"id":"a","name":"","mimeType":"","createdAt":"t","size":1}])", false},
      {"attachments", R"([{"id":"a","name":"f","mimeType":"","size":1}])", false},
      {"passwordHistory", R"([{"password":"","changedAt":"t"}])", true},
      {"passwordHistory", R"([{"password":"p"}])", false},
      {"passwordHistory", R"({"password":"p","changedAt":"t"})", false},
  });
}

TEST_F(ItemRules, Sections) {
  // A section is not tied to the item's type: the wifi row that passes does so on every type.
  // Members do depend on the section: `port` is taken in sshKey, fractions included, and refused
  // in wifi. An empty object passes, an empty member name does not.
  check_table({
      {"sshKey", R"({"port":22})", true},
      {"sshKey", R"({"port":22.5})", true},
      {"sshKey", R"({"port":"22"})", false},
      {"sshKey", R"({"hidden":true})", false},
      {"wifi", R"({"hidden":"no"})", false},
      {"wifi", R"({"security":"WPA2"})", true},
      {"wifi", R"({"security":"wpa2"})", false},
      {"wifi", R"({"port":22})", false},
      {"paymentCard", R"({})", true},
      {"paymentCard", R"({"":"x"})", false},
      {"paymentCard", R"({"number":null})", false},
      {"paymentCard", R"({"valid":true})", false},
      {"identity", "[]", false},
      {"softwareLicense", R"({"key":""})", true},
      {"apiCredential", R"({"key":{"nested":"x"}})", false},
  });
}

TEST_F(ItemRules, Data) {
  // Numbers, flags and an empty list pass; null, a nested object and a list holding a number do
  // not. 18446744073709551615 is the largest unsigned 64-bit number.
  check_table({
      {"data", R"({"list":[1]})", false},
      {"data", R"({"list":[]})", true},
      {"data", R"({"x":null})", false},
      {"data", R"({"x":{}})", false},
      {"data", R"({"":"a"})", false},
      {"data", R"({"x":-1.5,"y":18446744073709551615,"z":false})", true},
      {"data", "[]", false},
  });
}

TEST_F(ItemRules, History) {
  const std::string snapshot = R"({"id":"login","name":"Old","createdAt":"t","updatedAt":"t"})";
  const std::string entry = R"({"id":"h1","capturedAt":"t","reason":"updated","item":)" + snapshot + "}";
  const std::string valid = "[" + entry + "]";
  // A snapshot may not hold a history of its own, not even an empty one; the rule named is
  // items.history.history.
  const std::string nested =
      R"([{"id":"h1","capturedAt":"t","reason":"updated","item":{"id":"x","name":"n","createdAt":"t","updatedAt":"t","history":[]}}])";
  const std::string no_item = R"([{"id":"h1","capturedAt":"t","reason":"updated"}])";
  const std::string bad_reason = R"([{"id":"h1","capturedAt":"t","reason":"Updated","item":)" + snapshot + "}]";
  const std::string twice = "[" + entry + "," + entry + "]";
  // Both times are missing as well, so the expected answer also fixes that the name is checked
  // before them.
  const std::string bad_snapshot = R"([{"id":"h1","capturedAt":"t","reason":"moved","item":{"id":"x","name":""}}])";
  // A snapshot may hold a passkey in the array form and may repeat a passkey
  // that a live item holds.
  const JsonObject& p = *login_passkey_->as_object();
  std::string fields = "[";
  // The array form has no member names, so position alone tells the values apart and this order
  // must be kept.
  for (const char* name :
       {"id", "credentialId", "rpId", "username", "userDisplayName", "userHandle", "key", "algorithm", "createdAt",
        "updatedAt", "state", "backupEligible", "backupState", "signCount"})
    fields += (fields.size() > 1 ? "," : "") + text_of(*p.find(name));
  fields += "]";
  const std::string with_passkeys =
      R"([{"id":"h1","capturedAt":"t","reason":"updated","item":{"id":"x","name":"n","createdAt":"t","updatedAt":"t","passkeys":[)" +
      fields + "]}}]";
  check_table({
      {"history", valid.c_str(), true},
      {"history", "[]", true},
      {"history", nested.c_str(), false, "history"},
      {"history", no_item.c_str(), false},
      {"history", bad_reason.c_str(), false},
      {"history", twice.c_str(), false},
      {"history", bad_snapshot.c_str(), false, "name"},
      {"history", with_passkeys.c_str(), true},
      {"history", R"("none")", false},
  });
}

TEST_F(ItemRules, OneTimeCodesAndPasskeys) {
  const std::string spare = text_of(*spare_passkey_);
  const std::string one = "[" + spare + "]";
  const std::string twice = "[" + spare + "," + spare + "]";
  JsonValue counted = spare_passkey_->clone();
  counted.as_object()->set("signCount", JsonValue(std::uint64_t{1}));
  const std::string bad = "[" + text_of(counted) + "]";
  JsonValue extra = spare_passkey_->clone();
  // A member the passkey rules do not know is not ignored; it has the whole list refused.
  extra.as_object()->set("note", JsonValue("x"));
  const std::string unknown_member = "[" + text_of(extra) + "]";
  const std::string passkeys_1001 = repeated(spare, 1001);
  // Two one-time codes without ids may be equal, but a repeated id is refused. JBSWY3D1 fails
  // because 1 is not in the base32 alphabet.
  check_table({
      {"totp", R"({"secret":"JBSWY3DP","digits":8,"period":60,"algorithm":"SHA256"})", true},
      {"totp", R"({"secret":"JBSWY3DP","digits":7})", false},
      {"totps", R"([{"secret":"JBSWY3DP"},{"secret":"JBSWY3DP"}])", true},
      {"totps", R"([{"id":"a","secret":"JBSWY3DP"},{"id":"a","secret":"JBSWY3DP"}])", false},
      {"totps", R"([{"id":"a","secret":"JBSWY3DP"},{"id":"b","secret":"JBSWY3DP"}])", true},
      {"totps", R"([{"secret":"JBSWY3D1"}])", false},
      {"passkeys", one.c_str(), true},
      {"passkeys", "[]", true},
      {"passkeys", twice.c_str(), false},
      {"passkeys", bad.c_str(), false},
      {"passkeys", unknown_member.c_str(), false},
      {"passkeys", R"(["x"])", false},
      {"passkeys", passkeys_1001.c_str(), false},
  });
}

TEST_F(ItemRules, PasskeyArrayFormOnlyInSnapshots) {
  // The same record in the array form: readable, but a live item must hold objects.
  const JsonObject& p = *spare_passkey_->as_object();
  JsonArray fields;
  for (const char* name :
       {"id", "credentialId", "rpId", "username", "userDisplayName", "userHandle", "key", "algorithm", "createdAt",
        "updatedAt", "state", "backupEligible", "backupState", "signCount"})
    fields.push_back(p.find(name)->clone());
  // The temporary string behind c_str() lives until the end of the full expression, which covers
  // the whole run of check_table.
  check_table({{"passkeys", ("[" + text_of(JsonValue(std::move(fields))) + "]").c_str(), false}});
}

TEST(DocumentRules, TopLevel) {
  const JsonValue passkey = testing::stored_passkey("mail.example");
  const auto items = testing::items_of_every_type(passkey);
  // The rule that refuses the changed document, or "".
  auto refused = [&](void (*change)(TolvaneVaultPlaintext&)) {
    // Each call starts from its own copy, so one change does not carry over to the next. `change`
    // is a plain function pointer, so the lambdas passed in cannot capture anything.
    TolvaneVaultPlaintext d = testing::document_with(clone_array(items));
    change(d);
    return refused_rule(d);
  };
  EXPECT_EQ(refused([](TolvaneVaultPlaintext&) {}), "");
  EXPECT_EQ(refused([](TolvaneVaultPlaintext& d) { d.version = 2; }), "version");
  EXPECT_EQ(refused([](TolvaneVaultPlaintext& d) { d.id.wipe(); }), "id");
  EXPECT_EQ(refused([](TolvaneVaultPlaintext& d) { d.created_at.wipe(); }), "createdAt");
  EXPECT_EQ(refused([](TolvaneVaultPlaintext& d) { d.updated_at.wipe(); }), "updatedAt");
  EXPECT_EQ(refused([](TolvaneVaultPlaintext& d) {
              d.items.clear();
              d.folders.clear();
              d.settings = JsonObject{};
            }),
            "");
  // Identifiers: items among items, folders among folders, passkeys across items.
  EXPECT_EQ(refused([](TolvaneVaultPlaintext& d) { d.items.push_back(d.items[1].clone()); }), "items.id");
  EXPECT_EQ(refused([](TolvaneVaultPlaintext& d) { d.items[1].as_object()->set("id", JsonValue("f1")); }), "");
  EXPECT_EQ(refused([](TolvaneVaultPlaintext& d) { d.folders.push_back(d.folders[0].clone()); }), "folders.id");
  EXPECT_EQ(refused([](TolvaneVaultPlaintext& d) {
              JsonValue copy = d.items[0].clone();
              // A new item id, so that the passkey id is the only one repeated.
              copy.as_object()->set("id", JsonValue("login-2"));
              d.items.push_back(std::move(copy));  // same passkey in two items
            }),
            "items.passkeys.id");
  EXPECT_EQ(refused([](TolvaneVaultPlaintext& d) { d.folders[0].as_object()->set("parentId", JsonValue("")); }),
            "folders.parentId");
  EXPECT_EQ(refused([](TolvaneVaultPlaintext& d) { d.settings = nullptr; }), "settings");
  EXPECT_EQ(refused([](TolvaneVaultPlaintext& d) { d.settings = json(R"({"recovery":[]})"); }), "settings.recovery");
  // A value that is no object has no member to name, so the rule is items alone.
  EXPECT_EQ(refused([](TolvaneVaultPlaintext& d) { d.items.push_back(json("1")); }), "items");
}

TEST(DocumentRules, ItemCountLimit) {
  TolvaneVaultPlaintext d = testing::document_with(json_array());
  const JsonValue item = json(R"({"id":"","name":"n","createdAt":"t","updatedAt":"t"})");
  d.items.reserve(kMaxItems + 1);
  for (std::size_t i = 0; i < kMaxItems; ++i) {
    d.items.push_back(item.clone());
    d.items.back().as_object()->set("id", JsonValue(std::to_string(i)));
  }
  EXPECT_EQ(refused_rule(d), "");
  // The new id is unique, so the count is the only thing wrong: kMaxItems items pass and one more
  // is refused.
  d.items.push_back(item.clone());
  d.items.back().as_object()->set("id", JsonValue("extra"));
  EXPECT_EQ(refused_rule(d), "items");
}

TEST(DocumentRules, TextLengthInUtf16Units) {
  const std::string astral = "\xF0\x9F\x94\x91";  // U+1F511, two units
  std::string astral_524288;
  // 524288 times two units is 1048576, the limit, although the text takes 2097152 bytes. Counting
  // bytes would refuse it, and counting code points would let twice as much through.
  for (int i = 0; i < 524288; ++i) astral_524288 += astral;
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {std::string(1'048'576, 'a'), true},
      {std::string(1'048'577, 'a'), false},
      {astral_524288, true},
      {astral_524288 + astral, false},
      {std::string(699'050, 'x') +
           [] {
             std::string s;
             // Two bytes but one unit each: 699050 + 349526 = 1048576 units, in 1398102 bytes.
             for (int i = 0; i < 349'526; ++i) s += "\xC3\xA9";
             return s;
           }(),
       true},
  };
  for (const Case& c : cases) {
    TolvaneVaultPlaintext d =
        testing::document_with(json_array(json(R"({"id":"i","name":"n","createdAt":"t","updatedAt":"t"})")));
    d.items[0].as_object()->set("notes", JsonValue(std::string_view(c.text)));
    EXPECT_EQ(refused_rule(d), c.valid ? "" : "items.notes") << c.text.size() << " bytes";
  }
}

// An item nested `levels` deep, its own object counted.
JsonValue item_of_depth(std::size_t levels) {
  JsonValue inner = JsonArray{};
  // The item and the innermost array already make two levels, so the loop starts at 2. For
  // `levels` 3 it wraps once, giving item, array, array.
  for (std::size_t i = 2; i < levels; ++i) inner = json_array(std::move(inner));
  JsonValue item = json(R"({"id":"deep","name":"n","createdAt":"t","updatedAt":"t"})");
  item.as_object()->set("extra", std::move(inner));
  return item;
}

// The item as its next change stores it: this version, without `history` and
// `passkeys`, appended to its history as a snapshot.
JsonValue next_version(const JsonValue& item) {
  JsonValue snapshot = item.clone();
  // Otherwise each snapshot would carry all earlier ones, and a snapshot that has a history is
  // refused.
  snapshot.as_object()->erase("history");
  snapshot.as_object()->erase("passkeys");
  JsonValue next = item.clone();
  JsonValue* history = next.as_object()->find("history");
  if (!history) history = &next.as_object()->set("history", JsonArray{});
  JsonValue entry = json(R"({"capturedAt":"t","reason":"updated"})");
  // The size before the push numbers the entries h0, h1 and so on, which keeps their ids unique
  // within the history.
  entry.as_object()->set("id", JsonValue(std::string_view("h" + std::to_string(history->as_array()->size()))));
  entry.as_object()->set("item", std::move(snapshot));
  history->as_array()->push_back(std::move(entry));
  return next;
}

// Whether a stored record body holding `item` reads back.
bool stored_item_reads(const JsonValue& item) {
  RecordPayloadV3 body;
  body.schema_version = 3;
  body.entity_type = SecureString(std::string_view("item"));
  body.entity_id = SecureString(std::string_view("deep"));
  body.data = item.clone();
  // Writing the body out and parsing it again puts the item under the reader's own nesting limit,
  // with the body object as one level above it.
  return parse_record_payload(to_json_text(record_payload_to_value(body)).view()).ok();
}

TEST(DocumentRules, NestingBoundKeepsEveryStoredItemReadable) {
  // A history entry that carries a member of another name nested `levels`
  // deep, the entry's object counted.
  auto entry_nesting = [](std::size_t levels) {
    // The item itself is shallow, so the entry alone decides the outcome. The entry is the third
    // level, below the item and its history array, so kMaxItemDepth - 2 levels just fill the
    // limit.
    JsonValue item = next_version(item_of_depth(3));
    JsonValue& entry = (*item.as_object()->find("history")->as_array())[0];
    JsonValue inner = JsonArray{};
    for (std::size_t i = 2; i < levels; ++i) inner = json_array(std::move(inner));
    entry.as_object()->set("note", std::move(inner));
    return item;
  };
  struct Case {
    const char* name;
    JsonValue item;
    const char* refused;  // "" when accepted
  };
  // An item of 126 levels fills a record body's 127; a snapshot sits 4
  // levels below the body, so what it keeps may take 123.
  const Case cases[] = {
      {"123 levels without history", item_of_depth(kMaxSnapshotDepth), ""},
      {"124 levels without history", item_of_depth(kMaxSnapshotDepth + 1), "items.extra"},
      {"history holding a 123-level snapshot", next_version(item_of_depth(kMaxSnapshotDepth)), ""},
      {"history holding a 124-level snapshot", next_version(item_of_depth(kMaxSnapshotDepth + 1)), "items.extra"},
      {"history entry nesting to 126 levels", entry_nesting(kMaxItemDepth - 2), ""},
      {"history entry nesting to 127 levels", entry_nesting(kMaxItemDepth - 1), "items.history"},
  };
  for (const Case& c : cases) {
    const bool accepted = *c.refused == '\0';
    EXPECT_EQ(refused_rule(testing::document_with(json_array(c.item.clone()))), c.refused) << c.name;
    // Accepted items are readable as stored and after two more changes;
    // each refused one would be unreadable now or after the next change.
    const JsonValue next = next_version(c.item);
    // An item of 124 levels still reads when first stored, as 1 + 124 is 125, but its snapshot
    // would reach 4 + 124 = 128, past the 127 a body may have. That is why later versions are
    // tried too.
    EXPECT_EQ(stored_item_reads(c.item) && stored_item_reads(next) && stored_item_reads(next_version(next)), accepted)
        << c.name;
  }
}

}  // namespace
}  // namespace tolvane::core
