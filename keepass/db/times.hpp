#pragma once
// Times of a group or an entry (the Times element).

#include <cstdint>
#include <optional>

#include "support/time.hpp"

namespace tolvane::keepass {

// Points in time are UTC, whole seconds.
struct KeePassTimes {
  std::optional<std::uint64_t> usage_count;
  std::optional<UtcDateTime> creation;
  std::optional<UtcDateTime> last_modification;
  std::optional<UtcDateTime> last_access;
  std::optional<UtcDateTime> expiry;
  std::optional<UtcDateTime> location_changed;
  std::optional<bool> expires;
  friend bool operator==(const KeePassTimes&, const KeePassTimes&) = default;
};

// The times of a record made at `now` (the caller's clock reading, floored to
// whole seconds): usage count 0; creation, modification, access and location
// change then; no expiry; expires false.
KeePassTimes new_keepass_times(UtcDateTime now);

}  // namespace tolvane::keepass
