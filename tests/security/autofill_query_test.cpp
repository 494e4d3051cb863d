// The candidate query: which items qualify, what a candidate says, the caps.

#include "security/autofill_query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "security/autofill_test_support.hpp"
#include "support/api_errors.hpp"

namespace tolvane::security {
namespace {

using test::domain;
using test::json;
using test::to_text;

// Unwraps the answer so that a test can go straight to its members. A refused query records a
// failure without stopping the test and yields a default JsonValue, so this helper suits queries
// expected to succeed. The default settings are an empty object, which excludes no host.
JsonValue query(const JsonValue& items, std::vector<ServiceIdentifier> identifiers, AutofillPurpose purpose,
                bool allow_unmatched, const JsonValue& settings = JsonValue(JsonObject())) {
  auto result = autofill_query(*items.as_array(), settings, identifiers, purpose, allow_unmatched);
  EXPECT_TRUE(result.ok());
  // The move hands the answer over instead of copying it; `result` is not read again afterwards.
  return result.ok() ? std::move(result).value() : JsonValue();
}

// The item ids of the candidates, joined by spaces.
std::string candidate_ids(const JsonValue& answer) {
  // The ids keep the order of the answer, so one text comparison checks both which items were
  // chosen and how they are ordered. No candidates gives the empty text.
  std::string ids;
  for (const JsonValue& c : *answer.find("candidates")->as_array()) {
    // The separator goes before the second and later ids: "pw", then "pw typeless". The id is
    // copied into a std::string because a string_view cannot be appended to one with `+`.
    ids += (ids.empty() ? "" : " ") + std::string(c.find("itemId")->as_string()->view());
  }
  return ids;
}

// One list of items is put through each purpose, so the same item can be seen qualifying for one
// and dropped for another.
TEST(AutofillQuery, WhichItemsQualifyForEachPurpose) {
  // A password of one space counts as a password, while a blank TOTP secret does not count as a
  // secret: "totp" qualifies through its legacy `totp` member, and "blank-totp" has nothing usable
  // in either place. A `type` that is not text reads as a login, and a null `deletedAt` is not the
  // trash. Items with an empty or non-text id, or an empty name, are passed over without an error,
  // as is an element that is not an object.
  const JsonValue items = json(R"([
    {"id":"pw","name":"n","password":" "},
    {"id":"empty-pw","name":"n","password":"","username":"u"},
    {"id":"totp","name":"n","totps":[{"secret":" "}],"totp":{"secret":"JBSWY3DP"}},
    {"id":"blank-totp","name":"n","totps":[{"secret":"\t"}],"totp":{"secret":" "}},
    {"id":"field","name":"n","customFields":[{"type":"autofill","autofillName":"pin","value":"1"}]},
    {"id":"field-blank","name":"n","customFields":[{"type":"autofill","autofillName":" ","value":"1"},
                                                    {"type":"Autofill","autofillName":"pin","value":"1"}]},
    {"id":"note","name":"n","type":"note","password":"p"},
    {"id":"typeless","name":"n","type":3,"password":"p"},
    {"id":"kept","name":"n","deletedAt":null,"password":"p"},
    {"id":"trashed","name":"n","deletedAt":"2024-01-01T00:00:00.000Z","password":"p"},
    {"id":"","name":"n","password":"p"},
    {"id":"no-name","name":"","password":"p"},
    {"id":7,"name":"n","password":"p"},
    "not an object"
  ])");
  EXPECT_EQ(candidate_ids(query(items, {}, AutofillPurpose::Password, true)), "pw typeless kept");
  EXPECT_EQ(candidate_ids(query(items, {}, AutofillPurpose::OneTimeCode, true)), "totp");
  // "empty-pw" joins here with a username and no usable password. "field-blank" stays out: one of
  // its fields has a blank autofillName, and the other has the type "Autofill", whose capital
  // letter does not match.
  EXPECT_EQ(candidate_ids(query(items, {}, AutofillPurpose::Any, true)), "pw empty-pw totp field typeless kept");
  // With no identifiers nothing can match, so refusing unmatched items leaves an empty list, which
  // is still a successful answer.
  EXPECT_EQ(candidate_ids(query(items, {}, AutofillPurpose::Any, false)), "");
}

// The answer is compared as a whole text, so a renamed, missing or additional member fails the
// test, and so does a null that turns into an empty text.
TEST(AutofillQuery, CandidateMembers) {
  // The empty username of "a" and the numeric one of "c" must both come out as null. "c" keeps its
  // address in the legacy `url` member instead of `urls`.
  const JsonValue items = json(R"([
    {"id":"a","name":"Bank","username":"","password":"p","urls":[{"url":"https://bank.example"}]},
    {"id":"b","name":"Shop","username":"ann","password":"p","totp":{"secret":"JBSWY3DP"},
     "urls":[{"url":"https://shop.example"}]},
    {"id":"c","name":"Other","username":5,"password":"p","url":"https://other.example"}
  ])");
  std::vector<ServiceIdentifier> ids;
  // No item matches the app. "c" matches none of the three identifiers, is let in by
  // allow_unmatched, and names this first one with its spaces trimmed.
  ids.push_back(test::app(" com.example.app "));
  // The host is that of "b", whose saved address is https. The match is still "exact", but the
  // candidate is listed with canFill false and "downgrade-blocked" instead of being left out.
  ids.push_back(test::url("http://shop.example/cart"));
  ids.push_back(domain("bank.example"));
  EXPECT_EQ(to_text(query(items, std::move(ids), AutofillPurpose::Any, true)),
            R"({"candidates":[)"
            R"({"canFill":true,"hasPassword":true,"hasTotp":false,"itemId":"a","matchType":"exact",)"
            R"("matchedIdentifier":"bank.example","name":"Bank","serviceIdentifiers":[)"
            R"({"identifier":"https://bank.example/","kind":"url"},{"identifier":"bank.example","kind":"domain"}],)"
            R"("transport":"secure","username":null},)"
            R"({"canFill":false,"hasPassword":true,"hasTotp":true,"itemId":"b","matchType":"exact",)"
            R"("matchedIdentifier":"http://shop.example/cart","name":"Shop","serviceIdentifiers":[)"
            R"({"identifier":"https://shop.example/","kind":"url"},{"identifier":"shop.example","kind":"domain"}],)"
            R"("transport":"downgrade-blocked","username":"ann"},)"
            R"({"canFill":true,"hasPassword":true,"hasTotp":false,"itemId":"c","matchType":"user-selected",)"
            R"("matchedIdentifier":"com.example.app","name":"Other","serviceIdentifiers":[)"
            R"({"identifier":"https://other.example/","kind":"url"},{"identifier":"other.example","kind":"domain"}],)"
            R"("transport":"unknown","username":null}],"requiresExplicitSelection":true})");
}

