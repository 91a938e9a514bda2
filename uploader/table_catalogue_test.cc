// The catalogue's steps against a station and a central database in the same process.
#include "uploader/table_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "database/embedded/embedded_connection.h"
#include "uploader/test_support.h"
#include "uploader/time_text.h"

namespace uploader {
namespace {

using testing::RowTexts;

class TableCatalogueTest : public ::testing::Test {
 protected:
  TableCatalogueTest() {
    w_.fwzh = "370101";
    w_.upload_number = "370101";
    w_.brand = "Tarvik";
    w_.window_end = common::CurrentClock().Now();
    w_.window_start = AddMinutes(w_.window_end, -60);
    // ComposeFilters runs only after the station numbers and both window bounds are set; the
    // failure test calls it again after moving window_end.
    ComposeFilters(w_);
    // The tests extend this month text into work-order numbers (month_ + "0001") and visit dates
    // (month_ + "01"), so the rows fall in the window's month.
    month_ = FormatMonth6(w_.window_end);
    // Let the tests date rows themselves: updates keep the UpdateRQ they write.
    for (const char* t : {"T_XS", "T_WTS", "T_HF", "T_DD"}) {
      // Without these drops, the updates in Local() and in the window test would be restamped, and
      // the backdated or boundary-stamped rows would no longer sit where the tests put them.
      db::embedded::ExecuteNative(*f_.local,
                                  std::string("drop trigger \"tr_") + t + "_UpdateRQ_upd\"");
    }
  }

  // Resets the counter so that each Run can be checked for exactly one completion callback, or
  // none when the procedure stops early.
  CatalogueOutcome Run() {
    completions_ = 0;
    return RunCatalogue(f_.ctx, w_, [this] { ++completions_; });
  }
  // Rows written before the window: only the synchronisation steps can send them.
  void Local(const std::string& sql) {
    // The statements are joined with ";" into one Execute. Each update covers the whole table, not
    // only the rows `sql` inserted. Only T_WTS, T_HF and T_DD are backdated; rows of other tables
    // stay as inserted.
    f_.local->Execute(sql +
                      "; update T_WTS set UpdateRQ='2011-01-01'; "
                      "update T_HF set UpdateRQ='2011-01-01'; "
                      "update T_DD set UpdateRQ='2011-01-01'");
  }
  bool Logged(const std::string& line) const {
    return std::find(f_.log.begin(), f_.log.end(), line) != f_.log.end();
  }

