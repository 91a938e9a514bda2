/*
 * Tests Judge over a table of cases at a fixed noon, the lag and the rule settings, stamp parsing,
 * and day arithmetic across month, leap-year and year boundaries. It also tests list filtering and
 * sorting in both directions and the numeric ordering of versions.
 */
#include "uploadview/station_status.h"

#include <gtest/gtest.h>

namespace uploadview {
namespace {

// Seconds default to 0 and milliseconds are always 0.
common::LocalTime At(int y, int mo, int d, int h, int mi, int s = 0) {
  return {y, mo, d, h, mi, s, 0};
}

const common::LocalTime kNow = At(2026, 12, 13, 12, 0);

TEST(UploadViewState, JudgesEachCaseByHistoryRunAndInterval) {
  struct Case {
    const char* what;
    std::optional<common::LocalTime> last_upload;
    const char* run_day;
    const char* latest_run;
    int interval;
    UploadState expected;
  };
  // Each case sets only the last upload, run day, latest run and interval, and first_run stays
  // empty so no fallback applies. Worked limits: 11:40 against 11:55:01 is 901 seconds, just past
  // the 900-second grace. 11:00 against noon is exactly the 3600-second late limit. With an
  // interval of 180 the limit is 21600 seconds, above a 4-hour lag. An unreadable latest_run with
  // no first_run counts as no run.
  const Case cases[] = {
      {"nothing at all", std::nullopt, "", "", 30, UploadState::kNever},
      {"ran yesterday, never completed", std::nullopt, "20261212", "20261212230000", 30,
       UploadState::kNever},
      {"ran today, never completed", std::nullopt, "20261213", "20261213110000", 30,
       UploadState::kIncomplete},
      {"run today after the last upload", At(2026, 12, 13, 11, 0), "20261213", "20261213113000", 30,
       UploadState::kIncomplete},
      {"run within the grace (another branch's turn)", At(2026, 12, 13, 11, 50), "20261213",
       "20261213115500", 30, UploadState::kUpToDate},
      {"run just past the grace", At(2026, 12, 13, 11, 40), "20261213", "20261213115501", 30,
       UploadState::kIncomplete},
      {"completed after today's run", At(2026, 12, 13, 11, 50), "20261213", "20261213114900", 30,
       UploadState::kUpToDate},
      {"two intervals exactly", At(2026, 12, 13, 11, 0), "", "", 30, UploadState::kUpToDate},
      {"past two intervals", At(2026, 12, 13, 10, 59, 59), "", "", 30, UploadState::kLate},
      {"interval 0 counts as 30", At(2026, 12, 13, 10, 59, 59), "", "", 0, UploadState::kLate},
      {"long interval", At(2026, 12, 13, 8, 0), "", "", 180, UploadState::kUpToDate},
      {"last upload days ago, run yesterday", At(2026, 12, 10, 8, 0), "20261212", "20261212080000",
       30, UploadState::kLate},
      {"late and failing today: the failure shows", At(2026, 12, 12, 8, 0), "20261213",
       "20261213080000", 30, UploadState::kIncomplete},
      {"unreadable run time counts as no run", At(2026, 12, 13, 11, 50), "20261213", "garbage", 30,
       UploadState::kUpToDate},
  };
  for (const Case& c : cases) {
    StationRow r;
    r.last_upload = c.last_upload;
    r.run_day = c.run_day;
    r.latest_run = c.latest_run;
    r.interval_minutes = c.interval;
    // The defaults are 2 intervals, 15 minutes of grace and a 30-minute interval.
    Judge(r, kNow, StateRules{});
    // Comparing the keys makes a failure print readable state names.
    EXPECT_EQ(StateKey(r.state), StateKey(c.expected)) << c.what;
  }
}

TEST(UploadViewState, LagAndRulesFollowTheSettings) {
  StationRow r;
  r.last_upload = At(2026, 12, 12, 23, 0);  // across midnight
  Judge(r, kNow, StateRules{});
  // From 23:00 the day before to noon is 13 hours.
  EXPECT_EQ(r.lag_seconds, 13 * 3600);
  EXPECT_EQ(LagText(r.lag_seconds), "13小时0分");
  // 13 hours is above 2 * 30 minutes.
  EXPECT_EQ(r.state, UploadState::kLate);
  StateRules patient;
  // 30 * 30 minutes is 15 hours, which is above the 13-hour lag.
  patient.late_intervals = 30;  // 15 hours
  Judge(r, kNow, patient);
  EXPECT_EQ(r.state, UploadState::kUpToDate);
  r.last_upload = At(2026, 2, 27, 12, 0);  // over a month end and a whole year
  Judge(r, kNow, StateRules{});
  // From 2026-02-27 to 2026-12-13 there are 2 days to March 1, 275 days to December 1, then 12
  // more: 289 days.
  EXPECT_EQ(*r.lag_seconds, int64_t{289} * 86400);
  EXPECT_EQ(LagText(std::nullopt), "");
  // With days present, the minutes and seconds are dropped.
  EXPECT_EQ(LagText(int64_t{3 * 86400 + 4 * 3600 + 5}), "3天4小时");
  EXPECT_EQ(LagText(int64_t{59}), "59秒");
}

TEST(UploadViewState, StampsParseOnlyFourteenDigitsOfARealTime) {
  EXPECT_EQ(ParseStamp14(" 20261213080910 "), At(2026, 12, 13, 8, 9, 10));
  // These are 13 and 15 digits, punctuation, month 13, day 00, hour 25 and a letter.
  for (const char* bad : {"", "2026121308091", "202612130809100", "2026-12-13 08:0",
                          "20261313080910", "20261200080910", "20261213250000", "2026121308x910"}) {
    EXPECT_FALSE(ParseStamp14(bad)) << bad;
  }
  EXPECT_EQ(ShowStamp14("20261213080910"), "2026-12-13 08:09:10");
  EXPECT_EQ(ShowStamp14("odd"), "odd");
  // 31 days back from December 13 crosses into November and gives the 12th.
  EXPECT_EQ(DayBefore(At(2026, 12, 13, 23, 59), 31), "20261112");
  EXPECT_EQ(DayBefore(At(2024, 3, 1, 0, 0), 1), "20240229");
  EXPECT_EQ(DayBefore(At(2027, 1, 1, 0, 0), 1), "20261231");
}

TEST(UploadViewState, SelectsByStateAndSortsEitherWay) {
  // The station numbers are shuffled so that the default sort shows. The output keeps only the
  // last two digits.
  std::vector<StationRow> rows(4);
  const char* numbers[] = {"370103", "370101", "370104", "370102"};
  const UploadState states[] = {UploadState::kUpToDate, UploadState::kIncomplete,
                                UploadState::kNever, UploadState::kLate};
  const std::optional<int64_t> lags[] = {60, 7200, std::nullopt, 90000};
  const char* versions[] = {"1.11.0418.1", "1.9.0001.1", "", "1.11.0418.2"};
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].fwzh = numbers[i];
    rows[i].state = states[i];
    rows[i].lag_seconds = lags[i];
    rows[i].version = versions[i];
  }
  auto order = [&](const ListQuery& q) {
    std::string out;
    for (const StationRow* r : SelectRows(rows, q)) out += r->fwzh.substr(4) + " ";
    return out;
  };
  EXPECT_EQ(order({}), "01 02 03 04 ");
  EXPECT_EQ(order({"-fwzh", std::nullopt}), "04 03 02 01 ");
  // Failed 01, late 02, never 04, ok 03, following Severity.
  EXPECT_EQ(order({"state", std::nullopt}), "01 02 04 03 ");  // failures first
  EXPECT_EQ(order({"lag", std::nullopt}), "03 01 02 04 ");    // never uploaded: largest lag
  EXPECT_EQ(order({"-lag", std::nullopt}), "04 02 01 03 ");
  // The empty version of 04 is lowest, then 1.9, then 1.11.0418.1 below 1.11.0418.2.
  EXPECT_EQ(order({"version", std::nullopt}), "04 01 03 02 ");  // "" < 1.9 < 1.11.0418.1 < .2
  EXPECT_EQ(order({"fwzh", UploadState::kLate}), "02 ");
  EXPECT_EQ(order({"fwzh", UploadState::kNever}), "04 ");
  EXPECT_TRUE(IsSortKey("-lag"));
  EXPECT_FALSE(IsSortKey("fwzh desc"));
  EXPECT_FALSE(IsSortKey("--lag"));
  EXPECT_EQ(ParseStateKey("failed"), UploadState::kIncomplete);
  EXPECT_FALSE(ParseStateKey("FAILED"));
}

TEST(UploadViewState, VersionsCompareByNumericGroups) {
  EXPECT_LT(CompareVersions("1.9.0418.1", "1.11.0418.1"), 0);
  // The leading space is trimmed, and 0418 equals 418 as a number.
  EXPECT_EQ(CompareVersions("1.11.0418.1", " 1.11.418.1"), 0);
  EXPECT_LT(CompareVersions("1.11.0418", "1.11.0418.1"), 0);
  EXPECT_GT(CompareVersions("1.11.0418.1", ""), 0);
}

}  // namespace
}  // namespace uploadview
