#pragma once
// The recovery policy record: what `settings.recovery` holds and what
// recovery.updatePolicy is given. Its own header, so the request's payload
// record can hold it without the recovery services.

#include <cstdint>

namespace tolvane::items {

// Five settings, in this order; the defaults are those of a vault without a
// stored policy.
struct RecoveryPolicy {
  std::uint64_t trashRetentionDays = 30;
  std::uint64_t automaticSnapshotIntervalHours = 24;
  std::uint64_t automaticSnapshotRetentionDays = 90;
  std::uint64_t maxAutomaticSnapshots = 30;
  std::uint64_t restoreVerificationIntervalDays = 30;
  friend bool operator==(const RecoveryPolicy&, const RecoveryPolicy&) = default;
};

}  // namespace tolvane::items
