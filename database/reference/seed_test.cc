#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/text_util.h"
#include "database/reference/password_cipher.h"
#include "database/reference/reference.h"
#include "database/reference/test_database.h"

namespace db::reference {
namespace {

using testing::Backend;
using testing::TestDatabase;

class ReferenceSeed : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { SKIP_UNLESS_BACKEND_AVAILABLE(GetParam()); }
  Backend backend() const { return GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Backends, ReferenceSeed, testing::Backends(), testing::BackendParamName);

long long Count(Connection& con, const std::string& sql) {
  return std::stoll(con.Query(sql).rows.at(0).at(0).ToText());
}

TEST_P(ReferenceSeed, CountsFollowTheOptions) {
  TestDatabase db(DatabaseKind::kStation, "DEZ_AD", backend());
  auto con = db.Open();
  SeedOptions o;
  o.stations = 2;
  o.branches_per_station = 2;
  o.work_orders_per_branch = 7;
  o.lines_per_work_order = 2;
  SeedCounts counts = SeedDemoData(*con, o);
  const int sites = 2 * 3;
  EXPECT_EQ(counts.Of("T_WTS"), sites * 7);
  EXPECT_EQ(counts.Of("t_wts"), sites * 7);
  // Two lines per work order, two per sale, one stocktake difference per site.
  EXPECT_EQ(counts.Of("T_WTS_CL"), sites * (7 * 2 + o.sales_per_branch * 2 + 1));
  EXPECT_EQ(counts.Of("t_fwzxx"), sites + 2);  // with 000000 and 999999
  EXPECT_EQ(counts.Of("T_PJ_KC"), sites * o.parts_per_branch);
  for (const auto& [table, n] : counts.tables) {
    EXPECT_EQ(Count(*con, "select count(*) from " + table), n) << table;
  }
  EXPECT_EQ(Count(*con, "select count(*) from T_WTS where cp_dm='Tarvik'"), sites * 7);
  // Every detail of a work order's provider has rows for the first work order of a site.
  std::string wtsh = con->Query("select min(wtsh) from sp_gzd where fwzh='370101' and fc=''")
                         .rows.at(0)
                         .at(0)
                         .ToText();
  for (const char* detail : {"t_wts_wxxm", "t_wts_fj", "t_wts_cl", "t_wts_ygcl", "sp_gzd_gs",
                             "sp_sbd", "sp_gzd", "sp_gzd_cl", "t_wts_zp"}) {
    EXPECT_GT(Count(*con, std::string("select count(*) from ") + detail +
                              " where fwzh='370101' and fc='' and wtsh='" + wtsh + "'"),
              0)
        << detail;
  }
  // Work orders carry the month they were opened in: "yyyyMM" and four digits, so this
  // month's are found by that prefix.
  const common::LocalTime now = common::CurrentClock().Now();
  char month[16];
  std::snprintf(month, sizeof month, "%04d%02d", now.year, now.month);
  EXPECT_GT(
      Count(*con, std::string("select count(*) from T_WTS where wtsh like '") + month + "____'"),
      0);
  for (const auto& row : con->Query("select wtsh, wtrq from T_WTS").rows) {
    const std::string number = row.at(0).ToText();
    ASSERT_EQ(number.size(), 10u) << number;
    EXPECT_EQ(number.substr(0, 6), common::FormatDate8(row.at(1).as_datetime()).substr(0, 6))
        << number;
  }
  // One login record is left open for the start-up step to close.
  EXPECT_EQ(Count(*con, "select count(*) from T_CZRZ where tcsj=''"), 2);
}

TEST_P(ReferenceSeed, DemoOperatorsLogInWithTheirPasswords) {
  TestDatabase db(DatabaseKind::kStation, "DEZ_AD", backend());
  auto con = db.Open();
  SeedOptions o;
  o.stations = 1;
  o.work_orders_per_branch = 1;
  SeedDemoData(*con, o);
  for (const auto& op : DemoOperators()) {
    ResultSet rs = con->Query("select czy_mm, zt from t_czy where fwzh=:f and fc=:c and czy_dm=:d",
                              {{"f", op.fwzh}, {"c", op.fc}, {"d", op.czy_dm}});
    ASSERT_EQ(rs.rows.size(), 1u) << op.czy_mc;
    EXPECT_EQ(DecipherPassword(rs.rows[0][0].ToText(), op.czy_dm), op.password) << op.czy_mc;
    EXPECT_EQ(common::Trim(rs.rows[0][1].ToText()), op.zt);
  }
  EXPECT_EQ(Count(*con, "select count(*) from t_czy where fwzh='370101' and czy_mc='王芳'"), 2);
  EXPECT_EQ(Count(*con,
                  "select count(*) from t_czy where fwzh='370101' and fc='01' and "
                  "czy_mc='陈静'"),
            2);
  EXPECT_EQ(Count(*con, "select count(*) from t_czy where zt='0'"), 1);
}

// The rows of a freshly seeded station database (default options, clock at a fixed day), one
// line per row, without UpdateRQ: that is the database's own clock at the write.
std::vector<std::string> SeededRows(Backend backend) {
  auto clock = std::make_shared<common::FixedClock>(common::LocalTime{2026, 12, 12, 10, 0, 0, 0});
  common::SetCurrentClock(clock);
  std::vector<std::string> lines;
  {
    TestDatabase db(DatabaseKind::kStation, "DEZ_AD", backend);
    auto con = db.Open();
    SeedDemoData(*con, {});
    for (const char* sql : {"select * from T_KHXX order by fwzh, fc, khh",
                            "select * from T_WTS order by fwzh, fc, wtsh",
                            "select * from T_WTS_CL order by fwzh, fc, wtsh, xh",
                            "select * from T_PJ_KC order by fwzh, fc, cldl, clh",
                            "select * from t_czy order by fwzh, fc, czy_dm"}) {
      const ResultSet rs = con->Query(sql);
      const int stamp = rs.ColumnIndex("UpdateRQ");
      for (const auto& row : rs.rows) {
        std::string line = sql;
        for (size_t i = 0; i < row.size(); ++i) {
          if (static_cast<int>(i) != stamp) line += "|" + row[i].ToText();
        }
        lines.push_back(line);
      }
    }
  }
  common::SetCurrentClock(nullptr);
  return lines;
}

void ExpectSameRows(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  ASSERT_FALSE(a.empty());
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "row " << i;
}

TEST_P(ReferenceSeed, SameOptionsGiveTheSameRows) {
  ExpectSameRows(SeededRows(backend()), SeededRows(backend()));
}

// What the demo data writes does not depend on the backend: the same rows, to the last
// decimal and millisecond.
TEST(ReferenceSeedBackends, BothBackendsHoldTheSameRows) {
  SKIP_UNLESS_BACKEND_AVAILABLE(Backend::kPostgres);
  ExpectSameRows(SeededRows(Backend::kEmbedded), SeededRows(Backend::kPostgres));
}

TEST_P(ReferenceSeed, AfterSalesDatabase) {
  TestDatabase db(DatabaseKind::kAfterSales, "DEZ_AD", backend());
  auto con = db.Open();
  SeedCounts counts = SeedAfterSalesData(*con, {});
  EXPECT_EQ(counts.Of("fwzk"), 3);
  EXPECT_EQ(con->Query(" select mc from cssz where bh='wf' ").rows.at(0).at(0).ToText(),
            "1.11.0415.1");
  // Reached the way the upload run asks for it, with the three-part name.
  ResultSet rs = con->Query(" select wxdascbz,sjsjjg from dez_ad.dbo.t_fwzxx where fwzh='370101' ");
  ASSERT_EQ(rs.rows.size(), 3u);
  EXPECT_EQ(rs.rows[0][1].ToText(), "30");
  con->Execute(
      "insert t_drjl(fwzh,fc,wjm,wjdx,scsj,drbz,drsj,bbh) values( '370101','','2026-12-12 "
      "10:00:00' ,0 ,'2026-12-12 10:00:00','1' ,'2026-12-12 10:01:00','1.11.0418.1')");
  EXPECT_EQ(con->Query("select max(scsj) as max_scsj from t_drjl where fwzh='370101' and fc='' "
                       "and drbz='1' ")
                .rows.at(0)
                .at(0)
                .ToText()
                .substr(0, 19),
            "2026-12-12 10:00:00");
}

}  // namespace
}  // namespace db::reference
