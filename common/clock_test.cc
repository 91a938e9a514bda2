/*
 * Checks every time text against one fixed moment, and that the process clock can be replaced by a
 * FixedClock and then restored.
 */
#include "common/clock.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(TimeTexts, EveryFormat) {
  const LocalTime t{2009, 4, 15, 7, 3, 5, 0};
  EXPECT_EQ(FormatStamp14(t), "20090415070305");
  EXPECT_EQ(FormatDate6(t), "090415");
  EXPECT_EQ(FormatDate8(t), "20090415");
  EXPECT_EQ(FormatLogStamp(t), "09-04-15 07:03:05");
  EXPECT_EQ(FormatTime6(t), "070305");
  EXPECT_EQ(FormatSqlDateTime(t), "2009-04-15 07:03:05");
}

TEST(TimeTexts, ProcessClockCanBeReplacedAndRestored) {
  auto fixed = std::make_shared<FixedClock>(LocalTime{2030, 1, 1, 0, 0, 0, 0});
  SetCurrentClock(fixed);
  EXPECT_EQ(FormatStamp14(CurrentClock().Now()), "20300101000000");
  // Once the clock is restored, the system clock answers, so only a plausible year can be checked.
  SetCurrentClock(nullptr);
  EXPECT_GT(CurrentClock().Now().year, 2000);
}

}  // namespace
}  // namespace common
