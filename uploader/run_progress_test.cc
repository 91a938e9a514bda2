/*
 * Checks RunProgress text: empty before a run; during it, the station's position against the
 * listed count, its station/branch with '-' for no branch, and the table's display and name; after
 * the end, the count of completed stations.
 */
#include <gtest/gtest.h>

#include "uploader/main_form_model.h"
#include "uploader/upload_run.h"

namespace uploader {
namespace {

TEST(RunProgress, StationCountAndTableDuringARunThenTheOutcome) {
  RunProgress p;
  EXPECT_EQ(p.Text(), "");
  p.OnRunStart();
  p.OnStationList(2);
  StationReport a;
  a.fwzh = "370102";
  p.OnTableStart(a, "T_XS", "销售表");
  EXPECT_EQ(p.Text(), "正在上传 1/2：370102/- 销售表 (T_XS)");
  a.completed = true;
  p.OnStation(a);
  StationReport b;
  b.fwzh = "370101";
  b.fc = "01";
  p.OnTableStart(b, "T_WTS", "委托书");
  EXPECT_EQ(p.Text(), "正在上传 2/2：370101/01 委托书 (T_WTS)");
  p.OnStation(b);  // not completed
  // The summary is empty, so the completed count must come from the OnStation calls.
  p.OnRunEnd(RunSummary{});
  EXPECT_EQ(p.Text(), "上次上传：1/2 个服务站完成");
}

}  // namespace
}  // namespace uploader
