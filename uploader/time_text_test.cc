/*
 * Checks the date-time helpers by example. The window arithmetic crosses a midnight, a year end
 * and a leap day, and the month steps clamp the day. A table of texts requires each accepted form
 * to format to a fixed ISO text and each rejected one to give nullopt.
 */
#include "uploader/time_text.h"

#include <gtest/gtest.h>

#include "common/clock.h"

namespace uploader {
namespace {

using common::LocalTime;

TEST(TimeTextTest, WindowArithmetic) {
  EXPECT_EQ(common::FormatSqlDateTime(AddMinutes({2011, 4, 18, 10, 0, 0, 0}, -15)),
            "2011-04-18 09:45:00");
  EXPECT_EQ(common::FormatSqlDateTime(AddMinutes({2011, 1, 1, 0, 5, 7, 0}, -15)),
            "2010-12-31 23:50:07");
  EXPECT_EQ(common::FormatSqlDateTime(AddMinutes({2012, 2, 28, 23, 59, 0, 0}, 1)),
            "2012-02-29 00:00:00");
  // 31 March minus one month clamps into February: 28 days in 2011, 29 in 2012, as the last check
  // shows.
  EXPECT_EQ(FormatMonth6(AddMonths({2011, 3, 31, 0, 0, 0, 0}, -1)), "201102");
  EXPECT_EQ(FormatMonth6(AddMonths({2011, 1, 15, 0, 0, 0, 0}, -1)), "201012");
  EXPECT_EQ(AddMonths({2012, 3, 31, 0, 0, 0, 0}, -1).day, 29);
}

TEST(TimeTextTest, ReadsTheFormsServersSend) {
  struct Case {
    const char* text;
    // A null iso marks a text the parser must reject.
    const char* iso;  // nullptr: not a date-time
  };
  const Case cases[] = {
      {"2011-04-18 10:00:00", "2011-04-18T10:00:00.000"},
      {"2011-04-18 10:00:00.5", "2011-04-18T10:00:00.500"},
      {"2011-4-8", "2011-04-08T00:00:00.000"},
      {"20110418 10:00:00", "2011-04-18T10:00:00.000"},
      {"2011-04-18T10:00", "2011-04-18T10:00:00.000"},
      {"2011-02-30", nullptr},
      {"2011-04-18 24:00:00", nullptr},
      {"18.04.2011", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto t = ParseDateTime(c.text);
    if (c.iso == nullptr) {
      EXPECT_FALSE(t) << c.text;
    } else {
      // ASSERT rather than EXPECT, so a failed parse returns from the test before *t is read.
      ASSERT_TRUE(t) << c.text;
      EXPECT_EQ(FormatIsoDateTime(*t), c.iso) << c.text;
    }
  }
}

}  // namespace
}  // namespace uploader
