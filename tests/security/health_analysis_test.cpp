/*
 * Runs the security analysis on small vaults written as JSON text and checks which findings each
 * item gets, in what order and with what detail text. Most tests go through analyse(), which
 * builds the document, fixes the time and uses a small hand-made data set; findings_of() then
 * sorts the report by item id for the assertions. Tables of single items go through expect_rows(),
 * while findings that depend on other items, such as reuse and fragmented accounts, are tested
 * with several items in one document. The embedded data set is used by one test of look-ups.
 */
#include "security/health_analysis.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "security/url_names.hpp"
#include "security_test_support.hpp"
#include "support/api_errors.hpp"

namespace tolvane::security {
namespace {

using testing::document;
using testing::json;

// 2026-01-01T00:00:00Z
constexpr std::int64_t kNow = 1767225600000;
constexpr std::int64_t kDay = 86'400'000;

const SecurityIntelligence& fixture() {
  static const auto data = SecurityIntelligence::parse(R"({
    "generatedAt": "2025-06-01T00:00:00.000Z",
    "breachedDomains": {
      "1.5": {"latestBreachDate": "2024-01-01", "latestBreachName": "TwoLabels", "breachCount": 1},
      "breached.example": {"latestBreachDate": "2020-01-01", "latestBreachName": "Old", "breachCount": 3},
      "later.example": {"latestBreachDate": "2021-05-05", "latestBreachName": "Later", "breachCount": 1},
      "same.example": {"latestBreachDate": "2020-01-01", "latestBreachName": "Same", "breachCount": 1},
      "xn--bcher-kva.example": {"latestBreachDate": "2019-02-02", "latestBreachName": "Buecher", "breachCount": 1}
    },
    "totpDomains": ["totp.example"],
    "passkeyDomains": ["passkey.example"]})");
  return *data.value();
}

// The findings of each reported item: id -> kinds in order, with details.
struct Findings {
  std::map<std::string, std::vector<std::string>> types;
  std::map<std::string, std::map<std::string, std::string>> details;
  JsonValue report;
};

// Kinds keep the order of the report, because the tests compare them as ordered lists. An item the
// report leaves out gets no entry, so the size of types is the number of items with at least one
// finding.
Findings findings_of(const JsonValue& written) {
  Findings out;
  out.report = testing::reread(written);
  for (const JsonValue& issue : *out.report.find("issues")->as_array()) {
    const std::string id(issue.find("itemId")->as_string()->view());
    for (const JsonValue& kind : *issue.find("types")->as_array()) out.types[id].emplace_back(kind.as_string()->view());
    for (const auto& [kind, detail] : *issue.find("details")->as_object()) {
      out.details[id][std::string(kind.view())] = std::string(detail.as_string()->view());
    }
  }
  return out;
}

Findings analyse(std::string_view items, SecurityAnalyzeOptions options = {}, std::string_view folders = "[]",
                 const SecurityIntelligence& data = fixture()) {
  // A test's own time is kept, as ExtremeTimes needs; otherwise kNow is filled in. With the
  // constant UtcDateTime below, this keeps the day counts in the expected texts the same on
  // whatever day the tests run.
  if (!options.now_unix_ms) options.now_unix_ms = kNow;
  return findings_of(analyze_security_with(document(items, folders), options, UtcDateTime{0}, data));
}

using Kinds = std::vector<std::string>;

// An id without findings gives an empty list, so comparing with Kinds{} asserts that nothing was
// reported. The details map has no such fallback: details.at(id) throws for an item that was not
// reported.
Kinds kinds_of(const Findings& f, const std::string& id) {
  const auto at = f.types.find(id);
  return at == f.types.end() ? Kinds{} : at->second;
}

// One check at a time: each row is an item (with a password strong enough
// to stay quiet unless the row says otherwise) and the findings it must get.
struct FindingRow {
  // Must carry the id "x", the only one expect_rows looks up. Under another id, a row that expects
  // no findings would pass whatever the analysis did.
  const char* item;
  Kinds expected;
};

// Each row becomes a document with a single item, so rows that share a password or an address
// cannot give each other reuse, duplicate or fragment findings.
void expect_rows(const std::vector<FindingRow>& rows, SecurityAnalyzeOptions options = {}) {
  for (const FindingRow& row : rows) {
    const std::string items = std::string("[") + row.item + "]";
    const Findings f = analyse(items, options);
    EXPECT_EQ(kinds_of(f, "x"), row.expected) << row.item;
  }
}

// The rows pin the accepted ranges: 1 to 36500 days for stale, 0 to 3650 days for expiring, and at
// most 10000 compromised entries. Each refused row is one step outside a single limit, and unset
// values are accepted.
TEST(HealthAnalysis, OptionsAreCheckedFirst) {
  struct OptionRow {
    std::optional<std::uint32_t> stale, expiring;
    std::size_t compromised;
    bool valid;
  };
  const OptionRow rows[] = {{0, {}, 0, false},       {36'501, {}, 0, false}, {{}, 3'651, 0, false},
                            {{}, {}, 10'001, false}, {1, 0, 0, true},        {36'500, 3'650, 10'000, true},
                            {{}, {}, 0, true}};
  for (const OptionRow& row : rows) {
    std::vector<std::pair<SecureString, std::uint64_t>> compromised;
    // The ids are just "0", "1", "2" and so on and match no item, since the document is empty.
    // Only the number of entries matters here.
    for (std::size_t i = 0; i < row.compromised; ++i) compromised.emplace_back(SecureString(std::to_string(i)), 1);
    SecurityAnalyzeOptions options{compromised, kNow, row.stale, row.expiring};
    const auto result = analyze_security(document("[]"), options, UtcDateTime{0});
    EXPECT_EQ(result.ok(), row.valid) << row.stale.value_or(0) << " " << row.expiring.value_or(0) << " "
                                      << row.compromised;
    if (!result.ok()) {
      EXPECT_EQ(result.error(), api_errors::invalid_security_options);
    }
  }
}

// The finding follows the count given for an item's id: 0 gives none, 1 gives the singular "time",
// larger counts the plural. Items c and d have no password in the document and are still reported,
// so neither type nor password is consulted. The entry for "nobody" matches no item.
TEST(HealthAnalysis, CompromisedPassword) {
  std::vector<std::pair<SecureString, std::uint64_t>> counts;
  counts.emplace_back(SecureString("a"), 0);
  counts.emplace_back(SecureString("b"), 1);
  counts.emplace_back(SecureString("c"), 2);
  counts.emplace_back(SecureString("nobody"), 5);
  // The largest unsigned 64-bit count must be printed in full; passing it through a signed or
  // floating-point number would change the digits.
  counts.emplace_back(SecureString("d"), 18446744073709551615u);
  const Findings f = analyse(
      R"([{"id":"a","password":"Correct-Horse-9"},{"id":"b","password":"Correct-Horse-8"},
      {"id":"c","type":"note"},{"id":"d","type":"card"}])",
      {counts, {}, {}, {}});
  EXPECT_EQ(kinds_of(f, "a"), Kinds{});
  EXPECT_EQ(f.details.at("b").at("compromised-password"), "Pwned Passwords found this password 1 time.");
  EXPECT_EQ(f.details.at("c").at("compromised-password"), "Pwned Passwords found this password 2 times.");
  EXPECT_EQ(f.details.at("d").at("compromised-password"),
            "Pwned Passwords found this password 18446744073709551615 times.");
}

