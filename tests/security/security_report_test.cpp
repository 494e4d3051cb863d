/*
 * Builds item records by hand, passes them to build_security_report or finding_record_to_json, and
 * checks the JSON that comes out. No vault or analysis is involved, so scoring, counting, ordering
 * and writing are tested on chosen findings alone. Counts are read straight from the report's
 * metrics, while tests that look into single issues first write the report as text and parse it
 * again. The helpers at the top give every finding the same detail and action, leaving the kind as
 * what varies.
 */
#include "security/security_report.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "security_test_support.hpp"

namespace tolvane::security {
namespace {

using testing::text_of;

// Findings go in through add_finding in the order given. Passing no kinds yields a record without
// findings, to which a test can add its own details and actions.
SecurityItemRecord record(std::string_view id, std::string_view name, std::initializer_list<FindingKind> kinds) {
  SecurityItemRecord r;
  r.item_id = SecureString(id);
  r.item_name = SecureString(name);
  r.item_type = SecureString("login");
  for (const FindingKind kind : kinds) add_finding(r, kind, "d", FindingAction::ReviewAccount);
  return r;
}

std::string written(const SecurityItemRecord& r) {
  SecureString out;
  finding_record_to_json(r, out);
  return std::string(out.view());
}

// Ids are the positions "0", "1" and so on, and all names are equal, so this suits tests of counts
// rather than of order.
JsonValue report_of(std::initializer_list<std::initializer_list<FindingKind>> items) {
  SecurityItemRecords records;
  int n = 0;
  for (const auto& kinds : items) records.push_back(record(std::to_string(n++), "item", kinds));
  return build_security_report(records, nullptr);
}

// The lookups are not checked for null, so the report must have metrics with both a healthScore
// and a status.
std::pair<std::uint64_t, std::string> score_of(const JsonValue& report) {
  const JsonValue* metrics = report.find("metrics");
  return {*metrics->find("healthScore")->as_unsigned(), std::string(metrics->find("status")->as_string()->view())};
}

TEST(SecurityReport, EmptyVault) {
  const SecureString generated("2026-12-12T10:41:10.256Z");
  // An empty vault still lists all thirteen kinds with a zero count, so a reader need not handle
  // absent keys. It scores 100.
  EXPECT_EQ(text_of(build_security_report({}, &generated)),
            R"({"analysis":"local","generatedAt":"2026-12-12T10:41:10.256Z","includesSecrets":false,"issues":[],)"
            R"("metrics":{"cleanupCount":0,"compromisedCount":0,"criticalCount":0,"hardeningCount":0,)"
            R"("healthScore":100,"hygieneCount":0,"infoCount":0,"issueCounts":{"compromised-domain":0,)"
            R"("compromised-password":0,"exact-duplicate":0,"expired":0,"expiring-soon":0,"fragmented-account":0,)"
            R"("insecure-url":0,"missing-totp":0,"passkey-available":0,"password-history-reuse":0,"reused":0,)"
            R"("stale":0,"weak":0},"oldCount":0,"reusedCount":0,"status":"excellent","totalIssues":0,)"
            R"("warningCount":0,"weakCount":0}})");
  // Without a generation time the member stays in the report as JSON null instead of being
  // dropped.
  EXPECT_TRUE(build_security_report({}, nullptr).find("generatedAt")->is_null());
}

TEST(SecurityReport, ScoreAndBand) {
  using K = FindingKind;
  struct Row {
    int critical, warning, info;  // findings, one item each
    std::uint64_t score;
    const char* status;
  };
  // The rows fit 100 minus 7 per critical, 3 per warning and 1 per info finding, with the info
  // part capped at 20 and the total never below 0. For {8, 1, 1} that is 100 - 56 - 3 - 1 = 40.
  // The bands start at 90 for excellent, 70 for good and 40 for fair, and several rows sit just on
  // either side of an edge.
  const Row rows[] = {
      {0, 0, 0, 100, "excellent"},
      {1, 1, 0, 90, "excellent"},
      {1, 1, 1, 89, "good"},
      {2, 0, 0, 86, "good"},
      {3, 3, 0, 70, "good"},
      {3, 3, 1, 69, "fair"},
      {8, 0, 0, 44, "fair"},
      {8, 1, 1, 40, "fair"},
      {8, 1, 2, 39, "needs-attention"},
      {9, 0, 0, 37, "needs-attention"},
      {15, 0, 0, 0, "needs-attention"},
      {0, 0, 20, 80, "good"},
      {0, 0, 30, 80, "good"},
      {0, 34, 0, 0, "needs-attention"},
      {0, 33, 0, 1, "needs-attention"},
  };
  for (const Row& row : rows) {
    SecurityItemRecords records;
    // Weak stands for a critical finding, Expired for a warning and Stale for an info one. If the
    // severity of one of these kinds changes, the table above no longer holds.
    for (int i = 0; i < row.critical; ++i) records.push_back(record("c", "n", {K::Weak}));
    for (int i = 0; i < row.warning; ++i) records.push_back(record("w", "n", {K::Expired}));
    for (int i = 0; i < row.info; ++i) records.push_back(record("i", "n", {K::Stale}));
    const auto [score, status] = score_of(build_security_report(records, nullptr));
    EXPECT_EQ(score, row.score) << row.critical << "/" << row.warning << "/" << row.info;
    EXPECT_EQ(status, row.status) << row.score;
  }
}

TEST(SecurityReport, CountsFindingsNotItems) {
  using K = FindingKind;
  // Three items carry five findings. The severity counts add up to 2 + 2 + 1 = 5, the number of
  // findings, so an item with two findings is counted twice.
  const JsonValue report = report_of({{K::Weak, K::Reused}, {K::InsecureUrl, K::Stale}, {K::ExactDuplicate}});
  const JsonValue& metrics = *report.find("metrics");
  const auto count = [&](std::string_view name) { return *metrics.find(name)->as_unsigned(); };
  EXPECT_EQ(count("criticalCount"), 2u);
  EXPECT_EQ(count("warningCount"), 2u);
  EXPECT_EQ(count("infoCount"), 1u);
  EXPECT_EQ(count("totalIssues"), 5u);
  EXPECT_EQ(count("cleanupCount"), 3u);
  EXPECT_EQ(count("hygieneCount"), 1u);
  EXPECT_EQ(count("oldCount"), 1u);
  EXPECT_EQ(count("weakCount"), 1u);
  EXPECT_EQ(count("reusedCount"), 1u);
  EXPECT_EQ(*metrics.find("issueCounts")->find("stale")->as_unsigned(), 1u);
}

TEST(SecurityReport, WorstFirstThenFoldedNameThenId) {
  using K = FindingKind;
  SecurityItemRecords records;
  records.push_back(record("1", "warn", {K::Expired}));
  records.push_back(record("2", "beta", {K::Stale}));
  records.push_back(record("3", "Alpha", {K::Stale}));
  // This item is listed first although one of its findings is only Stale, because its worst
  // finding sets its place.
  records.push_back(record("5", "zed", {K::Stale, K::Weak}));
  records.push_back(record("4", "Alpha", {K::Stale}));
  // PasskeyAvailable ranks level with Stale, so this item is placed among the stale ones by name
  // and then by id.
  records.push_back(record("0", "alpha", {K::PasskeyAvailable}));
  records.push_back(record("9", "Alph", {K::Stale}));
  records.push_back(record("3", "alpha", {K::Stale}));
  std::string order;
  const JsonValue report = testing::reread(build_security_report(records, nullptr));
  for (const JsonValue& issue : *report.find("issues")->as_array()) {
    order += std::string(issue.find("itemName")->as_string()->view()) + "/" +
             std::string(issue.find("itemId")->as_string()->view()) + " ";
  }
  // Equal records keep their order (the stable sort): Alpha/3 before alpha/3.
  EXPECT_EQ(order, "zed/5 warn/1 Alph/9 alpha/0 Alpha/3 alpha/3 Alpha/4 beta/2 ");
}

// Names that agree beyond their first 16 bytes, or differ only by a zero
// byte or by ending early, still order by the whole folded name.
TEST(SecurityReport, LongAndZeroPaddedNamesOrderByTheWholeName) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes: as plain C strings, "ab\0" would end at the zero and equal
  // "ab".
  const std::string names[] = {"Shared sixteen bytes, then B"s,
                               "shared sixteen bytes, then a"s,
                               "Shared sixteen bytes"s,
                               "ab\0"s,
                               "ab"s,
                               "AB\0\x01"s,
                               "\xC3\xA9"s,
                               "\xC3\x89"s};
  SecurityItemRecords records;
  for (std::size_t i = 0; i < std::size(names); ++i)
    records.push_back(record(std::to_string(i), names[i], {FindingKind::Stale}));
  std::string order;
  const JsonValue report = testing::reread(build_security_report(records, nullptr));
  for (const JsonValue& issue : *report.find("issues")->as_array()) {
    order += std::string(issue.find("itemId")->as_string()->view()) + " ";
  }
  // A name that ends early comes first, so "ab" (4) precedes "ab\0" (3), which precedes "AB\0\x01"
  // (5). Folding reaches ASCII letters only: the last two names are the small and the capital
  // accented e, and 7 comes before 6 by byte value. Had they folded alike, the id would have put 6
  // first.
  EXPECT_EQ(order, "4 3 5 2 1 0 7 6 ");
}

// Enough issues to fill many blocks of written text, one of them longer than
// a block: each comes out whole and in its place.
TEST(SecurityReport, IssuesAcrossManyBlocks) {
  // The letter m sorts before the n that starts every other name, so the longest issue must come
  // out first.
  const std::string long_name(100'000, 'm');
  SecurityItemRecords records;
  for (int i = 0; i < 3000; ++i) {
    char name[8];
    // Item i is named after 2999 - i, so the records arrive in reverse of the expected order.
    // Padding to four digits makes text order agree with number order: "n0010" follows "n0009".
    std::snprintf(name, sizeof name, "n%04d", 2999 - i);
    records.push_back(record(std::to_string(i), i == 1500 ? long_name : std::string(name), {FindingKind::Stale}));
  }
  const JsonValue report = testing::reread(build_security_report(records, nullptr));
  ASSERT_NE(report.find("issues"), nullptr) << "the report's text does not read back";
  const JsonArray& issues = *report.find("issues")->as_array();
  ASSERT_EQ(issues.size(), 3000u);
  EXPECT_EQ(issues[0].find("itemId")->as_string()->view(), "1500");
  EXPECT_EQ(issues[0].find("itemName")->as_string()->view(), long_name);
  // Index 0 is the long name, so the short ones start at 1. Number n came from item 2999 - n: item
  // 1500 would have been n1499, which is why that number is skipped without moving the index.
  std::size_t at = 1;
  for (int n = 0; n < 3000; ++n) {
    if (n == 1499) continue;  // the name the long one took
    char name[8];
    std::snprintf(name, sizeof name, "n%04d", n);
    ASSERT_EQ(issues[at].find("itemName")->as_string()->view(), name) << at;
    ASSERT_EQ(issues[at].find("itemId")->as_string()->view(), std::to_string(2999 - n)) << at;
    ++at;
  }
}

TEST(FindingRecord, Members) {
  // Weak is added twice, and the three lists treat that differently. The types keep both entries
  // in the order added, the details keep one text per kind with the later "weak two" replacing the
  // first, and the actions name change-password once although three findings ask for it.
  SecurityItemRecord r = record("id", "Name", {});
  add_finding(r, FindingKind::Weak, "weak one", FindingAction::ChangePassword);
  add_finding(r, FindingKind::CompromisedDomain, "domain", FindingAction::ReviewService);
  add_finding(r, FindingKind::Reused, "reused", FindingAction::ChangePassword);
  add_finding(r, FindingKind::Weak, "weak two", FindingAction::ChangePassword);
  EXPECT_EQ(written(r), R"({"actions":["change-password","review-service"],)"
                        R"("details":{"compromised-domain":"domain","reused":"reused","weak":"weak two"},)"
                        R"("itemId":"id","itemName":"Name","itemType":"login","lastUpdated":"",)"
                        R"("types":["weak","compromised-domain","reused","weak"]})");

  // Folder, tags and url are written only when set, as the record above shows by lacking them. An
  // empty itemName or lastUpdated is still written as an empty string.
  SecurityItemRecord full = record("id", "", {FindingKind::Stale});
  full.tags.emplace_back("t");
  full.url = SecureString("https://a");
  full.folder = SecureString("F");
  full.last_updated = SecureString("2024");
  EXPECT_EQ(written(full),
            R"({"actions":["review-account"],"details":{"stale":"d"},"folder":"F","itemId":"id","itemName":"",)"
            R"("itemType":"login","lastUpdated":"2024","tags":["t"],"types":["stale"],"url":"https://a"})");
}

}  // namespace
}  // namespace tolvane::security
