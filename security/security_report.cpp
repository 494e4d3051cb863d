/*
 * Turns finding records into the sorted, scored report. Each add() counts the record's findings,
 * serialises it into a block and keeps a small sort entry; security_report_of() then orders
 * positions, joins the written texts into one JSON array and derives the metrics from the counts.
 * The record texts are therefore never parsed or rebuilt, and add() must have run for every record
 * before the gathered issues are handed over.
 */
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
    // Unsigned bytes place 0x80 and above after ASCII, which keeps this order in step with the
    // packed name_start words.
    const unsigned char x = fold_ascii(static_cast<unsigned char>(a[i]));
    const unsigned char y = fold_ascii(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The size of the blocks the written records are gathered in; a longer
// record has a block of its own.
constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  // The test subtracts from the maximum because the sum itself would already have wrapped.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) noexcept {
  // A zero b is ruled out first, as it would otherwise divide by zero.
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

// Each kind adds to its severity's total and to its own entry in issueCounts, so the totals by
// severity cover every kind that finding_kinds_by_name() yields. Sums saturate instead of
// wrapping, so a huge count cannot turn into a good score.
JsonValue metrics_of(const FindingCounts& counts) {
  std::array<std::uint64_t, 3> by_severity{};
  JsonObject::Members issue_counts;
  issue_counts.reserve(kFindingKindCount);
  for (const FindingKind kind : finding_kinds_by_name()) {
    auto& total = by_severity[static_cast<std::size_t>(finding_severity(kind))];
    total = saturating_add(total, count_of(counts, kind));
    issue_counts.emplace_back(SecureString(finding_kind_name(kind)), count_of(counts, kind));
  }
  // These indexes rely on the numeric order of FindingSeverity: critical, warning, info.
  const std::uint64_t critical = by_severity[0];
  const std::uint64_t warning = by_severity[1];
  const std::uint64_t info = by_severity[2];
  // With 2 critical, 5 warning and 30 info findings the penalty is 14 + 15 + 20 = 49, giving a
  // score of 51, "fair". Info findings alone can cost at most 20 points, so they never push the
  // score below 80.
  const std::uint64_t penalty =
      saturating_add(saturating_add(saturating_multiply(7, critical), saturating_multiply(3, warning)),
                     std::min<std::uint64_t>(info, 20));
  // The values are unsigned, so a penalty above 100 has to be caught before the subtraction wraps.
  const std::uint64_t score = penalty > 100 ? 0 : 100 - penalty;

  using K = FindingKind;
  JsonObject::Members metrics;
  metrics.reserve(14);
  const auto put = [&metrics](std::string_view name, JsonValue value) {
    metrics.emplace_back(SecureString(name), std::move(value));
  };
  // The groups overlap: InsecureUrl also makes up hygieneCount and Stale also makes up oldCount,
  // so the grouped counts do not add up to totalIssues.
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

JsonValue build_security_report(const SecurityItemRecords& records, const SecureString* generated_at) {
  SecurityIssues issues;
  // The views point into `records`, which outlives the report built below.
  for (const SecurityItemRecord& record : records) issues.add(record, record.item_name.view(), record.item_id.view());
  return security_report_of(std::move(issues), generated_at);
}

void SecurityIssues::add(const SecurityItemRecord& record, std::string_view name, std::string_view id) {
  for (const FindingKind kind : record.types) ++counts_[static_cast<std::size_t>(kind)];
  std::array<std::uint64_t, 2> name_start{};
  for (std::size_t i = 0; i < 16 && i < name.size(); ++i) {
    // Earlier bytes go to higher bits, so comparing the words as integers compares the bytes in
    // order: "Ab" puts 0x61 at bit 56 and 0x62 at bit 48 of the first word.
    name_start[i / 8] |= std::uint64_t{fold_ascii(static_cast<unsigned char>(name[i]))} << (8 * (7 - i % 8));
  }
  record_.clear();
  finding_record_to_json(record, record_);
  // A record is appended only where the reserved capacity can hold it, so a filled block is not
  // reallocated. A record of 70,000 bytes exceeds 65,536 and gets a block reserved at its own
  // size.
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < record_.size()) {
    blocks_.emplace_back().reserve(std::max(kBlockBytes, record_.size()));
  }
  SecureString& block = blocks_.back();
  const std::size_t begin = block.size();
  block += record_;
  written_ += record_.size();
  // The range is stored as a block index and offsets, which stay valid when blocks_ itself grows.
  issues_.push_back({static_cast<std::uint32_t>(blocks_.size() - 1), begin, block.size(),
                     worst_finding_severity(record), name_start, name, id});
}

JsonValue security_report_of(SecurityIssues issues, const SecureString* generated_at) {
  // Sort positions, not issues, and equal ones keep their order (positions
  // break the tie). Only names that agree in their first 16 folded bytes are
  // read again, from where they lie.
  const auto& all = issues.issues_;
  std::vector<std::size_t> order(all.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // The smaller enumerator is the worse severity, so ascending order puts critical first.
    if (all[a].worst != all[b].worst) return all[a].worst < all[b].worst;
    if (all[a].name_start != all[b].name_start) return all[a].name_start < all[b].name_start;
    const int names = compare_folded(all[a].name, all[b].name);
    if (names != 0) return names < 0;
    const int ids = all[a].id.compare(all[b].id);
    return ids != 0 ? ids < 0 : a < b;
  });

  WrittenJson sorted;
  // An upper bound that avoids regrowth: three records need two commas and two brackets, and five
  // bytes are set aside.
  sorted.text.reserve(issues.written_ + all.size() + 2);
  sorted.text += '[';
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i != 0) sorted.text += ',';
    const auto& issue = all[order[i]];
    sorted.text += issues.blocks_[issue.block].view().substr(issue.begin, issue.end - issue.begin);
  }
  sorted.text += ']';

  JsonObject::Members report;
  report.reserve(5);
  report.emplace_back(SecureString("analysis"), "local");
  // The member is present even without a time, then holding JSON null.
  report.emplace_back(SecureString("generatedAt"),
                      generated_at != nullptr ? JsonValue(generated_at->view()) : JsonValue(nullptr));
  report.emplace_back(SecureString("includesSecrets"), false);
  report.emplace_back(SecureString("issues"), std::move(sorted));
  report.emplace_back(SecureString("metrics"), metrics_of(issues.counts_));
  return JsonObject::from_members(std::move(report));
}

}  // namespace tolvane::security
