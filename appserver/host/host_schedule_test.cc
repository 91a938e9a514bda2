/*
 * Tests the host schedule's three timers against clock readings the test supplies, plus the
 * parsing of the report interval, the test clock text, and version comparison. Each schedule test
 * builds a fresh HostSchedule and calls Advance with increasing times, checking what fires at each
 * step.
 */
#include "appserver/host/host_schedule.h"

#include <gtest/gtest.h>

#include "appserver/host/host_clock.h"
#include "appserver/host/version_compare.h"

namespace appserver {
namespace {

// Builds a local time on one fixed day, so each test only has to state hours, minutes, seconds and
// milliseconds.
common::LocalTime At(int h, int m, int s, int ms = 0) {
  return {2026, 3, 1, h, m, s, ms};
}

TEST(HostSchedule, ReportIntervalFromTheMinutesText) {
  struct Case {
    const char* text;
    int64_t ms;
  } cases[] = {{"15", 900000}, {"9999", 599940000}, {"abc", 600000}, {"", 600000}, {"1.5", 600000},
               {"0", 0},       {"-3", 0},           {"+2", 120000}};
  for (const Case& c : cases) EXPECT_EQ(ReportIntervalMs(c.text), c.ms) << c.text;
}

TEST(HostSchedule, TimersFireAfterTheirIntervalsNotAtStart) {
  // The report interval is one minute; the watchdog's interval is fixed at 120 s.
  HostSchedule s(At(10, 0, 0), 60000);
  DueTimers d = s.Advance(At(10, 0, 0, 500));
  EXPECT_FALSE(d.report);
  EXPECT_FALSE(d.watchdog);
  EXPECT_TRUE(d.seconds.empty());
  // Seconds 10:00:01 through 10:00:59 are returned, but 59.999 s is still short of the one-minute
  // report.
  d = s.Advance(At(10, 0, 59, 999));
  EXPECT_FALSE(d.report);
  EXPECT_EQ(d.seconds.size(), 59u);  // every second passed, in order
  EXPECT_EQ(common::FormatTime6(d.seconds.front()), "100001");
  EXPECT_EQ(common::FormatTime6(d.seconds.back()), "100059");
  EXPECT_TRUE(s.Advance(At(10, 1, 0)).report);
  EXPECT_FALSE(s.Advance(At(10, 1, 30)).report);
  // A late tick does not shift the rhythm: due again at 10:02:00, not 10:03:10.
  d = s.Advance(At(10, 2, 10));
  EXPECT_TRUE(d.watchdog);
  EXPECT_TRUE(d.report);
  EXPECT_TRUE(s.Advance(At(10, 3, 0)).report);
  EXPECT_FALSE(s.Advance(At(10, 3, 59)).watchdog);
  EXPECT_TRUE(s.Advance(At(10, 4, 0)).watchdog);
}

TEST(HostSchedule, ZeroIntervalStopsTheReportAndClockJumpsDoNotFloodTimer2) {
  // From 01:59:00 to 23:00:00 is far more than 60 s: the watchdog fires once and restarts from
  // 23:00:00.
  HostSchedule s(At(1, 59, 0), 0);
  DueTimers d = s.Advance(At(23, 0, 0));
  EXPECT_FALSE(d.report);
  ASSERT_EQ(d.seconds.size(), 1u);  // a jump: only the current second
  EXPECT_EQ(common::FormatTime6(d.seconds[0]), "230000");
  EXPECT_TRUE(d.watchdog);
  EXPECT_FALSE(s.Advance(At(23, 0, 1)).watchdog);  // restarted from the jump
  // Across midnight seconds keep counting.
  HostSchedule m({2026, 3, 1, 23, 59, 59, 0}, 0);
  d = m.Advance({2026, 3, 2, 0, 0, 1, 0});
  ASSERT_EQ(d.seconds.size(), 2u);
  EXPECT_EQ(common::FormatTime6(d.seconds[0]), "000000");
}

TEST(HostClock, TestClockTextAndRunningClock) {
  // The text is yyyymmddhhmmss with an optional "x<speed>". The rejected cases are: 13 digits,
  // month 13, speed 0, no digits, and empty.
  auto spec = ParseTestClock("20260101015958x60");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->start, (common::LocalTime{2026, 1, 1, 1, 59, 58, 0}));
  EXPECT_EQ(spec->speed, 60);
  EXPECT_TRUE(ParseTestClock("20260101015958"));
  for (const char* bad : {"2026010101595", "20261301015958", "20260101015958x0", "x", ""}) {
    EXPECT_FALSE(ParseTestClock(bad)) << bad;
  }
  // The clock runs 1000 times as fast. The round trip checks that the millisecond conversion keeps
  // a leap day's last millisecond.
  RunningClock c({2026, 1, 1, 0, 0, 0, 0}, 1000);
  EXPECT_GE(ToMillis(c.Now()), ToMillis({2026, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(FromMillis(ToMillis({2024, 2, 29, 23, 59, 59, 999})),
            (common::LocalTime{2024, 2, 29, 23, 59, 59, 999}));
}

TEST(VersionCompare, GroupsCompareAsNumbers) {
  // Groups compare as numbers. Leading zeros and surrounding spaces do not matter, an extra group
  // ranks higher, and non-numeric groups such as "b" and "a" still order.
  EXPECT_LT(CompareVersions("1.9", "1.11"), 0);  // plain text would rank 1.9 higher
  EXPECT_GT(CompareVersions("1.11.0415.10", "1.11.0415.1"), 0);
  EXPECT_GT(CompareVersions("1.11.0415.1.2", "1.11.0415.1"), 0);
  EXPECT_EQ(CompareVersions("1.11.0415.1", " 1.11.415.1 "), 0);
  EXPECT_LT(CompareVersions("1.11.0415.1", "1.12.0101.1"), 0);
  EXPECT_GT(CompareVersions("1.11.b", "1.11.a"), 0);
  EXPECT_LT(CompareVersions("", "1"), 0);
}

}  // namespace
}  // namespace appserver
