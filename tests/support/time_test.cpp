/*
 * Checks UTC instants, held as a signed count of milliseconds since 1970, against their RFC 3339
 * text in both directions, along with clock readings and differences in seconds. Formatting takes
 * every 64-bit count and clamps what it cannot write, while parsing may refuse and gives an
 * optional result. Fixed tables pin the formatter and the parser separately, because the round
 * trip test feeds one into the other and would not notice an error that both share. A finer
 * reading with nanoseconds is held to the millisecond one and then used for the differences.
 */
#include "support/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace tolvane {
namespace {

// Milliseconds in a day: 24 * 60 * 60 * 1000. UTC days here all have this length, as leap seconds
// are not counted.
constexpr std::int64_t kDay = 86'400'000;

TEST(Time, FormatsBothFormsAcrossTheCalendar) {
  struct Case {
    std::int64_t unix_ms;
    std::string millis;
    // This form writes +00:00 for Z and leaves out the fraction when the milliseconds are zero;
    // otherwise it keeps all three digits, so 500 ms is .500 and not .5.
    std::string offset;
  };
  // The leap year rows sit right after the end of February. -2203891200000 is day -25508, which is
  // 59 days (31 + 28) after 1 January 1900, so a calendar that took 1900 for a leap year would
  // print 29 February. The row for -1 needs division that rounds down: it is the last millisecond
  // of day -1, not a negative time on day 0.
  const std::vector<Case> cases = {
      {0, "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00+00:00"},
      {1704164645678, "2024-01-02T03:04:05.678Z", "2024-01-02T03:04:05.678+00:00"},
      {1704164645000, "2024-01-02T03:04:05.000Z", "2024-01-02T03:04:05+00:00"},
      {1704164645500, "2024-01-02T03:04:05.500Z", "2024-01-02T03:04:05.500+00:00"},
      {1704164645001, "2024-01-02T03:04:05.001Z", "2024-01-02T03:04:05.001+00:00"},
      {-1, "1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999+00:00"},
      {951782400000, "2000-02-29T00:00:00.000Z", "2000-02-29T00:00:00+00:00"},    // 2000 is a leap year
      {-2203891200000, "1900-03-01T00:00:00.000Z", "1900-03-01T00:00:00+00:00"},  // 1900 is not
      {1709164800000 - 1, "2024-02-28T23:59:59.999Z", "2024-02-28T23:59:59.999+00:00"},
      {kEarliestRfc3339.unix_ms, "0000-01-01T00:00:00.000Z", "0000-01-01T00:00:00+00:00"},
      {kLatestRfc3339.unix_ms, "9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999+00:00"},
      // Instants that four year digits cannot hold are clamped.
      {kEarliestRfc3339.unix_ms - 1, "0000-01-01T00:00:00.000Z", "0000-01-01T00:00:00+00:00"},
      {INT64_MAX, "9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999+00:00"},
      {INT64_MIN, "0000-01-01T00:00:00.000Z", "0000-01-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.millis);
    EXPECT_EQ(format_rfc3339_millis({c.unix_ms}), c.millis);
    EXPECT_EQ(format_rfc3339_offset({c.unix_ms}), c.offset);
  }
}

TEST(Time, ParsesOffsetsAndFractions) {
  struct Case {
    std::string text;
    std::int64_t unix_ms;
  };
  constexpr std::int64_t t = 1704164645000;  // 2024-01-02T03:04:05Z
  // The offset is subtracted from the written time to reach UTC: 21:34:05 at -05:30 is 27:04:05,
  // which is 03:04:05 on the next day. The last two rows show that the parser limits the written
  // year to four digits but does not clamp the resulting instant, so it can return values outside
  // the range the formatter can write. In the last row, taking off 999 gives the whole second
  // 23:59:59, and the offset then adds 23 h 59 min.
  const std::vector<Case> cases = {
      {"2024-01-02T03:04:05Z", t},
      {"2024-01-02T03:04:05+00:00", t},
      {"2024-01-02T03:04:05-00:00", t},
      {"2024-01-02T04:04:05+01:00", t},
      {"2024-01-01T21:34:05-05:30", t},
      {"2024-01-03T03:03:05+23:59", t},
      {"2024-01-02T03:04:05.6Z", t + 600},
      {"2024-01-02T03:04:05.67Z", t + 670},
      {"2024-01-02T03:04:05.678Z", t + 678},
      {"2024-01-02T03:04:05.678999Z", t + 678},     // beyond milliseconds dropped
      {"2024-01-02T03:04:05.999999999Z", t + 999},  // nine digits
      {"2024-01-02T03:04:05.000000001+00:00", t},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2000-02-29T00:00:00Z", 951782400000},
      {"1969-12-31T23:59:59.999Z", -1},
      {"0000-01-01T00:00:00Z", kEarliestRfc3339.unix_ms},
      {"9999-12-31T23:59:59.999Z", kLatestRfc3339.unix_ms},
      {"0000-01-01T00:30:00+01:00", kEarliestRfc3339.unix_ms - 30 * 60'000},  // before year 0 in UTC
      {"9999-12-31T23:59:59-23:59", kLatestRfc3339.unix_ms - 999 + (23 * 60 + 59) * 60'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_rfc3339(c.text);
    // Has to stop the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->unix_ms, c.unix_ms);
  }
}

TEST(Time, RefusesLooseForms) {
  // Each text breaks the accepted form in one way, so a parser that grows lenient at a single
  // point fails on the row for it. The leap second is refused although RFC 3339 allows it, because
  // a Unix count has no value of its own for 23:59:60. Digits must be ASCII; the last two rows
  // hold characters that Unicode also classes as digits.
  for (const std::string text : {
           "",
           "2024-01-02",
           "2024-01-02T03:04",
           "2024-01-02T03:04:05",              // no offset
           "2024-01-02t03:04:05Z",             // lower-case t
           "2024-01-02T03:04:05z",             // lower-case z
           "2024-01-02 03:04:05Z",             // space for T
           "2024-01-02T03:04:05.Z",            // empty fraction
           "2024-01-02T03:04:05,5Z",           // comma
           "2024-01-02T03:04:05.1234567890Z",  // ten fraction digits
           "2024-01-02T03:04:05+0100",         // offset without colon
           "2024-01-02T03:04:05+01",           //
           "2024-01-02T03:04:05+1:00",         //
           "2024-01-02T03:04:05+24:00",        // offset hour out of range
           "2024-01-02T03:04:05+01:60",        //
           "2024-01-02T03:04:05UTC",           //
           "2024-01-02T03:04:05Z ",            // trailing text
           " 2024-01-02T03:04:05Z",            //
           "2024-01-02T03:04:05ZZ",            //
           "24-01-02T03:04:05Z",               // two-digit year
           "+2024-01-02T03:04:05Z",            //
           "-0001-01-01T00:00:00Z",            //
           "12024-01-02T03:04:05Z",            // five-digit year
           "2024-1-02T03:04:05Z",              //
           "2024-00-10T00:00:00Z",             // month 0
           "2024-13-10T00:00:00Z",             // month 13
           "2024-01-00T00:00:00Z",             // day 0
           "2024-01-32T00:00:00Z",             //
           "2024-04-31T00:00:00Z",             // April has 30 days
           "2023-02-29T00:00:00Z",             // not a leap year
           "1900-02-29T00:00:00Z",             // divisible by 100, not by 400
           "2024-01-02T24:00:00Z",             // hour 24
           "2024-01-02T03:60:00Z",             //
           "2016-12-31T23:59:60Z",             // leap second
           "2024-01-02T03:04:05.5\xd9\xa0Z",   // Arabic-Indic digit
           "２０２４-01-02T03:04:05Z",         // full-width digits
       }) {
    EXPECT_FALSE(parse_rfc3339(text)) << text;
  }
}

TEST(Time, WrittenTextReadsBackToTheSameInstant) {
  // Every day of one full 400-year cycle of the calendar (1770 to 2170, so
  // 1900, 2000 and 2100 included), at a time of day and fraction that move
  // with the day, checks the calendar arithmetic both ways.
  for (std::int64_t day = -73048; day <= 73048; day += 1) {
    // The loop covers 2 * 73048 + 1 = 146097 days, the exact length of 400 Gregorian years. The
    // time of day advances by 7919 ms per day and wraps at kDay. Since % keeps the sign of its
    // left operand, kDay is added and the remainder taken again to stay within the day: day -1
    // gives -7919, then 86392081, hence the instant -7919.
    const UtcDateTime t{day * kDay + (day * 7919 % kDay + kDay) % kDay};
    const auto millis = parse_rfc3339(format_rfc3339_millis(t));
    const auto offset = parse_rfc3339(format_rfc3339_offset(t));
    // The assertions end the test at the first bad day, which guards the dereferences below and
    // avoids thousands of repeated failures.
    ASSERT_TRUE(millis && offset) << format_rfc3339_millis(t);
    ASSERT_EQ(*millis, t) << format_rfc3339_millis(t);
    ASSERT_EQ(*offset, t) << format_rfc3339_offset(t);
  }
}

TEST(Time, ClockAndSecondsConversion) {
  const auto system_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const UtcDateTime now = utc_now();
  // The two clock readings happen one after the other, so they may differ; five seconds leaves
  // room for a slow machine while still catching a wrong unit or epoch.
  EXPECT_LE(std::abs(now.unix_ms - system_ms), 5000);
  EXPECT_EQ(format_rfc3339_millis(now).size(), 24u);

  EXPECT_EQ(UtcDateTime::from_unix_seconds(1704164645).unix_ms, 1704164645000);
  EXPECT_EQ(UtcDateTime::from_unix_seconds(-1).unix_ms, -1000);
  // Multiplying these by 1000 would overflow a signed 64-bit integer, which is undefined
  // behaviour, so the conversion has to saturate at the limits.
  EXPECT_EQ(UtcDateTime::from_unix_seconds(INT64_MAX).unix_ms, INT64_MAX);
  EXPECT_EQ(UtcDateTime::from_unix_seconds(INT64_MIN).unix_ms, INT64_MIN);
}

TEST(Time, PreciseReadingKeepsEveryFractionDigit) {
  struct Case {
    std::string text;
    std::int64_t seconds;
    std::uint32_t nanoseconds;
  };
  constexpr std::int64_t t = 1704164645;  // 2024-01-02T03:04:05Z
  // Nanoseconds count forward from the whole second, also before 1970: one nanosecond before the
  // epoch is second -1 plus 999999999, not second 0 minus 1. Short fractions are filled with zeros
  // on the right, so .0001 is 100000 ns.
  const std::vector<Case> cases = {
      {"2024-01-02T03:04:05Z", t, 0},
      {"2024-01-02T03:04:05.0001Z", t, 100'000},
      {"2024-01-02T03:04:05.123456789Z", t, 123'456'789},
      {"2024-01-02T03:04:05.000000001+00:00", t, 1},
      {"2024-01-02T04:04:05.9999-00:00", t + 3600, 999'900'000},
      {"2024-01-01T21:34:05.5-05:30", t, 500'000'000},
      {"1969-12-31T23:59:59.999999999Z", -1, 999'999'999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto precise = parse_rfc3339_precise(c.text);
    ASSERT_TRUE(precise.has_value());
    EXPECT_EQ(precise->unix_seconds, c.seconds);
    EXPECT_EQ(precise->nanoseconds, c.nanoseconds);
    // The millisecond reading is the same instant rounded down.
    EXPECT_EQ(parse_rfc3339(c.text)->unix_ms, c.seconds * 1000 + c.nanoseconds / 1'000'000);
  }
  for (const char* loose : {"2024-01-02T03:04:05.Z", "2024-01-02T03:04:05.1234567890Z", "2024-01-02t03:04:05Z"}) {
    EXPECT_FALSE(parse_rfc3339_precise(loose).has_value()) << loose;
  }
}

TEST(Time, WholeSecondsBetweenTruncateTowardZero) {
  struct Case {
    std::string a;
    std::string b;
    std::int64_t seconds;
  };
  // Seconds and fractions must be combined before rounding. In the third row the seconds differ by
  // 901 and the fractions by -0.0001, which gives 900. In the fifth they differ by -1 and +0.0001,
  // which gives 0 where rounding down would give -1. The last two rows span 3652425 days, about
  // 3.2e20 ns, too many for a 64-bit count of nanoseconds.
  const std::vector<Case> cases = {
      {"2024-01-02T03:19:05.5Z", "2024-01-02T03:04:05Z", 900},
      {"2024-01-02T03:04:06.0000Z", "2024-01-02T03:04:05.0001Z", 0},    // 0.9999 s
      {"2024-01-02T03:19:06.0000Z", "2024-01-02T03:04:05.0001Z", 900},  // 900.9999 s
      {"2024-01-02T03:06:06Z", "2024-01-02T03:04:05.0001Z", 120},       // 120.9999 s
      {"2024-01-02T03:04:05.0001Z", "2024-01-02T03:04:06.0000Z", 0},    // -0.9999 s
      {"2024-01-02T03:04:05.0001Z", "2024-01-02T03:06:06Z", -120},      // -120.9999 s
      {"2024-01-02T03:04:05Z", "2024-01-02T03:04:05Z", 0},
      {"9999-12-31T23:59:59.999999999Z", "0000-01-01T00:00:00Z", 315569519999},
      {"0000-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z", -315569519999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " - " + c.b);
    // The difference is a minus b. Both texts are dereferenced unchecked, so every row must hold
    // times that parse.
    EXPECT_EQ(whole_seconds_between(*parse_rfc3339_precise(c.a), *parse_rfc3339_precise(c.b)), c.seconds);
  }
}

}  // namespace
}  // namespace tolvane
