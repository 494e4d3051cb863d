#pragma once
// UTC points in time and their RFC 3339 text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Milliseconds since the Unix epoch, UTC.
struct UtcDateTime {
  std::int64_t unix_ms = 0;
  friend auto operator<=>(const UtcDateTime&, const UtcDateTime&) = default;

  static UtcDateTime from_unix_seconds(std::int64_t s) { return {s * 1000}; }
};

UtcDateTime utc_now() noexcept;

// "2024-01-02T03:04:05.678Z": exactly three fraction digits and "Z"
// (items, folders and other document times).
std::string format_rfc3339_millis(UtcDateTime t);
// "2024-01-02T03:04:05.678+00:00", "2024-01-02T03:04:05+00:00": only the
// fraction digits needed and "+00:00" (times written by the dispatcher and
// the vault cryptography).
std::string format_rfc3339_offset(UtcDateTime t);

// Strict RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)".
// Fraction digits beyond milliseconds are truncated.
std::optional<UtcDateTime> parse_rfc3339(std::string_view text);

}  // namespace tolvane
