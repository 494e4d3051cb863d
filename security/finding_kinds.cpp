/*
 * Gives finding kinds and actions their report names, and kinds their severities, from constant
 * tables indexed by enumerator value. The order by name is sorted from the same table at compile
 * time, so it follows a renamed kind by itself.
 */
#include "security/finding_kinds.hpp"

#include <algorithm>

namespace tolvane::security {

namespace {

struct KindRow {
  std::string_view name;
  FindingSeverity severity;
};

// Rows stand in the order of FindingKind: MissingTotp has value 6 and so reads row 6,
// "missing-totp". A row left out at the end would still compile, as an empty name with severity
// Critical, the zero value.
constexpr std::array<KindRow, kFindingKindCount> kKinds{{
    {"compromised-password", FindingSeverity::Critical},
    {"compromised-domain", FindingSeverity::Warning},
    {"weak", FindingSeverity::Critical},
    {"reused", FindingSeverity::Critical},
    {"password-history-reuse", FindingSeverity::Warning},
    {"insecure-url", FindingSeverity::Warning},
    {"missing-totp", FindingSeverity::Warning},
    {"passkey-available", FindingSeverity::Info},
    {"expired", FindingSeverity::Warning},
    {"expiring-soon", FindingSeverity::Info},
    {"exact-duplicate", FindingSeverity::Warning},
    {"fragmented-account", FindingSeverity::Info},
    {"stale", FindingSeverity::Info},
}};

// Also positional: EnableTotp has value 3 and reads "enable-totp".
constexpr std::array<std::string_view, 7> kActions{
    "change-password",  "review-service", "replace-insecure-url", "enable-totp",
    "renew-credential", "review-merge",   "review-account",
};

constexpr std::array<FindingKind, kFindingKindCount> kKindsByName = [] {
  std::array<FindingKind, kFindingKindCount> kinds = kAllFindingKinds;
  // Names are distinct, so the order is fully determined; "compromised-domain" comes before
  // "compromised-password", the reverse of the enumerators.
  std::sort(kinds.begin(), kinds.end(), [](FindingKind a, FindingKind b) {
    return kKinds[static_cast<std::size_t>(a)].name < kKinds[static_cast<std::size_t>(b)].name;
  });
  return kinds;
}();

}  // namespace

const std::array<FindingKind, kFindingKindCount>& finding_kinds_by_name() noexcept { return kKindsByName; }

std::string_view finding_kind_name(FindingKind kind) noexcept { return kKinds[static_cast<std::size_t>(kind)].name; }

FindingSeverity finding_severity(FindingKind kind) noexcept { return kKinds[static_cast<std::size_t>(kind)].severity; }

std::string_view finding_action_name(FindingAction action) noexcept {
  return kActions[static_cast<std::size_t>(action)];
}

}  // namespace tolvane::security
