/*
 * Tests the two session helpers: that the zone name is read from TZ given as a name, with a
 * leading colon, or as a path under zoneinfo, and that the clock offset matches a fixed clock set
 * a year behind the system clock. Each test puts back what it changes, TZ or the current clock.
 */
#include "database/postgres/postgres_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "common/clock.h"

namespace db::postgres {
namespace {

TEST(PostgresSessionTest, TimeZoneNameComesFromTzInEitherForm) {
  const char* saved = std::getenv("TZ");
  // The old TZ is copied before setenv, which may invalidate the pointer getenv returned.
  const std::string before = saved ? saved : "";
  for (auto [tz, want] :
       {std::pair{"Asia/Shanghai", "Asia/Shanghai"}, std::pair{":Europe/Berlin", "Europe/Berlin"},
        std::pair{"/usr/share/zoneinfo/America/New_York", "America/New_York"}}) {
    ::setenv("TZ", tz, 1);
    EXPECT_EQ(LocalTimeZoneName(), want) << tz;
  }
  if (saved) {
    ::setenv("TZ", before.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

TEST(PostgresSessionTest, ClockOffsetIsTheProcessClockMinusTheSystemClock) {
  EXPECT_EQ(ClockOffsetMilliseconds(), 0);
  common::LocalTime now = common::SystemClock().Now();
  common::LocalTime earlier = now;
  earlier.year -= 1;  // a whole year back: 365 or 366 days
  common::SetCurrentClock(std::make_shared<common::FixedClock>(earlier));
  const int64_t offset = ClockOffsetMilliseconds();
  common::SetCurrentClock(nullptr);
  const int64_t day = 24LL * 3600 * 1000;
  // The bounds allow 365 or 366 days back, plus one second either way between the two clock
  // readings.
  EXPECT_LE(offset, -365 * day + 1000);
  EXPECT_GE(offset, -366 * day - 1000);
}

}  // namespace
}  // namespace db::postgres