// Each saved address contributes its origin and then its host, and an entry already in the list is
// not repeated.
TEST(AutofillQuery, ServiceIdentifiersOfACandidate) {
  struct Case {
    const char* urls;
    const char* want;
  };
  // In the second case port 8443 gives an origin and the host, the default port adds an origin
  // while its host is already listed, and the ftp address adds nothing: three entries from three
  // addresses.
  const Case cases[] = {
      // One origin once; credentials, path, query and fragment dropped; no scheme reads as https.
      {R"([{"url":"https://u:p@example.com/a?b#c"},{"url":"example.com/x"}])",
       R"([{"identifier":"https://example.com/","kind":"url"},{"identifier":"example.com","kind":"domain"}])"},
      // Two ports: two origins, one host.
      {R"([{"url":"https://example.com:8443"},{"url":"https://example.com"},{"url":"ftp://example.com"}])",
       R"([{"identifier":"https://example.com:8443/","kind":"url"},)"
       R"({"identifier":"example.com","kind":"domain"},{"identifier":"https://example.com/","kind":"url"}])"},
  };
  for (const auto& c : cases) {
    const JsonValue items = json(std::string(R"([{"id":"i","name":"n","password":"p","urls":)") + c.urls + "}]");
    // No identifiers are needed: allow_unmatched brings the item in, and its service identifiers
    // come from its own addresses.
    const JsonValue answer = query(items, {}, AutofillPurpose::Password, true);
    EXPECT_EQ(to_text(*answer.find("candidates")->as_array()->front().find("serviceIdentifiers")), c.want) << c.urls;
  }
}

TEST(AutofillQuery, CapsAtTheirEdges) {
  // 25 hosts give 50 objects; the list keeps the first 20.
  std::string urls;
  // Hosts h0 to h24 give an origin and a domain each, so twenty entries cover h0 to h9 and the
  // last one is the domain "h9.example".
  for (int i = 0; i < 25; ++i)
    urls += (i ? "," : "") + std::string(R"({"url":"https://h)") + std::to_string(i) + R"(.example"})";
  const JsonValue many = json(std::string(R"([{"id":"i","name":"n","password":"p","urls":[)") + urls + "]}]");
  const JsonValue one = query(many, {}, AutofillPurpose::Password, true);
  // A reference into `one`, which must therefore stay alive until the checks below are done.
  const JsonValue& list = *one.find("candidates")->as_array()->front().find("serviceIdentifiers");
  ASSERT_EQ(list.as_array()->size(), 20u);
  EXPECT_EQ(list.as_array()->back().find("identifier")->as_string()->view(), "h9.example");

  // 501 qualifying items: exactly the first 500.
  std::string text = "[";
  // Ids run from i0 to i500, so a cap of 500 that keeps the input order ends at i499.
  for (int i = 0; i < 501; ++i)
    text += (i ? "," : "") + std::string(R"({"id":"i)") + std::to_string(i) + R"(","name":"n","password":"p"})";
  const JsonValue items = json(text + "]");
  const JsonValue answer = query(items, {}, AutofillPurpose::Password, true);
  const JsonArray& candidates = *answer.find("candidates")->as_array();
  ASSERT_EQ(candidates.size(), 500u);
  EXPECT_EQ(candidates.back().find("itemId")->as_string()->view(), "i499");
}

TEST(AutofillQuery, IdentifierErrorsComeFirst) {
  std::vector<ServiceIdentifier> ids;
  // Copies of one valid domain: the count is taken before duplicates could be merged, and nothing
  // but the count is wrong with them.
  for (int i = 0; i < 21; ++i) ids.push_back(domain("example.com"));
  // Called directly because the query helper would report the expected refusal as a failure. With
  // no items, an empty answer would be the natural result if the identifiers were not checked.
  const auto result = autofill_query({}, JsonValue(), ids, AutofillPurpose::Any, false);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), api_errors::autofill_too_many_identifiers);
}

}  // namespace
}  // namespace tolvane::security
