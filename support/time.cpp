/*
 * Turns UTC instants into RFC 3339 text and back, and reads the system clock. Writing goes through
 * split, which clamps the instant and breaks it into calendar fields, and then format_seconds,
 * which lays them out. Reading moves a Reader cursor once over the fixed grammar and gives up at
 * the first mismatch. The millisecond parser only narrows what the nanosecond parser returns, so
 * both accept the same texts.
 */
#include "support/time.hpp"

#include <algorithm>
#include <array>
#include <chrono>

namespace tolvane {
namespace {

namespace chrono = std::chrono;

constexpr std::int64_t kMsPerDay = 86'400'000;

// Floor division, so instants before the epoch fall on the right day.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

bool is_leap_year(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table directly, so it must already be known to lie in 1 to 12.
  return month == 2 && is_leap_year(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

struct Fields {
  int year, month, day, hour, minute, second, millisecond;
};

Fields split(UtcDateTime t) {
  // The clamp keeps the year within 0 to 9999, which is what lets put_digits write it in four
  // digits.
  const std::int64_t ms = std::clamp(t.unix_ms, kEarliestRfc3339.unix_ms, kLatestRfc3339.unix_ms);
  const std::int64_t day = floor_div(ms, kMsPerDay);
  // Flooring the day keeps this remainder in 0 to 86,399,999. For -1 ms the day is -1 and the
  // remainder 86,399,999, which reads as 1969-12-31T23:59:59.999.
  const auto in_day = static_cast<int>(ms - day * kMsPerDay);
  const chrono::year_month_day date{chrono::sys_days{chrono::days{day}}};
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          in_day / 3'600'000,
          in_day / 60'000 % 60,
          in_day / 1000 % 60,
          in_day % 1000};
}

// Writes `value` as exactly `width` decimal digits.
void put_digits(std::string& out, int value, int width) {
  // The buffer limits `width` to four. Digits are filled in from the right, so 7 at width 3 gives
  // "007", and a value too large for the width would lose its leading digits.
  std::array<char, 4> digits{};
  for (int i = width - 1; i >= 0; --i) {
    digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits.data(), static_cast<std::size_t>(width));
}

// "YYYY-MM-DDTHH:MM:SS", then ".mmm" unless the fraction may be left out and is zero.
std::string format_seconds(const Fields& f, bool always_fraction, std::string_view suffix) {
  std::string out;
  out.reserve(32);
  put_digits(out, f.year, 4);
  out.push_back('-');
  put_digits(out, f.month, 2);
  out.push_back('-');
  put_digits(out, f.day, 2);
  out.push_back('T');
  put_digits(out, f.hour, 2);
  out.push_back(':');
  put_digits(out, f.minute, 2);
  out.push_back(':');
  put_digits(out, f.second, 2);
  if (always_fraction || f.millisecond != 0) {
    out.push_back('.');
    put_digits(out, f.millisecond, 3);
  }
  out.append(suffix);
  return out;
}

// Reads the text strictly from left to right.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }

  bool literal(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  std::optional<int> digit() {
    if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') return std::nullopt;
    // The position moves only when a digit is there, so a failed read leaves the next character
    // for the caller to examine.
    return text_[pos_++] - '0';
  }

  // Exactly `count` digits into `value`, which must then lie in [low, high].
  bool number(int count, int low, int high, int& value) {
    // On failure the cursor may have moved and `value` may hold a partial number, so callers must
    // abandon the parse.
    value = 0;
    for (int i = 0; i < count; ++i) {
      const auto d = digit();
      if (!d) return false;
      value = value * 10 + *d;
    }
    return value >= low && value <= high;
  }

  std::optional<char> peek() const {
    if (pos_ >= text_.size()) return std::nullopt;
    return text_[pos_];
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

UtcDateTime utc_now() noexcept {
  const auto now = chrono::time_point_cast<chrono::milliseconds>(chrono::system_clock::now());
  return {static_cast<std::int64_t>(now.time_since_epoch().count())};
}

std::string format_rfc3339_millis(UtcDateTime t) { return format_seconds(split(t), true, "Z"); }

std::string format_rfc3339_offset(UtcDateTime t) { return format_seconds(split(t), false, "+00:00"); }

std::optional<PreciseUtcTime> parse_rfc3339_precise(std::string_view text) {
  Reader in(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The short-circuit order matters: the bound for the day needs the year and month just read, so
  // 2023-02-29 fails against 28.
  if (!in.number(4, 0, 9999, year) || !in.literal('-') || !in.number(2, 1, 12, month) || !in.literal('-') ||
      !in.number(2, 1, days_in_month(year, month), day) || !in.literal('T') || !in.number(2, 0, 23, hour) ||
      !in.literal(':') || !in.number(2, 0, 59, minute) || !in.literal(':') || !in.number(2, 0, 59, second)) {
    return std::nullopt;
  }
  // (days_in_month is only called once the month has been read and checked.)

  // One to nine fraction digits, scaled to nanoseconds.
  std::uint32_t nanoseconds = 0;
  if (in.literal('.')) {
    int digits = 0;
    // A tenth digit stays unread and then fails as an offset. Nine digits reach at most
    // 999,999,999, which fits 32 bits.
    for (; digits < 9; ++digits) {
      const auto d = in.digit();
      if (!d) break;
      nanoseconds = nanoseconds * 10 + static_cast<std::uint32_t>(*d);
    }
    if (digits == 0) return std::nullopt;
    // For ".5" one digit was read, so 5 is multiplied by ten eight times and becomes 500,000,000.
    for (int i = digits; i < 9; ++i) nanoseconds *= 10;
  }

  int offset_minutes = 0;
  if (!in.literal('Z')) {
    const auto sign = in.peek();
    // At the end of the text `sign` is empty and differs from both characters, so this also
    // returns before `*sign` is read.
    if (sign != '+' && sign != '-') return std::nullopt;
    in.literal(*sign);
    int offset_hour = 0, offset_minute = 0;
    if (!in.number(2, 0, 23, offset_hour) || !in.literal(':') || !in.number(2, 0, 59, offset_minute)) {
      return std::nullopt;
    }
    offset_minutes = (*sign == '+' ? 1 : -1) * (offset_hour * 60 + offset_minute);
  }
  if (!in.at_end()) return std::nullopt;

  const chrono::sys_days date{chrono::year{year} / chrono::month{static_cast<unsigned>(month)} /
                              chrono::day{static_cast<unsigned>(day)}};
  // Local time is UTC plus the offset, so the offset is subtracted. The result may leave the day:
  // 00:30:00+01:00 gives -1800, which falls in the previous date.
  const std::int64_t seconds_of_day = (hour * 60 + minute) * 60 + second - offset_minutes * 60;
  return PreciseUtcTime{static_cast<std::int64_t>(date.time_since_epoch().count()) * 86'400 + seconds_of_day,
                        nanoseconds};
}

std::optional<UtcDateTime> parse_rfc3339(std::string_view text) {
  const std::optional<PreciseUtcTime> t = parse_rfc3339_precise(text);
  if (!t) return std::nullopt;
  // Nanoseconds count forward from the second even before 1970, so plain division rounds down:
  // second -1 with 999,999,999 ns gives -1 ms.
  return UtcDateTime{t->unix_seconds * 1000 + static_cast<std::int64_t>(t->nanoseconds / 1'000'000)};
}

std::int64_t whole_seconds_between(PreciseUtcTime a, PreciseUtcTime b) noexcept {
  // The fraction's difference lies within one second, so it can only move the
  // truncated count by one, toward zero.
  const std::int64_t seconds = a.unix_seconds - b.unix_seconds;
  const bool fraction_behind = a.nanoseconds < b.nanoseconds;
  const bool fraction_ahead = a.nanoseconds > b.nanoseconds;
  // For 10.2 s against 9.9 s the seconds differ by 1 but the true gap is 0.3 s, so the result is
  // 0.
  if (seconds > 0 && fraction_behind) return seconds - 1;
  if (seconds < 0 && fraction_ahead) return seconds + 1;
  return seconds;
}

std::optional<std::uint64_t> unix_seconds_at(std::chrono::system_clock::time_point instant) noexcept {
  const auto since_epoch = instant.time_since_epoch();
  // This test must precede the cast, which truncates toward zero and would turn half a second
  // before 1970 into 0.
  if (since_epoch < std::chrono::system_clock::duration::zero()) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

std::optional<std::uint64_t> current_unix_seconds() noexcept {
  return unix_seconds_at(std::chrono::system_clock::now());
}

}  // namespace tolvane
