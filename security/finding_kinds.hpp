#pragma once
// The thirteen kinds of finding of the password-health report, their
// severities and the actions the report suggests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvane::security {

// In the order the report sets its counts up.
enum class FindingKind : std::uint8_t {
  CompromisedPassword,
  CompromisedDomain,
  Weak,
  Reused,
  PasswordHistoryReuse,
  InsecureUrl,
  MissingTotp,
  PasskeyAvailable,
  Expired,
  ExpiringSoon,
  ExactDuplicate,
  FragmentedAccount,
  Stale,
};
inline constexpr std::size_t kFindingKindCount = 13;

// A lower value is worse.
enum class FindingSeverity : std::uint8_t { Critical = 0, Warning = 1, Info = 2 };

enum class FindingAction : std::uint8_t {
  ChangePassword,
  ReviewService,
  ReplaceInsecureUrl,
  EnableTotp,
  RenewCredential,
  ReviewMerge,
  ReviewAccount,
};

std::string_view finding_kind_name(FindingKind kind) noexcept;
// The kinds in ascending byte order of their names, the order of a JSON
// object keyed by them.
const std::array<FindingKind, kFindingKindCount>& finding_kinds_by_name() noexcept;
FindingSeverity finding_severity(FindingKind kind) noexcept;
std::string_view finding_action_name(FindingAction action) noexcept;

inline constexpr std::array<FindingKind, kFindingKindCount> kAllFindingKinds{FindingKind::CompromisedPassword,
                                                                             FindingKind::CompromisedDomain,
                                                                             FindingKind::Weak,
                                                                             FindingKind::Reused,
                                                                             FindingKind::PasswordHistoryReuse,
                                                                             FindingKind::InsecureUrl,
                                                                             FindingKind::MissingTotp,
                                                                             FindingKind::PasskeyAvailable,
                                                                             FindingKind::Expired,
                                                                             FindingKind::ExpiringSoon,
                                                                             FindingKind::ExactDuplicate,
                                                                             FindingKind::FragmentedAccount,
                                                                             FindingKind::Stale};

}  // namespace tolvane::security
