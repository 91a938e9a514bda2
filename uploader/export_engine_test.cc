// The export engine against real embedded databases: a station database, a central database
// and the central repair server's module in the same process.
#include "uploader/export_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "uploader/test_support.h"

namespace uploader {
namespace {

using testing::RowTexts;

class ExportEngineTest : public ::testing::Test {
 protected:
  bool Export(const std::string& table, const std::string& display = "",
              const std::string& filter = " and 1=1 ", const std::string& upload = "370101",
              const std::string& fwzh = "370101", const std::string& fc = "") {
    return ExportTable(f_.ctx, table, display, filter, upload, fwzh, fc);
  }
  db::Connection& local() { return *f_.local; }
  db::Connection& central() { return *f_.central_db; }

  testing::UploadFixture f_;
};

TEST_F(ExportEngineTest, CopiesValuesExactlyAndUnderTheUploadNumber) {
  local().Execute(
      "insert into T_KHXX(fwzh,fc,khh,khmc,lxr,jf,ye,pxh,bz) values"
      "('370101','','K''1','O''Brien''s garage',null,12.50,null,7,'  padded'),"
      "('370101','','K2','李四','',0,1,8,null),"
      "('370102','','K3','other station','',0,1,9,null)");
  ASSERT_TRUE(Export("T_KHXX", "客户信息表", " and 1=1 ", "880001"));
  EXPECT_EQ(
      RowTexts(central(), "select fwzh,fc,khh,khmc,lxr,jf,ye,pxh,bz from T_KHXX order by khh"),
      (std::vector<std::string>{"880001\t\tK'1\tO'Brien's garage\t\t12.50\t\t\t  padded",
                                "880001\t\tK2\t李四\t\t0.00\t1.00\t\t"}));
  // Sent again: the central copy is replaced, not doubled.
  ASSERT_TRUE(Export("T_KHXX", "客户信息表", " and 1=1 ", "880001"));
  EXPECT_EQ(RowTexts(central(), "select khh from T_KHXX order by khh").size(), 2u);
  EXPECT_TRUE(f_.log.empty());
}

TEST_F(ExportEngineTest, NullDateTimesStayNullAndDateTimesKeepTheirValue) {
  local().Execute(
      "insert into T_WTS(fwzh,fc,wtsh,cp_dm,wtrq,jsrq,jsbz,lc) values"
      "('370101','','W1','Tarvik','2011-04-18 09:05:07.123',null,1,null),"
      "('370101','','W2','Tarvik','2011-12-01 23:59:59',null,0,5)");
  ASSERT_TRUE(Export("T_WTS", "委托书"));
  EXPECT_EQ(RowTexts(central(), "select wtsh,wtrq,jsrq,jsbz,lc from T_WTS order by wtsh"),
            RowTexts(local(), "select wtsh,wtrq,jsrq,jsbz,lc from T_WTS order by wtsh"));
  EXPECT_EQ(RowTexts(central(), "select count(*) from T_WTS where jsrq is null"),
            (std::vector<std::string>{"2"}));
}

TEST_F(ExportEngineTest, BatchesOfTwoThousandStatements) {
  // One statement per opinion row (the conditional form holds its own delete).
  struct Case {
    int rows;
    std::vector<int> batches;
  };
  const Case cases[] = {{0, {}}, {1999, {1999}}, {2000, {2000}}, {2001, {2000, 1}}};
  for (const Case& c : cases) {
    local().Execute("delete from T_KHYJ");
    local().Begin();
    for (int i = 0; i < c.rows; ++i) {
      local().Execute("insert into T_KHYJ(fwzh,fc,yjdh,zt) values('370101','',:k,'未处理')",
                      {{"k", "Y" + std::to_string(i)}});
    }
    local().Commit();
    f_.central.batch_sizes.clear();
    ASSERT_TRUE(Export("T_KHYJ", "客户意见表")) << c.rows;
    EXPECT_EQ(f_.central.batch_sizes, c.batches) << c.rows;
    EXPECT_EQ(RowTexts(central(), "select count(*) from T_KHYJ"),
              (std::vector<std::string>{std::to_string(c.rows)}));
  }
}

TEST_F(ExportEngineTest, DetailDocumentReplacedAsAWhole) {
  local().Execute(
      "insert into T_WTS(fwzh,fc,wtsh,cp_dm) values('370101','01','W1','Tarvik'),"
      "('370101','01','W2','Tarvik');"
      "insert into T_WTS_WXXM(fwzh,fc,wtsh,xh,xmmc) values('370101','01','W1',1,'a'),"
      "('370101','01','W1',2,'b'),('370101','01','W2',1,'c')");
  central().Execute(
      "insert into T_WTS_WXXM(fwzh,fc,wtsh,xh,xmmc) values('370101','01','W1',1,'old'),"
      "('370101','01','W1',2,'old'),('370101','01','W1',3,'old'),('370101','01','W9',1,'kept')");
  // The filter plays no part for a detail table.
  ASSERT_TRUE(Export("T_WTS_WXXM", "委托书-维修项目", " and 1=0 ", "370101", "370101", "01"));
  EXPECT_EQ(RowTexts(central(), "select wtsh,xh,xmmc from T_WTS_WXXM order by wtsh,xh"),
            (std::vector<std::string>{"W1\t1\ta", "W1\t2\tb", "W2\t1\tc", "W9\t1\tkept"}));
  EXPECT_EQ(f_.central.batch_sizes, std::vector<int>{5});  // two deletes, three inserts
}

TEST_F(ExportEngineTest, ProcessedOpinionIsLeftAlone) {
  local().Execute(
      "insert into T_KHYJ(fwzh,fc,yjdh,yjnr,zt) values('370101','','Y1','new text','未处理'),"
      "('370101','','Y2','new text','未处理')");
  central().Execute(
      "insert into T_KHYJ(fwzh,fc,yjdh,yjnr,zt) values('370101','','Y1','centre text','已处理'),"
      "('370101','','Y2','old text','未处理')");
  ASSERT_TRUE(Export("T_KHYJ", "客户意见表"));
  EXPECT_EQ(RowTexts(central(), "select yjdh,yjnr,zt from T_KHYJ order by yjdh"),
            (std::vector<std::string>{"Y1\tcentre text\t已处理", "Y2\tnew text\t未处理"}));
}

TEST_F(ExportEngineTest, ServiceCarsAreReplacedNotRepeated) {
  local().Execute(
      "insert into T_FWC(fwzh,fc,cphm,lc) values('370101','','A1',1),('370101','','A2',2)");
  central().Execute("insert into T_FWC(fwzh,fc,cphm) values('370101','01','branch car')");
  ASSERT_TRUE(Export("T_FWC", "服务车记录表"));
  ASSERT_TRUE(Export("T_FWC", "服务车记录表"));
  EXPECT_EQ(RowTexts(central(), "select fc,cphm from T_FWC order by cphm"),
            (std::vector<std::string>{"\tA1", "\tA2", "01\tbranch car"}));
  // The station removed every car: the central rows go too, the branch's stay.
  local().Execute("delete from T_FWC");
  ASSERT_TRUE(Export("T_FWC", "服务车记录表"));
  EXPECT_EQ(RowTexts(central(), "select fc,cphm from T_FWC order by cphm"),
            (std::vector<std::string>{"01\tbranch car"}));
  EXPECT_EQ(f_.central.batch_sizes.back(), 1);
}

TEST_F(ExportEngineTest, ColumnsTheEngineNeverCopies) {
  local().Execute(
      "insert into T_CLXX(fwzh,fc,khh,cl_dm,cp_dm,cjzdj_encode) "
      "values('370101','','K1','C1','Tarvik','secret')");
  local().Execute("insert into T_ZYXX(fwzh,fc,zydm,zymc,zp) values('370101','','Z1','王',:zp)",
                  {{"zp", db::Value(db::Bytes{1, 2})}});
  ASSERT_TRUE(Export("T_CLXX", "车辆信息表"));
  ASSERT_TRUE(Export("T_ZYXX", "人员信息表"));
  EXPECT_EQ(RowTexts(central(), "select cl_dm,cjzdj_encode from T_CLXX"),
            (std::vector<std::string>{"C1\t"}));
  EXPECT_EQ(RowTexts(central(), "select zydm,zymc,zp from T_ZYXX"),
            (std::vector<std::string>{"Z1\t王\t"}));
}

TEST_F(ExportEngineTest, FailuresAreLoggedAndReported) {
  struct Case {
    std::string table;
    std::string setup_central;
    std::string message;
  };
  const Case cases[] = {
      {"T_NOSUCH", "", "数据检索出错！！！！    "},
      {"T_HYXX", "drop table T_HYXX", "远程执行出错！！！！    "},
  };
  local().Execute("insert into T_HYXX(fwzh,fc,hyh) values('370101','','H1')");
  for (const Case& c : cases) {
    f_.log.clear();
    if (!c.setup_central.empty()) central().Execute(c.setup_central);
    EXPECT_FALSE(Export(c.table, "x")) << c.table;
    EXPECT_EQ(f_.log, std::vector<std::string>{c.message}) << c.table;
  }
}

TEST_F(ExportEngineTest, RolledBackBatchLeavesEarlierBatchesApplied) {
  f_.ctx.batch_limit = 4;
  // The third member's insert collides with a central row of another station on a unique
  // index, so the second batch fails.
  local().Execute(
      "insert into T_HYXX(fwzh,fc,hyh,khh) values('370101','','H1','K1'),('370101','','H2','K2'),"
      "('370101','','H3','K3'),('370101','','H4','K4')");
  central().Execute("create unique index ux_hyxx_khh on T_HYXX(khh)");
  central().Execute("insert into T_HYXX(fwzh,fc,hyh,khh) values('370199','','HX','K3')");
  EXPECT_FALSE(Export("T_HYXX", "会员信息库"));
  EXPECT_EQ(f_.log, std::vector<std::string>{"远程执行出错！！！！    "});
  EXPECT_EQ(RowTexts(central(), "select hyh from T_HYXX order by hyh"),
            (std::vector<std::string>{"H1", "H2", "HX"}));
}

TEST_F(ExportEngineTest, NothingIsSentAfterARolledBackBatch) {
  // Batches are sent while the next is built: the batch built behind the failing one, and
  // everything after it, must never reach the centre, and the report counts what was sent.
  f_.ctx.batch_limit = 2;
  local().Begin();
  for (int i = 1; i <= 6; ++i) {
    local().Execute("insert into T_HYXX(fwzh,fc,hyh,khh) values('370101','',:h,:k)",
                    {{"h", "H" + std::to_string(i)}, {"k", "K" + std::to_string(i)}});
  }
  local().Commit();
  central().Execute("create unique index ux_hyxx_khh on T_HYXX(khh)");
  central().Execute("insert into T_HYXX(fwzh,fc,hyh,khh) values('370199','','HX','K2')");
  std::vector<TableReport> reports;
  f_.ctx.on_table = [&](const TableReport& t) { reports.push_back(t); };
  EXPECT_FALSE(Export("T_HYXX", "会员信息库"));
  EXPECT_EQ(f_.log, std::vector<std::string>{"远程执行出错！！！！    "});
  EXPECT_EQ(f_.central.batch_sizes, (std::vector<int>{2, 2}));
  EXPECT_EQ(RowTexts(central(), "select hyh from T_HYXX order by hyh"),
            (std::vector<std::string>{"H1", "HX"}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].ok);
  EXPECT_EQ(reports[0].statements, 4);
  EXPECT_EQ(reports[0].batches, 2);
  EXPECT_GE(reports[0].central_seconds, 0.0);

  // A call that ends in an error (the connection lost during the second batch) reports the
  // error and sends nothing more either.
  central().Execute("delete from T_HYXX where hyh='HX'");
  f_.log.clear();
  f_.central.batch_sizes.clear();
  f_.central.on_call = [&] {
    if (f_.central.batch_sizes.size() == 1) throw remote::RemoteError("connection lost");
  };
  EXPECT_FALSE(Export("T_HYXX", "会员信息库"));
  EXPECT_EQ(f_.log, std::vector<std::string>{"connection lost"});
  EXPECT_EQ(f_.central.batch_sizes, (std::vector<int>{2}));
}

TEST_F(ExportEngineTest, AReadErrorBehindARolledBackBatchReportsTheBatch) {
  // The local read fails (at H0700, through the filter) while the first batch is at the
  // centre, which rolls it back: sent one by one, the read would never have gone on, so the
  // failure is the batch's.
  f_.ctx.batch_limit = 1000;  // 500 rows a batch
  local().Begin();
  for (int i = 0; i < 1000; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "%04d", i);  // rows come in the order of the key
    local().Execute("insert into T_HYXX(fwzh,fc,hyh,khh) values('370101','',:h,:k)",
                    {{"h", std::string("H") + key}, {"k", std::string("K") + key}});
  }
  local().Commit();
  central().Execute("create unique index ux_hyxx_khh on T_HYXX(khh)");
  central().Execute("insert into T_HYXX(fwzh,fc,hyh,khh) values('370199','','HX','K0100')");
  f_.central.on_call = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
  const std::string failing_read =
      " and (case when hyh='H0700' then convert(int, hyh) else 1 end) = 1 ";
  EXPECT_FALSE(Export("T_HYXX", "会员信息库", failing_read));
  EXPECT_EQ(f_.log, std::vector<std::string>{"远程执行出错！！！！    "});
  EXPECT_EQ(f_.central.batch_sizes, (std::vector<int>{1000}));
  // Without the rolled-back batch the read error is the failure.
  central().Execute("delete from T_HYXX");
  f_.log.clear();
  EXPECT_FALSE(Export("T_HYXX", "会员信息库", failing_read));
  ASSERT_EQ(f_.log.size(), 1u);
  EXPECT_NE(f_.log[0].find("Conversion failed"), std::string::npos) << f_.log[0];
}

TEST_F(ExportEngineTest, TimeSplitOfAnExport) {
  local().Begin();
  for (int i = 0; i < 50; ++i) {
    local().Execute("insert into T_HYXX(fwzh,fc,hyh) values('370101','',:h)",
                    {{"h", "H" + std::to_string(i)}});
  }
  local().Commit();
  f_.ctx.batch_limit = 10;
  std::vector<TableReport> reports;
  f_.ctx.on_table = [&](const TableReport& t) { reports.push_back(t); };
  ASSERT_TRUE(Export("T_HYXX", "会员信息库"));
  ASSERT_EQ(reports.size(), 1u);
  const TableReport& t = reports[0];
  EXPECT_EQ(t.batches, 10);
  EXPECT_GT(t.read_seconds, 0.0);
  EXPECT_GT(t.build_seconds, 0.0);
  EXPECT_GT(t.central_seconds, 0.0);
  // The parts on the upload thread never add up to more than the call took.
  EXPECT_LE(t.read_seconds + t.build_seconds + t.wait_seconds, t.seconds);
  TimeSplit split;
  split.Add(t);
  split.Add(t);
  EXPECT_DOUBLE_EQ(split.central_seconds, 2 * t.central_seconds);
  EXPECT_NE(split.Describe().find("waiting for the centre"), std::string::npos);
}

TEST_F(ExportEngineTest, StopRequestEndsAfterTheBatchInFlight) {
  std::atomic<bool> stop{false};
  f_.ctx.stop = &stop;
  f_.central.on_call = [&] { stop = true; };  // the service is told to end during the first batch
  f_.ctx.batch_limit = 2;
  local().Execute(
      "insert into T_HYXX(fwzh,fc,hyh) "
      "values('370101','','H1'),('370101','','H2'),('370101','','H3')");
  EXPECT_FALSE(Export("T_HYXX", "会员信息库"));
  EXPECT_EQ(f_.central.batch_sizes, std::vector<int>{2});
  EXPECT_EQ(RowTexts(central(), "select hyh from T_HYXX"), std::vector<std::string>{"H1"});
  // A table that starts after the stop sends nothing.
  EXPECT_FALSE(Export("T_HYXX", "会员信息库"));
  EXPECT_EQ(f_.central.batch_sizes, std::vector<int>{2});
}

}  // namespace
}  // namespace uploader