// A login's password is weak below 12 UTF-16 units, or when all its characters fall in one class.
// The classes seen here are lower case, upper case, digits and other, and two of them are enough
// at 12 units.
TEST(HealthAnalysis, WeakPasswords) {
  // The key emoji is a surrogate pair and so counts as two units: five of them plus "a" make 11
  // units and are weak, while five plus "ab" make 12 units in two classes and pass. Counting code
  // points would give 6 and 7 and flag both.
  expect_rows({
      {R"({"id":"x","password":"aB3$aB3$aB3"})", {"weak"}},   // 11 units, four classes
      {R"({"id":"x","password":"abcdefghijkl"})", {"weak"}},  // 12 lower-case letters
      {R"({"id":"x","password":"abcdefghijk1"})", {}},        // two classes
      {R"({"id":"x","password":"ABCDEFGHIJK\u00e9"})", {}},   // upper-case and other
      {R"({"id":"x","password":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"})",
       {"weak"}},  // one class: other
      {R"({"id":"x","password":"\ud83d\udd11\ud83d\udd11\ud83d\udd11\ud83d\udd11\ud83d\udd11\ud83d\udd11"})",
       {"weak"}},  // 12 units, one class
      {R"({"id":"x","password":"\ud83d\udd11\ud83d\udd11\ud83d\udd11\ud83d\udd11\ud83d\udd11a"})",
       {"weak"}},  // 11 units
      {R"({"id":"x","password":"\ud83d\udd11\ud83d\udd11\ud83d\udd11\ud83d\udd11\ud83d\udd11ab"})", {}},
      {R"({"id":"x","type":"note","password":"a"})", {}},   // not a login
      {R"({"id":"x","type":"Login","password":"a"})", {}},  // "Login" is not a login
      {R"({"id":"x","type":7,"password":"a"})", {"weak"}},  // no type text: a login
      {R"({"id":"x","password":""})", {}},                  // no password
      {R"({"id":"x","password":123})", {}},
  });
}

