// Whole Unix seconds of a clock reading, with no value before 1970.

#include <gtest/gtest.h>

#include <chrono>

#include "support/time.hpp"

namespace tolvane {
namespace {

using std::chrono::system_clock;

TEST(UnixSeconds, WholeSecondsFromTheEpochOn) {
  using namespace std::chrono_literals;
  const system_clock::time_point epoch{};
  EXPECT_EQ(unix_seconds_at(epoch), 0u);
  EXPECT_EQ(unix_seconds_at(epoch + 999ms), 0u);
  EXPECT_EQ(unix_seconds_at(epoch + 1s), 1u);
  // 999 ms past the second still counts as that second: fractions are dropped, not rounded.
  EXPECT_EQ(unix_seconds_at(epoch + 1'700'000'000'999ms), 1'700'000'000u);
  EXPECT_EQ(unix_seconds_at(system_clock::time_point::max()),
            static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(system_clock::duration::max()).count()));
}

TEST(UnixSeconds, NoValueBefore1970) {
  using namespace std::chrono_literals;
  const system_clock::time_point epoch{};
  // A cast to whole seconds truncates toward zero and would turn this into 0, so the sign has to
  // be judged on the full reading.
  EXPECT_FALSE(unix_seconds_at(epoch - 1ns));
  EXPECT_FALSE(unix_seconds_at(epoch - 1s));
  EXPECT_FALSE(unix_seconds_at(system_clock::time_point::min()));
}

TEST(UnixSeconds, NowAgreesWithTheSystemClock) {
  // The reading under test is taken between two others, so it must lie within them however slowly
  // the test runs. This relies on the system clock not being set back meanwhile.
  const auto before = unix_seconds_at(system_clock::now());
  const auto now = current_unix_seconds();
  const auto after = unix_seconds_at(system_clock::now());
  ASSERT_TRUE(before && now && after);
  EXPECT_LE(*before, *now);
  EXPECT_LE(*now, *after);
  EXPECT_GT(*now, 1'700'000'000u);
}

}  // namespace
}  // namespace tolvane
