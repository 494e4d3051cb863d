#pragma once
// UTC points in time and their RFC 3339 text.

#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Milliseconds since the Unix epoch, UTC.
struct UtcDateTime {
  std::int64_t unix_ms = 0;
  friend auto operator<=>(const UtcDateTime&, const UtcDateTime&) = default;

  // Saturates at the limits of the millisecond count instead of overflowing.
  static constexpr UtcDateTime from_unix_seconds(std::int64_t s) noexcept {
    constexpr std::int64_t kLimit = INT64_MAX / 1000;
    return {s > kLimit ? INT64_MAX : s < -kLimit ? INT64_MIN : s * 1000};
  }
};

// The instants that RFC 3339 text can hold: 0000-01-01T00:00:00.000Z and
// 9999-12-31T23:59:59.999Z. The writers clamp to them.
inline constexpr UtcDateTime kEarliestRfc3339{-62167219200000};
inline constexpr UtcDateTime kLatestRfc3339{253402300799999};

UtcDateTime utc_now() noexcept;

// "2024-01-02T03:04:05.678Z": exactly three fraction digits and "Z"
// (items, folders and other document times).
std::string format_rfc3339_millis(UtcDateTime t);
// "2024-01-02T03:04:05.678+00:00", "2024-01-02T03:04:05+00:00": only the
// fraction digits needed, in groups of three (none at a whole second, else
// three: times are held to the millisecond), and "+00:00" (times written by
// the dispatcher and the vault cryptography).
std::string format_rfc3339_offset(UtcDateTime t);

// An instant to the nanosecond, as an RFC 3339 text with nine fraction digits
// can write it: whole seconds since the Unix epoch (negative before 1970) and
// the nanoseconds into that second.
struct PreciseUtcTime {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanoseconds = 0;  // 0 to 999,999,999
  friend auto operator<=>(const PreciseUtcTime&, const PreciseUtcTime&) = default;
};

// Strict RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"
// with upper-case "T" and "Z", a real calendar date (proleptic Gregorian),
// hours 00-23, minutes and seconds 00-59 (no leap second), 1 to 9 fraction
// digits and offsets of at most 23:59 ("-00:00" included). Every fraction
// digit is kept.
std::optional<PreciseUtcTime> parse_rfc3339_precise(std::string_view text);
// The same texts, the instant rounded down to a whole millisecond.
std::optional<UtcDateTime> parse_rfc3339(std::string_view text);

// The whole seconds of a - b, truncated toward zero: 900.9999 s is 900 and
// -0.5 s is 0.
std::int64_t whole_seconds_between(PreciseUtcTime a, PreciseUtcTime b) noexcept;

// Whole seconds since 1970-01-01T00:00:00Z (the fraction dropped) of the
// system clock now, or of `instant`; nothing for an instant before 1970.
std::optional<std::uint64_t> current_unix_seconds() noexcept;
std::optional<std::uint64_t> unix_seconds_at(std::chrono::system_clock::time_point instant) noexcept;

}  // namespace tolvane