// Reuse compares the current passwords of logins, while history reuse compares a login's current
// password with old ones, including its own as in item h. History entries that are not objects or
// hold an empty password are skipped.
TEST(HealthAnalysis, ReuseAndHistory) {
  // Items e and f share a password, yet neither is reported: a deletedAt member puts an item in
  // the trash even when its value is null. The two items without an id share a password too, but
  // have no id to be reported under.
  const Findings f = analyse(R"([
      {"id":"a","password":"Shared-Secret-1"},
      {"id":"b","password":"Shared-Secret-1","username":"other"},
      {"id":"c","type":"note","password":"Note-Secret-1"},
      {"id":"d","password":"Note-Secret-1"},
      {"id":"e","password":"Trash-Secret-1"},
      {"id":"f","password":"Trash-Secret-1","deletedAt":null},
      {"password":"Orphan-Secret-1","passwordHistory":[{"password":"Own-History-1"}]},
      {"password":"Orphan-Secret-1"},
      {"id":"g","password":"Own-History-1"},
      {"id":"h","password":"Loop-History-1","passwordHistory":[{"password":"Loop-History-1"},7,{"password":""}]},
      {"id":"i","password":"Gone-History-1"},
      {"id":"j","deletedAt":"2025-01-01T00:00:00Z","passwordHistory":[{"password":"Gone-History-1"}]}
  ])");
  EXPECT_EQ(kinds_of(f, "a"), Kinds{"reused"});
  EXPECT_EQ(kinds_of(f, "b"), Kinds{"reused"});
  EXPECT_EQ(kinds_of(f, "c"), Kinds{}) << "a note and a login sharing a password are not reused";
  EXPECT_EQ(kinds_of(f, "d"), Kinds{});
  EXPECT_EQ(kinds_of(f, "e"), Kinds{}) << "a trashed item is in no working set";
  EXPECT_EQ(kinds_of(f, "g"), Kinds{"password-history-reuse"}) << "an item without an id still gives its history";
  EXPECT_EQ(kinds_of(f, "h"), Kinds{"password-history-reuse"});
  EXPECT_EQ(kinds_of(f, "i"), Kinds{}) << "a trashed item's history does not count";
  // The four are a, b, g and h. The total also covers f and j, which have no expectation of their
  // own.
  EXPECT_EQ(f.types.size(), 4u) << "items without an id are not reported";
}