  testing::UploadFixture f_;
  StationWindow w_;
  std::string month_;
  // Completion callbacks of the latest Run.
  int completions_ = 0;
};

// The first run is the main site's (fc empty); the second is branch "01". Both must log the final
// completion line twice: once after the member table and once at the very end.
TEST_F(TableCatalogueTest, MainSiteAndBranchMessagesInOrder) {
  CatalogueOutcome out = Run();
  EXPECT_TRUE(out.all_steps);
  EXPECT_EQ(completions_, 1);
  const std::vector<std::string> expected_head = {
      "正在导出销售表",      "导出销售表完成",     "正在导出销售明细表", "导出销售明细表完成",
      "正在导出车辆信息表",  "导出车辆信息表完成", "正在导出委托书",     "导出委托书完成",
      "正在导出委托书-材料", "导出委托书-材料成功"};
  // Guards the ten-line slice below from reading past the end of the log.
  ASSERT_GE(f_.log.size(), expected_head.size());
  EXPECT_EQ(std::vector<std::string>(f_.log.begin(), f_.log.begin() + 10), expected_head);
  EXPECT_EQ(std::count(f_.log.begin(), f_.log.end(), "导出完成"), 2);
  EXPECT_TRUE(Logged("导出库存表完成"));
  EXPECT_TRUE(Logged("导出配件标准库完成"));
  EXPECT_EQ(f_.log.back(), "导出完成");
  // The history comes after the member table, before the operation log.
  auto done = std::find(f_.log.begin(), f_.log.end(), "导出完成");
  EXPECT_EQ(*(done - 1), "导出会员信息完成");
  EXPECT_EQ(*(done + 1), "正在导出操作日志");

  f_.log.clear();
  // For the branch, the two standard-library tables are skipped, but the rest of the catalogue and
  // the history still run.
  w_.fc = "01";
  EXPECT_TRUE(Run().all_steps);
  EXPECT_FALSE(Logged("正在导出维修工时标准库"));
  EXPECT_FALSE(Logged("正在导出配件标准库"));
  EXPECT_EQ(std::count(f_.log.begin(), f_.log.end(), "导出完成"), 2);
}

// Dropping the central T_XS makes the first remote statement fail. The station row, with the
// window end moved a minute ahead, gives that step something inside the window to send. The log
// must then hold exactly three lines: the start, the remote error text with its trailing spaces,
// and the table's failure line. The completion callback never fires.
TEST_F(TableCatalogueTest, FailedFirstTableEndsTheProcedureWithoutHistory) {
  f_.central_db->Execute("drop table T_XS");
  f_.local->Execute("insert into T_XS(fwzh,fc,xsdh) values('370101','','XS1')");
  w_.window_end = AddMinutes(common::CurrentClock().Now(), 1);
  ComposeFilters(w_);
  CatalogueOutcome out = Run();
  EXPECT_FALSE(out.completed_history);
  EXPECT_EQ(completions_, 0);
  EXPECT_EQ(f_.log, (std::vector<std::string>{"正在导出销售表", "远程执行出错！！！！    ",
                                              "销售表导出出错"}));
}

// The counts match on both sides, so only a comparison by key finds W3 missing centrally. W3 must
// arrive with its material and repair-item rows, and W9 must stay.
TEST_F(TableCatalogueTest, WorkOrderGapRepairGoesByKey) {
  const std::string w1 = month_ + "0001", w2 = month_ + "0002", w3 = month_ + "0003",
                    w9 = month_ + "0009";
  Local("insert into T_WTS(fwzh,fc,wtsh,cp_dm) values('370101','','" + w1 +
        "','Tarvik'),('370101','','" + w2 + "','Tarvik'),('370101','','" + w3 +
        "','Tarvik');"
        "insert into T_WTS_CL(fwzh,fc,wtsh,xh,clh) values('370101','','" +
        w3 +
        "',1,'P3');"
        "insert into T_WTS_WXXM(fwzh,fc,wtsh,xh,xmmc) values('370101','','" +
        w3 + "',1,'repair')");
  // The centre holds as many work orders as the station, but W9 in place of W3.
  f_.central_db->Execute("insert into T_WTS(fwzh,fc,wtsh,cp_dm) values('370101','','" + w1 +
                         "','Tarvik'),('370101','','" + w2 + "','Tarvik'),('370101','','" + w9 +
                         "','Tarvik')");
  ASSERT_TRUE(Run().all_steps);
  EXPECT_EQ(RowTexts(*f_.central_db, "select wtsh from T_WTS order by wtsh"),
            (std::vector<std::string>{w1, w2, w3, w9}));
  // RowTexts joins columns with a tab. Only W3 had details locally, so it is the only work order
  // with rows here.
  EXPECT_EQ(RowTexts(*f_.central_db, "select wtsh,clh from T_WTS_CL"),
            std::vector<std::string>{w3 + "\tP3"});
  EXPECT_EQ(RowTexts(*f_.central_db, "select wtsh,xmmc from T_WTS_WXXM"),
            std::vector<std::string>{w3 + "\trepair"});
}

TEST_F(TableCatalogueTest, VisitRepairAndCleanUpGoByKey) {
  const std::string tqrq = month_ + "01";
  // Local V1, V3 open; the centre V1 open, V2 open, V9 closed: as many visits on each side.
  Local("insert into T_HF(fwzh,fc,hfdh,TQRQ,hfzt) values('370101','','V1','" + tqrq +
        "','0'),('370101','','V3','" + tqrq + "','0')");
  f_.central_db->Execute("insert into T_HF(fwzh,fc,hfdh,TQRQ,hfzt) values('370101','','V1','" +
                         tqrq + "','0'),('370101','','V2','" + tqrq + "','0'),('370101','','V9','" +
                         tqrq +
                         "','1');"
                         "insert into T_WTS_HF(fwzh,fc,wtsh,xh) values('370101','','V2',1)");
  ASSERT_TRUE(Run().all_steps);
  // V3 sent, V2 (open centrally, not locally) deleted with its details, V9 left alone.
  EXPECT_EQ(RowTexts(*f_.central_db, "select hfdh from T_HF order by hfdh"),
            (std::vector<std::string>{"V1", "V3", "V9"}));
  // The T_WTS_HF row keyed by V2 went together with V2.
  EXPECT_EQ(RowTexts(*f_.central_db, "select count(*) from T_WTS_HF"),
            std::vector<std::string>{"0"});
}

// The station decides every case here. V2, closed locally but open centrally, is removed with its
// detail. Order D takes the station's state 4 and line, and E, absent locally, is dropped. P1's
// central stock of 5 becomes 0 and P2 is added; ToText shows the quantities with two decimals.
TEST_F(TableCatalogueTest, VisitsOrdersAndStockFollowTheStation) {
  const std::string tqrq = month_ + "01";
  Local("insert into T_HF(fwzh,fc,hfdh,TQRQ,hfzt) values('370101','','V1','" + tqrq +
        "','0'),"
        "('370101','','V2','" +
        tqrq +
        "','1');"
        "insert into T_DD(fwzh,fc,ddh,zt) values('370101','','D','4');"
        "insert into T_DD_MX(fwzh,fc,ddh,xh,clh) values('370101','','D',1,'new line');"
        "insert into T_PJ_KC(fwzh,fc,cldl,clh,sl) "
        "values('370101','','A','P1',0),('370101','','A','P2',2)");
  f_.central_db->Execute(
      "insert into T_HF(fwzh,fc,hfdh,TQRQ,hfzt) values('370101','','V1','" + tqrq +
      "','0'),"
      "('370101','','V2','" +
      tqrq +
      "','0');"
      "insert into T_WTS_HF(fwzh,fc,wtsh,xh) values('370101','','V2',1);"
      "insert into T_DD(fwzh,fc,ddh,zt) values('370101','','D','3'),('370101','','E','3');"
      "insert into T_DD_MX(fwzh,fc,ddh,xh,clh) values('370101','','D',1,'old "
      "line'),('370101','','E',1,'x');"
      "insert into T_PJ_KC(fwzh,fc,cldl,clh,sl) values('370101','','A','P1',5)");
  ASSERT_TRUE(Run().all_steps);
  EXPECT_EQ(RowTexts(*f_.central_db, "select hfdh from T_HF"), std::vector<std::string>{"V1"});
  EXPECT_EQ(RowTexts(*f_.central_db, "select count(*) from T_WTS_HF"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(RowTexts(*f_.central_db, "select ddh,zt from T_DD"), std::vector<std::string>{"D\t4"});
  EXPECT_EQ(RowTexts(*f_.central_db, "select ddh,clh from T_DD_MX"),
            std::vector<std::string>{"D\tnew line"});
  EXPECT_EQ(RowTexts(*f_.central_db, "select clh,sl from T_PJ_KC order by clh"),
            (std::vector<std::string>{"P1\t0.00", "P2\t2.00"}));
}

// Rows stamped exactly at window_start or window_end stay behind; only the row a minute after the
// start is sent. The dropped T_XS trigger keeps these stamps as written, and Run's outcome is not
// checked, only the central rows.
TEST_F(TableCatalogueTest, WindowBoundsAreExclusive) {
  const std::string start = common::FormatSqlDateTime(w_.window_start);
  const std::string end = common::FormatSqlDateTime(w_.window_end);
  f_.local->Execute(
      "insert into T_XS(fwzh,fc,xsdh) values('370101','','AT_START'),('370101','','AT_END'),"
      "('370101','','INSIDE')");
  f_.local->Execute("update T_XS set UpdateRQ='" + start + "' where xsdh='AT_START'");
  f_.local->Execute("update T_XS set UpdateRQ='" + end + "' where xsdh='AT_END'");
  f_.local->Execute("update T_XS set UpdateRQ='" +
                    common::FormatSqlDateTime(AddMinutes(w_.window_start, 1)) +
                    "' where xsdh='INSIDE'");
  Run();
  EXPECT_EQ(RowTexts(*f_.central_db, "select xsdh from T_XS"), std::vector<std::string>{"INSIDE"});
}

}  // namespace
}  // namespace uploader
