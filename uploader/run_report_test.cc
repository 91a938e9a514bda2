#include "uploader/run_report.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/test_support.h"

namespace uploader {
namespace {

namespace fs = std::filesystem;

TEST(RunReport, ReportsOfTheSameSecondAreKeptSideBySide) {
  common::testing::TempDir dir;
  const std::string folder = dir.file("reports/sub");  // created on demand
  nlohmann::json first = {{"start", "2026-04-15 12:00:00"}, {"n", 1}};
  nlohmann::json second = {{"start", "2026-04-15 12:00:00"}, {"n", 2}};
  EXPECT_EQ(WriteRunReport(first, folder), folder + "/run-20260415-120000.json");
  EXPECT_EQ(WriteRunReport(second, folder), folder + "/run-20260415-120000-2.json");
  EXPECT_EQ(nlohmann::json::parse(common::testing::ReadFile(folder + "/run-20260415-120000.json")),
            first);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
  // A folder that cannot be created is an error naming the file.
  common::testing::WriteFile(dir.file("plain"), "x");
  EXPECT_THROW(WriteRunReport(first, dir.file("plain")), std::runtime_error);
}

TEST(RunReport, PruningRemovesOnlyOldReports) {
  common::testing::TempDir dir;
  struct Case {
    const char* name;
    bool kept;
  };
  const Case cases[] = {
      {"run-20260314-235959.json", false},    // 32 days before today
      {"run-20260315-000000-2.json", false},  // 31 days
      {"run-20260316-000000.json", true},     // 30 days
      {"run-20260415-120000.json", true},     // today
      {"run-2026031x-000000.json", true},     // not a report name
      {"notes-20200101.json", true},
  };
  for (const Case& c : cases) common::testing::WriteFile(dir.file(c.name), "{}");
  EXPECT_EQ(PruneRunReports(dir.path(), 30, common::LocalTime{2026, 4, 15, 9, 0, 0, 0}), 2);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir.file(c.name)), c.kept) << c.name;
}

}  // namespace
}  // namespace uploader