TEST(HealthAnalysis, InsecureUrls) {
  // In the last row the urls list takes precedence over the single url member, so the http address
  // there is not looked at.
  expect_rows({
      {R"({"id":"x","password":"Correct-Horse-9","url":"  HTTP://plain.example"})", {"insecure-url"}},
      {R"({"id":"x","password":"Correct-Horse-9","url":"https://safe.example"})", {}},
      {R"({"id":"x","password":"Correct-Horse-9","url":"http://"})", {"insecure-url"}},
      {R"({"id":"x","password":"Correct-Horse-9","url":"http:/"})", {}},
      {R"({"id":"x","password":"Correct-Horse-9","urls":[{"url":"http://a.example"},{"url":"http://b.example"}]})",
       {"insecure-url"}},
      {R"({"id":"x","type":"note","url":"http://a.example"})", {}},
      {R"({"id":"x","password":"Correct-Horse-9","urls":[{"url":"https://a.example"}],"url":"http://b.example"})", {}},
  });
}

// A breach listing applies to a note as well as a login, but missing-totp and passkey-available
// are given to logins alone. A one-time-password secret counts in either the totps list or the
// single totp member, unless it is blank.
TEST(HealthAnalysis, DataSetFacts) {
  // Hosts are lower-cased and turned into their ASCII form before the look-up, so BREACHED.Example
  // matches and the u-umlaut host finds xn--bcher-kva.example. A trailing dot is not removed, so
  // "breached.example." finds nothing, and an address with an unclosed bracket gives no finding.
  expect_rows({
      {R"({"id":"x","password":"Correct-Horse-9","url":"https://login.breached.example/x"})", {"compromised-domain"}},
      {R"({"id":"x","type":"note","url":"breached.example"})", {"compromised-domain"}},
      {R"({"id":"x","password":"Correct-Horse-9","url":"https://totp.example"})", {"missing-totp"}},
      {R"({"id":"x","password":"Correct-Horse-9","url":"https://a.totp.example","totps":[{"secret":"AAAA"}]})", {}},
      {R"({"id":"x","password":"Correct-Horse-9","url":"https://totp.example","totps":[{"secret":" "}]})",
       {"missing-totp"}},
      {R"({"id":"x","password":"Correct-Horse-9","url":"totp.example","totp":{"secret":"AAAA"}})", {}},
      {R"({"id":"x","password":"Correct-Horse-9","url":"https://passkey.example","passkeys":[{}]})",
       {"passkey-available"}},
      {R"({"id":"x","type":"note","url":"https://totp.example"})", {}},
      {R"({"id":"x","type":"note","url":"https://passkey.example"})", {}},
      {R"({"id":"x","password":"Correct-Horse-9","url":"https://breached.example."})", {}},
      {R"({"id":"x","password":"Correct-Horse-9","url":"https://BREACHED.Example"})", {"compromised-domain"}},
      {R"({"id":"x","password":"Correct-Horse-9","url":"ftp://[::1"})", {}},
      {R"({"id":"x","password":"Correct-Horse-9","url":"https://b\u00fccher.example/"})", {"compromised-domain"}},
      // A listed name above the host, for a login with a username and for a later address.
      {R"({"id":"x","password":"Correct-Horse-9","username":"ann","url":"https://login.breached.example"})",
       {"compromised-domain"}},
      {R"({"id":"x","password":"Correct-Horse-9","username":"ann","urls":[{"url":"https://a.example"},
                                                                          {"url":"https://www.totp.example"}]})",
       {"missing-totp"}},
      {R"({"id":"x","type":"note","urls":[{"url":"https://a.example"},{"url":"https://x.later.example"}]})",
       {"compromised-domain"}},
  });
}

// Look-ups on real entries of the embedded data set.
TEST(HealthAnalysis, EmbeddedDataSetLookUps) {
  struct LookUp {
    const char* url;
    Kinds expected;
    const char* breach;  // the name the breach is reported under
  };
  const LookUp rows[] = {
      {"https://www.adobe.com/login", {"compromised-domain", "passkey-available"}, "adobe.com"},
      {"HTTPS://WWW.ADOBE.COM", {"compromised-domain", "passkey-available"}, "adobe.com"},
      {"https://adobe.com.", {}, nullptr},
      {"shop.amartfurniture.com.au", {"compromised-domain"}, "amartfurniture.com.au"},
      {"https://login.my.gov.au", {"missing-totp", "passkey-available"}, nullptr},
      {"https://accounts.nintendo.com/", {"missing-totp", "passkey-available"}, nullptr},
      {"https://store.nintendo.com/", {}, nullptr},
      {"https://gov.uk", {"missing-totp", "passkey-available"}, nullptr},
      {"https://www.gov.uk", {}, nullptr},
      {"https://pythonanywhere.com", {"missing-totp"}, nullptr},
      {"https://me.pythonanywhere.com", {}, nullptr},
      {"https://cfire.mail.ru", {"compromised-domain", "passkey-available"}, "cfire.mail.ru"},
      {"https://x.cfire.mail.ru", {"compromised-domain", "passkey-available"}, "mail.ru"},
      {"https://192.168.0.1", {}, nullptr},
      {"https://[::1]:8080/", {}, nullptr},
  };
  for (const LookUp& row : rows) {
    // The item has a strong password and no username, so what is reported comes from the address
    // and the data set alone.
    const Findings f = analyse(std::string(R"([{"id":"x","password":"Correct-Horse-9","url":")") + row.url + "\"}]", {},
                               "[]", load_security_intelligence());
    EXPECT_EQ(kinds_of(f, "x"), row.expected) << row.url;
    // The detail text starts with the listed name, and rfind with position 0 tests for that prefix
    // only. The check for findings keeps at("x") from throwing after the expectation above has
    // failed.
    if (row.breach != nullptr && !kinds_of(f, "x").empty()) {
      EXPECT_EQ(f.details.at("x").at("compromised-domain").rfind(std::string(row.breach) + " appears", 0), 0u)
          << row.url;
    }
  }
}

// An item with several breached addresses gets a single finding, for the breach with the newest
// date. On equal dates the address that comes first in the item wins, which is why equal and
// equal2 hold the same two addresses in opposite order.
TEST(HealthAnalysis, HeldBreachIsTheLatest) {
  const Findings f = analyse(R"([
      {"id":"later","type":"note","urls":[{"url":"https://breached.example"},{"url":"https://later.example"}]},
      {"id":"equal","type":"note","urls":[{"url":"https://breached.example"},{"url":"https://same.example"}]},
      {"id":"equal2","type":"note","urls":[{"url":"https://same.example"},{"url":"https://breached.example"}]}
  ])");
  EXPECT_EQ(f.details.at("later").at("compromised-domain"),
            "later.example appears in the local breach catalog; latest listed "
            "breach: Later (2021-05-05; 1 catalog "
            "entries). This does not prove this account was affected.");
  EXPECT_EQ(f.details.at("equal").at("compromised-domain"),
            "breached.example appears in the local breach catalog; latest "
            "listed breach: Old (2020-01-01; 3 catalog "
            "entries). This does not prove this account was affected.");
  EXPECT_NE(f.details.at("equal2").at("compromised-domain").find("same.example appears"), std::string::npos);
}

// An IP address has no registrable domain: it is looked up under itself
// alone, so "1.5" (its last two numbers) never matches, and two LAN hosts
// sharing their last two numbers are not one account.
TEST(HealthAnalysis, IpAddressesStandForThemselves) {
  // All three passwords differ, so the items cannot be duplicates. Items b and c are grouped
  // although one uses http and the other https on port 8443: scheme and port are no part of the
  // account.
  const Findings f = analyse(R"([
      {"id":"a","password":"Router-Secret-1","username":"admin","url":"http://192.168.1.5/"},
      {"id":"b","password":"Router-Secret-2","username":"admin","url":"http://10.0.1.5/"},
      {"id":"c","password":"Router-Secret-3","username":"admin","url":"https://10.0.1.5:8443/"}
  ])");
  EXPECT_EQ(kinds_of(f, "a"), Kinds{"insecure-url"});
  EXPECT_EQ(kinds_of(f, "b"), (Kinds{"insecure-url", "fragmented-account"}));
  EXPECT_EQ(kinds_of(f, "c"), Kinds{"fragmented-account"}) << "the same address is the same account";
  // A null second name means there is no registrable domain to try after the host itself.
  const auto names = read_stored_address("http://192.168.1.5/");
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->host.view(), "192.168.1.5");
  EXPECT_EQ(names->second_lookup_name(), nullptr);
}

// Days are rounded up in both directions: one hour past reads as 1 day ago, a day and a
// millisecond as 2, and 36 hours ahead as 2 days. The exact moment of expiry still counts as
// expiring soon, not as expired.
TEST(HealthAnalysis, Expiry) {
  struct TimeRow {
    std::int64_t offset_ms;
    std::optional<std::uint32_t> soon;
    Kinds expected;
    const char* detail;
  };
  // Without an option the notice period is 30 days, with the last moment included: 30 days exactly
  // is reported, one hour more is not. A period of 0 reports the exact moment alone, so 1 ms ahead
  // is already too far.
  const TimeRow rows[] = {
      {-3'600'000, {}, {"expired"}, "Expired 1 day(s) ago."},
      {-kDay, {}, {"expired"}, "Expired 1 day(s) ago."},
      {-kDay - 1, {}, {"expired"}, "Expired 2 day(s) ago."},
      {36 * 3'600'000, {}, {"expiring-soon"}, "Expires in 2 day(s)."},
      {0, {}, {"expiring-soon"}, "Expires in 0 day(s)."},
      {30 * kDay, {}, {"expiring-soon"}, "Expires in 30 day(s)."},
      {30 * kDay + 3'600'000, {}, {}, nullptr},
      {0, 0, {"expiring-soon"}, "Expires in 0 day(s)."},
      {1, 0, {}, nullptr},
  };
  for (const TimeRow& row : rows) {
    const std::string stamp = format_rfc3339_millis(UtcDateTime{kNow + row.offset_ms});
    // A card has no weak-password check and this one carries no address, so expiry is the only
    // finding and begin() below is its detail.
    const Findings f = analyse(R"([{"id":"x","type":"card","expiresAt":")" + stamp + R"("}])", {{}, {}, {}, row.soon});
    EXPECT_EQ(kinds_of(f, "x"), row.expected) << stamp;
    if (row.detail) {
      EXPECT_EQ(f.details.at("x").begin()->second, row.detail) << stamp;
    }
  }
  // A month 13 and a plain number are not readable times. Such an expiresAt is treated as no
  // expiry date.
  expect_rows({{R"({"id":"x","expiresAt":"2025-13-01T00:00:00Z","password":"Correct-Horse-9"})", {}},
               {R"({"id":"x","expiresAt":12,"password":"Correct-Horse-9"})", {}}});
}

// Times at the ends of the range saturate instead of wrapping.
TEST(HealthAnalysis, ExtremeTimes) {
  // Year 0 lies before 1970, so its millisecond value is negative, and subtracting it from the
  // largest 64-bit time does not fit. A wrapped result would be negative and make the card look
  // far from expiry.
  SecurityAnalyzeOptions far_future{{}, std::numeric_limits<std::int64_t>::max(), {}, {}};
  Findings f = analyse(R"([{"id":"x","type":"card","expiresAt":"0000-01-01T00:00:00Z"}])", far_future);
  EXPECT_EQ(kinds_of(f, "x"), (Kinds{"expired"}));
  // The opposite end: the expiry minus the smallest time would wrap to a negative number and read
  // as expired, and the age of the update would wrap to a large positive one and read as stale.
  SecurityAnalyzeOptions far_past{{}, std::numeric_limits<std::int64_t>::min(), {}, {}};
  f = analyse(R"([{"id":"x","type":"card","expiresAt":"9999-12-31T23:59:59Z","updatedAt":"9999-01-01T00:00:00Z"}])",
              far_past);
  EXPECT_EQ(kinds_of(f, "x"), Kinds{}) << "far ahead, and a stamp in the future is never stale";
}

// By default an item is stale after more than 365 days, so exactly 365 is not enough. lastUsedAt
// takes precedence over updatedAt.
TEST(HealthAnalysis, Stale) {
  const std::string old = format_rfc3339_millis(UtcDateTime{kNow - 366 * kDay});
  const std::string recent = format_rfc3339_millis(UtcDateTime{kNow - 364 * kDay});
  const std::string exact = format_rfc3339_millis(UtcDateTime{kNow - 365 * kDay});
  // Builds a note, which gets no password findings, so the time stamps alone decide the result.
  const auto row = [](const std::string& members) { return R"({"id":"x","type":"note",)" + members + "}"; };
  const std::string rows_text[] = {
      row(R"("updatedAt":")" + old + R"(")"),
      row(R"("updatedAt":")" + recent + R"(")"),
      row(R"("updatedAt":")" + exact + R"(")"),
      row(R"("lastUsedAt":")" + recent + R"(","updatedAt":")" + old + R"(")"),
      row(R"("lastUsedAt":"yesterday","updatedAt":")" + old + R"(")"),
      row(R"("lastUsedAt":null,"updatedAt":")" + old + R"(")"),
  };
  // Matched to the rows by position. An unreadable lastUsedAt such as "yesterday" does not fall
  // back to the old updatedAt and gives no finding, whereas a null one counts as absent and does
  // fall back.
  const Kinds expected[] = {{"stale"}, {}, {}, {}, {}, {"stale"}};
  for (std::size_t i = 0; i < std::size(rows_text); ++i) {
    const Findings f = analyse("[" + rows_text[i] + "]");
    EXPECT_EQ(kinds_of(f, "x"), expected[i]) << rows_text[i];
  }
  // The stamp that is 364 days old passes the default limit but not one of 363. The text names the
  // limit, not the actual age.
  const Findings f = analyse("[" + rows_text[1] + "]", {{}, {}, 363, {}});
  EXPECT_EQ(f.details.at("x").at("stale"), "No recorded use or update for more than 363 days.");
}

// An exact duplicate shares password, username and address; createdAt is ignored. A fragmented
// account is several logins with one username on one registrable domain but different passwords.
// Usernames are trimmed and compared without regard to case, so "Ann" equals " ann ".
TEST(HealthAnalysis, DuplicatesAndFragments) {
  // Since co.uk is a public suffix, login.shop.co.uk reduces to shop.co.uk and joins f1 to f2. A
  // blank username, as in b1, names no account, so it is not grouped with b2.
  const Findings f = analyse(R"([
      {"id":"d1","password":"Correct-Horse-9","username":"Ann","url":"https://a.example.co.uk/x"},
      {"id":"d2","password":"Correct-Horse-9","username":" ann ","url":"https://a.example.co.uk/x","createdAt":"z"},
      {"id":"f1","password":"Correct-Horse-1","username":"Ann ","urls":[{"url":"https://login.shop.co.uk"},
                                                                        {"url":"https://other.example"}]},
      {"id":"f2","password":"Correct-Horse-2","username":"ANN","url":"shop.co.uk"},
      {"id":"f3","password":"Correct-Horse-3","username":"ann","urls":[{"url":"https://other.example"},
                                                                       {"url":"https://shop.co.uk"}]},
      {"id":"b1","password":"Correct-Horse-4","username":" ","url":"https://blank.example"},
      {"id":"b2","password":"Correct-Horse-5","url":"https://blank.example"},
      {"id":"n1","password":"Correct-Horse-6","username":"ann"},
      {"id":"n2","password":"Correct-Horse-7","username":"ann"},
      {"id":"s1","type":"note","username":"ann","url":"https://shop.co.uk"}
  ])");
  EXPECT_EQ(kinds_of(f, "d1"), (Kinds{"reused", "exact-duplicate"})) << "a duplicate is not also a fragment";
  EXPECT_EQ(kinds_of(f, "d2"), (Kinds{"reused", "exact-duplicate"}));
  EXPECT_EQ(kinds_of(f, "f1"), Kinds{"fragmented-account"});
  EXPECT_EQ(kinds_of(f, "f2"), Kinds{"fragmented-account"});
  EXPECT_EQ(kinds_of(f, "f3"), Kinds{}) << "only the first address counts";
  EXPECT_EQ(kinds_of(f, "b1"), Kinds{});
  EXPECT_EQ(kinds_of(f, "b2"), Kinds{});
  EXPECT_EQ(kinds_of(f, "n1"), Kinds{}) << "no address, no base domain";
  EXPECT_EQ(kinds_of(f, "s1"), Kinds{}) << "only logins are fragments";
}

// Checks the whole text of a reported issue, so adding, renaming or dropping a member of the
// report shows up here.
TEST(HealthAnalysis, RecordMembers) {
  const Findings f = analyse(
      R"([
      {"id":"x","name":"Mail","type":"login","password":"short","tags":["b",1,"a"],"updatedAt":"u",
       "folderId":"f","urls":[{"url":" "},{"url":" https://mail.example "}]},
      {"id":"y","type":"","password":"short","folderId":"missing","expiresAt":"2020-01-01T00:00:00Z"},
      {"id":"z","name":7,"type":"note","folderId":"g","url":"https://breached.example","deletedAt":null}
  ])",
      {}, R"([{"id":"f","name":"First"},{"id":"f","name":"Work"},{"id":"g"},{"name":"n"}])");
  const JsonArray& issues = *f.report.find("issues")->as_array();
  // Item z would have a breached address, but its deletedAt member, though null, takes it out of
  // the report.
  ASSERT_EQ(issues.size(), 2u);
  // Tags are sorted and the number among them is dropped, the first address that is not blank is
  // kept with its spaces, and of two folders with the same id the later name wins. updatedAt is
  // copied as it stands, even though "u" is no time.
  EXPECT_EQ(testing::text_of(issues[0]),
            R"({"actions":["change-password"],"details":{"weak":"Use a unique password or passphrase with at least )"
            R"(12 characters."},"folder":"Work","itemId":"x","itemName":"Mail","itemType":"login","lastUpdated":"u",)"
            R"("tags":["a","b"],"types":["weak"],"url":" https://mail.example "})");
  // The folder, tags and url members are left out when there is nothing to show, while a missing
  // name or update time becomes an empty text. From 2020 to 2026 there are 6 * 365 days plus 2
  // leap days, which gives 2192.
  EXPECT_EQ(testing::text_of(issues[1]),
            R"({"actions":["renew-credential"],"details":{"expired":"Expired 2192 day(s) ago."},"itemId":"y",)"
            R"("itemName":"","itemType":"","lastUpdated":"","types":["expired"]})")
      << "an empty type text is kept, and a type other than login is not weak";
}

}  // namespace
}  // namespace tolvane::security
