/*
 * Checks which differences between two vault items change their fingerprint and which do not. A
 * table of item pairs covers the rules from outside, by comparing two fingerprints for equality; a
 * second test pins the exact bytes by hashing a canonical text written out by hand. The last two
 * tests exercise helpers that pick usable TOTP entries and sort text lists, both of which hand
 * back references into the item they were given, so the item has to outlive the result.
 */
#include "security/fingerprint.hpp"

#include <gtest/gtest.h>

#include "security_test_support.hpp"
#include "support/crypto/hash.hpp"

namespace tolvane::security {
namespace {

using testing::json;

// Two items as JSON texts and whether they count as duplicates of each other; `why` names the rule
// and is printed when the pair fails.
struct Pair {
  const char* why;
  const char* a;
  const char* b;
  bool duplicate;
};

// Pairs of items that must, or must not, have the same fingerprint.
const Pair kPairs[] = {
    {"ids, times, favourite, folder, histories and passkeys are left out",
     R"({"id":"a","createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"x","lastUsedAt":"y","favorite":true,
         "folderId":"f1","passwordHistory":[{"password":"old"}],"history":[1],"passkeys":[{}],"password":"p"})",
     R"({"id":"b","password":"p","deletedAt":null,"purgeAfter":"z"})", true},
    {"name trimmed and ASCII-folded", R"({"name":"  Mail Box\u2003"})", R"({"name":"mail box"})", true},
    {"non-ASCII case is kept", R"({"name":"Ärzte"})", R"({"name":"ärzte"})", false},
    {"password case matters", R"({"password":"Secret"})", R"({"password":"secret"})", false},
    {"password spaces matter", R"({"password":"secret "})", R"({"password":"secret"})", false},
    {"absent, empty and blank usernames", R"({"username":" \t"})", R"({})", true},
    {"a username of another type is absent", R"({"username":7})", R"({"username":""})", true},
    {"absent type is login", R"({"type":"login"})", R"({})", true},
    {"type is not folded", R"({"type":"Login"})", R"({})", false},
    {"url order carries no meaning",
     R"({"urls":[{"url":"https://a.example","matchMode":"exact-host"},{"url":"https://b.example"}]})",
     R"({"urls":[{"url":"https://b.example"},{"url":"https://a.example","matchMode":"exact-host"}]})", true},
    {"url case and surrounding spaces", R"({"urls":[{"url":" HTTPS://A.Example/Path "}]})",
     R"({"urls":[{"url":"https://a.example/path"}]})", true},
    {"matchMode differs", R"({"urls":[{"url":"https://a.example","matchMode":"exact-host"}]})",
     R"({"urls":[{"url":"https://a.example","matchMode":"base-domain"}]})", false},
    {"legacy url with matchSubdomains", R"({"url":"https://a.example","matchSubdomains":true})",
     R"({"urls":[{"url":"https://a.example","matchMode":"host-and-subdomains","advancedMatchType":"",
        "advancedPattern":""}]})",
     true},
    {"legacy url without matchSubdomains is exact-host", R"({"url":"https://a.example","matchSubdomains":"yes"})",
     R"({"urls":[{"url":"https://a.example","matchMode":"exact-host"}]})", true},
    {"an entry without matchMode is not the legacy url", R"({"url":"https://a.example"})",
     R"({"urls":[{"url":"https://a.example"}]})", false},
    {"blank urls entries fall back to the legacy url", R"({"urls":[{"url":"  "},{"url":7}],"url":"https://a.example"})",
     R"({"url":"https://a.example"})", true},
    {"a legacy url is ignored when urls yields one",
     R"({"urls":[{"url":"https://b.example"}],"url":"https://a.example"})", R"({"urls":[{"url":"https://b.example"}]})",
     true},
    {"an extra copy of an element", R"({"tags":["a","b","a"]})", R"({"tags":["b","a"]})", false},
    {"tag order, non-text tags ignored", R"({"tags":["b",1,"a"]})", R"({"tags":["a","b"]})", true},
    {"relatedItemIds are sorted", R"({"relatedItemIds":["2","1"]})", R"({"relatedItemIds":["1","2"]})", true},
    {"totp ids are left out, order carries no meaning",
     R"({"totps":[{"id":"1","secret":"AAAA"},{"id":"2","secret":"BBBB","digits":8}]})",
     R"({"totps":[{"id":"9","secret":"BBBB","digits":8},{"secret":"AAAA","algorithm":"SHA1","period":30}]})", true},
    {"totp secret case", R"({"totps":[{"secret":"AAAA"}]})", R"({"totps":[{"secret":"aaaa"}]})", false},
    {"totp secret grouping spaces", R"({"totps":[{"secret":"AAAA BBBB"}]})", R"({"totps":[{"secret":"AAAABBBB"}]})",
     false},
    {"a blank totp secret is ignored", R"({"totps":[{"secret":" "}]})", R"({})", true},
    {"the legacy totp counts when totps has none", R"({"totps":[{"secret":""}],"totp":{"secret":"AAAA"}})",
     R"({"totps":[{"secret":"AAAA"}]})", true},
    {"a fractional digits count takes the default", R"({"totps":[{"secret":"A","digits":6.5}]})",
     R"({"totps":[{"secret":"A"}]})", true},
    {"attachments: ids and contents left out, order free",
     R"({"attachments":[{"id":"1","name":"a.txt","mimeType":"text/plain","size":3,"data":"x"},{"name":"b"}]})",
     R"({"attachments":[{"name":"b","size":0},{"id":"2","name":"a.txt","mimeType":"text/plain","size":3}]})", true},
    {"attachment size differs", R"({"attachments":[{"name":"a","size":3}]})",
     R"({"attachments":[{"name":"a","size":4}]})", false},
    {"a non-object attachment is a record of defaults", R"({"attachments":[5]})",
     R"({"attachments":[{"name":"","mimeType":"","size":0}]})", true},
    {"a non-object attachment is not no attachment", R"({"attachments":[5]})", R"({"attachments":[]})", false},
    {"custom field order", R"({"customFields":[{"label":"a","value":"1"},{"label":"b","value":"2"}]})",
     R"({"customFields":[{"label":"b","value":"2"},{"label":"a","value":"1"}]})", true},
    {"custom field value case", R"({"customFields":[{"label":"a","value":"X"}]})",
     R"({"customFields":[{"label":"a","value":"x"}]})", false},
    {"sections are compared whole", R"({"paymentCard":{"number":"4111","brand":"v"}})",
     R"({"paymentCard":{"brand":"v","number":"4111"}})", true},
    {"a section member differs", R"({"wifi":{"ssid":"a"}})", R"({"wifi":{"ssid":"b"}})", false},
    {"an absent section is null", R"({"sshKey":null})", R"({})", true},
    {"notes are not normalised", R"({"notes":"A"})", R"({"notes":"a"})", false},
    {"expiresAt differs", R"({"expiresAt":"2025-01-01T00:00:00Z"})", R"({})", false},
};

// The table holds pairs of both kinds, so neither a fingerprint that ignores too much nor one that
// is too strict can pass. When a member is added to the fingerprint, a pair that differs in that
// member alone belongs here. Wrong types take the default instead of failing: a matchSubdomains of
// "yes" is not true, so that address reads as exact-host.
TEST(Fingerprint, PairsOfItems) {
  for (const Pair& pair : kPairs) {
    const auto a = canonical_item_fingerprint(json(pair.a));
    const auto b = canonical_item_fingerprint(json(pair.b));
    EXPECT_EQ(a == b, pair.duplicate) << pair.why;
  }
}

// The digest is that of the documented canonical text: compact, members in
// key order, lists ordered by the digest of each element's text.
TEST(Fingerprint, DigestOfTheCanonicalText) {
  // Members that an item lacks are still written: null for sections, an empty list or an empty
  // text for the others, and "login" for the type. Adding, renaming or reordering a member changes
  // this text and with it the fingerprint of each item, the empty one included.
  const std::string defaults =
      R"({"apiCredential":null,"attachments":[],"customFields":[],"data":null,"expiresAt":"","identity":null,)"
      R"("name":"","notes":"","password":"","paymentCard":null,"relatedItemIds":[],"reminderAt":"",)"
      R"("softwareLicense":null,"sshKey":null,"tags":[],"totps":[],"type":"login","urls":[],"username":"","wifi":null})";
  const auto expected = crypto::sha256(as_bytes(defaults));
  EXPECT_EQ(canonical_item_fingerprint(json("{}")), expected);
  // Something that is not an object is fingerprinted as an item with no members rather than
  // refused, so it equals the empty item.
  EXPECT_EQ(canonical_item_fingerprint(json("[1,2]")), expected) << "an item that is not an object";
  EXPECT_EQ(canonical_item_fingerprint(json(R"("text")")), expected);

  // The expected form of one address: the two advanced members are present though the input below
  // omits them, and the members stand in alphabetical order. The modes "m" and "n" show that the
  // value is passed through without being checked against known modes.
  const std::string e1 = R"({"advancedMatchType":"","advancedPattern":"","matchMode":"m","url":"https://x"})";
  const std::string e2 = R"({"advancedMatchType":"","advancedPattern":"","matchMode":"n","url":"https://y"})";
  // Elements are ordered by their digests, which cannot be told from the texts by eye, so the test
  // works out which comes first. Ordering by the text itself would put e1 first regardless and
  // could give another result.
  const bool e1_first = crypto::sha256(as_bytes(e1)) < crypto::sha256(as_bytes(e2));
  std::string with_urls = defaults;
  // The 9 is the length of the empty member being replaced: six characters for the quoted name,
  // one for the colon and two for the brackets.
  with_urls.replace(with_urls.find(R"("urls":[])"), 9,
                    std::string(R"("urls":[)") + (e1_first ? e1 + "," + e2 : e2 + "," + e1) + "]");
  std::string with_name = with_urls;
  // Also 9 characters. The search includes the opening quote of the name, so it cannot stop inside
  // "username", which ends in the same letters. The replacement expects a lower-case hex escape
  // for the control character.
  with_name.replace(with_name.find(R"("name":"")"), 9, R"("name":"a\"b\u001f")");
  // The input differs from the canonical text in several ways at once: addresses in the other
  // order, members swapped, upper-case letters, and a name with a leading space and a trailing
  // newline. The space and the newline are trimmed, but U+001F next to the newline is kept: it
  // does not count as white space here.
  EXPECT_EQ(
      canonical_item_fingerprint(json(
          R"({"name":" A\"B\u001F\n","urls":[{"url":"HTTPS://Y","matchMode":"n"},{"url":"https://x","matchMode":"m"}]})")),
      crypto::sha256(as_bytes(with_name)));
}

TEST(Fingerprint, UsableTotpConfigs) {
  // A secret consisting of a no-break space is blank, and the number 7 is not an entry. Two usable
  // entries remain, so the legacy `totp` is not consulted.
  const JsonValue item = json(R"({"totps":[{"secret":"A","id":1},{"secret":"\u00a0"},7,{"secret":"B"}],
                                  "totp":{"secret":"C"}})");
  const auto configs = item_totp_configs(item);
  // Fatal, because the lines below index the list.
  ASSERT_EQ(configs.size(), 2u);
  // Pointers are compared, not contents: an equal copy of the entry would fail.
  EXPECT_EQ(configs[0], &(*item.find("totps")->as_array())[0]) << "references to the item's own values";
  // Index 3 in the item but 1 in the result, since the two entries between were dropped and the
  // order was kept.
  EXPECT_EQ(configs[1], &(*item.find("totps")->as_array())[3]);
  // A `totps` that is not a list counts as having no entries, so the legacy member is used.
  EXPECT_EQ(item_totp_configs(json(R"({"totps":"x","totp":{"secret":"C"}})")).size(), 1u);
  EXPECT_TRUE(item_totp_configs(json(R"({"totp":"AAAA"})")).empty()) << "the legacy member must be an object";
  EXPECT_TRUE(item_totp_configs(json(R"({"totp":{"secret":" "}})")).empty());
}

TEST(Fingerprint, SortedStringMember) {
  // A mix of upper case, lower case, a non-ASCII letter, a duplicate and a null, to show the
  // ordering and the filtering together.
  const JsonValue item = json(R"({"tags":["b","\u00e9","A","a",null,"b"],"other":"a"})");
  // The order is by bytes, without folding or locale: "A" is 0x41, "a" is 0x61, and the accented
  // letter starts with 0xC3 in UTF-8, so it comes last. The second "b" stays, which is what lets
  // an extra copy of a tag change the fingerprint, and the null is left out.
  EXPECT_EQ(sorted_string_member(item, "tags"), (std::vector<std::string_view>{"A", "a", "b", "b", "\xc3\xa9"}));
  // A single text is not taken as a list of one; like a missing member, it gives an empty list.
  EXPECT_TRUE(sorted_string_member(item, "other").empty());
  EXPECT_TRUE(sorted_string_member(item, "missing").empty());
}

}  // namespace
}  // namespace tolvane::security
