#include "security/security_report.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string_view>
#include <utility>

namespace tolvane::security {

namespace {

unsigned char fold_ascii(unsigned char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Bytewise order of the two names with A-Z folded to a-z; a prefix comes first.
int compare_folded(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = fold_ascii(static_cast<unsigned char>(a[i]));
    const unsigned char y = fold_ascii(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) noexcept {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                     : a * b;
}

std::string_view health_status(std::uint64_t score) noexcept {
  if (score >= 90) return "excellent";
  if (score >= 70) return "good";
  if (score >= 40) return "fair";
  return "needs-attention";
}

std::uint64_t count_of(const FindingCounts& counts, FindingKind kind) noexcept {
  return counts[static_cast<std::size_t>(kind)];
}

std::uint64_t sum_of(const FindingCounts& counts, std::initializer_list<FindingKind> kinds) noexcept {
  std::uint64_t sum = 0;
  for (const FindingKind kind : kinds) sum = saturating_add(sum, count_of(counts, kind));
  return sum;
}

JsonValue metrics_of(const FindingCounts& counts) {
  std::array<std::uint64_t, 3> by_severity{};
  JsonObject::Members issue_counts;
  for (const FindingKind kind : kAllFindingKinds) {
    auto& total = by_severity[static_cast<std::size_t>(finding_severity(kind))];
    total = saturating_add(total, count_of(counts, kind));
    issue_counts.emplace_back(SecureString(finding_kind_name(kind)), count_of(counts, kind));
  }
  const std::uint64_t critical = by_severity[0];
  const std::uint64_t warning = by_severity[1];
  const std::uint64_t info = by_severity[2];
  const std::uint64_t penalty =
      saturating_add(saturating_add(saturating_multiply(7, critical), saturating_multiply(3, warning)),
                     std::min<std::uint64_t>(info, 20));
  const std::uint64_t score = penalty > 100 ? 0 : 100 - penalty;

  using K = FindingKind;
  JsonObject::Members metrics;
  const auto put = [&metrics](std::string_view name, JsonValue value) {
    metrics.emplace_back(SecureString(name), std::move(value));
  };
  put("cleanupCount",
      sum_of(counts, {K::InsecureUrl, K::Expired, K::ExpiringSoon, K::ExactDuplicate, K::FragmentedAccount, K::Stale}));
  put("compromisedCount", sum_of(counts, {K::CompromisedPassword, K::CompromisedDomain}));
  put("criticalCount", critical);
  put("hardeningCount", sum_of(counts, {K::MissingTotp, K::PasskeyAvailable}));
  put("healthScore", score);
  put("hygieneCount", count_of(counts, K::InsecureUrl));
  put("infoCount", info);
  put("issueCounts", JsonObject::from_members(std::move(issue_counts)));
  put("oldCount", count_of(counts, K::Stale));
  put("reusedCount", count_of(counts, K::Reused));
  put("status", health_status(score));
  put("totalIssues", saturating_add(saturating_add(critical, warning), info));
  put("warningCount", warning);
  put("weakCount", count_of(counts, K::Weak));
  return JsonObject::from_members(std::move(metrics));
}

}  // namespace

JsonValue build_security_report(SecurityItemRecords records, const SecureString* generated_at) {
  FindingCounts counts{};
  std::vector<SecurityIssue> issues;
  issues.reserve(records.size());
  for (SecurityItemRecord& record : records) add_security_issue(std::move(record), issues, counts);
  return security_report_of(std::move(issues), counts, generated_at);
}

void add_security_issue(SecurityItemRecord&& record, std::vector<SecurityIssue>& issues, FindingCounts& counts) {
  for (const FindingKind kind : record.types) ++counts[static_cast<std::size_t>(kind)];
  const FindingSeverity worst = worst_finding_severity(record);
  issues.push_back({finding_record_to_json(std::move(record)), worst});
}

JsonValue security_report_of(std::vector<SecurityIssue> issues, const FindingCounts& counts,
                             const SecureString* generated_at) {
  // Sort positions, not issues, and equal ones keep their order (positions
  // break the tie). The names and ids are views into the issues' objects,
  // whose members stay where they are when an object moves.
  // The first 16 bytes of the folded name, big-endian and padded with zeros,
  // order names as compare_folded() does wherever they differ there; only
  // equal ones read the names, which lie scattered across the issues.
  struct Key {
    FindingSeverity worst;
    std::array<std::uint64_t, 2> name_start;
    std::string_view name;
    std::string_view id;
  };
  const auto folded_start = [](std::string_view name) {
    std::array<std::uint64_t, 2> start{};
    for (std::size_t i = 0; i < 16 && i < name.size(); ++i) {
      start[i / 8] |= std::uint64_t{fold_ascii(static_cast<unsigned char>(name[i]))} << (8 * (7 - i % 8));
    }
    return start;
  };
  const auto text_member = [](const JsonValue& record, std::string_view name) {
    const JsonValue* member = record.find(name);
    const SecureString* text = member != nullptr ? member->as_string() : nullptr;
    return text != nullptr ? text->view() : std::string_view();
  };
  // The name bytes held in the keys are vault content: zeroing storage.
  std::vector<Key, SecureAllocator<Key>> keys(issues.size());
  for (std::size_t i = 0; i < issues.size(); ++i) {
    const std::string_view name = text_member(issues[i].record, "itemName");
    keys[i] = {issues[i].worst, folded_start(name), name, text_member(issues[i].record, "itemId")};
  }
  std::vector<std::size_t> order(issues.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (keys[a].worst != keys[b].worst) return keys[a].worst < keys[b].worst;
    if (keys[a].name_start != keys[b].name_start) return keys[a].name_start < keys[b].name_start;
    const int names = compare_folded(keys[a].name, keys[b].name);
    if (names != 0) return names < 0;
    const int ids = keys[a].id.compare(keys[b].id);
    return ids != 0 ? ids < 0 : a < b;
  });

  JsonArray sorted;
  sorted.reserve(issues.size());
  for (const std::size_t at : order) sorted.push_back(std::move(issues[at].record));

  JsonObject::Members report;
  report.emplace_back(SecureString("analysis"), "local");
  report.emplace_back(SecureString("generatedAt"),
                      generated_at != nullptr ? JsonValue(generated_at->view()) : JsonValue(nullptr));
  report.emplace_back(SecureString("includesSecrets"), false);
  report.emplace_back(SecureString("issues"), std::move(sorted));
  report.emplace_back(SecureString("metrics"), metrics_of(counts));
  return JsonObject::from_members(std::move(report));
}

}  // namespace tolvane::security
