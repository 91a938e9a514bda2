// The parts of a run that need no servers; the run itself is tested end to end
// (tests/upload_e2e_test.cc).
#include "uploader/upload_run.h"

#include <gtest/gtest.h>

namespace uploader {
namespace {

TEST(UploadRunTest, IntervalOfTheAfterSalesServer) {
  struct Case {
    db::Value sjsjjg;
    std::optional<int> minutes;
  };
  const Case cases[] = {
      {db::Value(int64_t{5}), 5},
      {db::Value(), 0},  // NULL or no row: 0, which the run makes 30
      {db::Value(int64_t{0}), 0},
      {db::Value(" 15 "), 15},
      {db::Value(db::Decimal{"20.00"}), 20},
      {db::Value(60.0), 60},
      {db::Value(int64_t{-5}), std::nullopt},
      {db::Value("-1"), std::nullopt},
      {db::Value(db::Decimal{"2.5"}), std::nullopt},
      {db::Value(2.5), std::nullopt},
      {db::Value("abc"), std::nullopt},
      {db::Value(""), std::nullopt},
      {db::Value(int64_t{1} << 40), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IntervalMinutesOf(c.sjsjjg), c.minutes) << c.sjsjjg.ToText();
  }
}

}  // namespace
}  // namespace uploader
