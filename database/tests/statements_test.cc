// The statements the programs send, each run on a small database with its expected effect.
// Every case runs on both backends: the embedded one (SQLite files in a folder) and PostgreSQL
// (a throw-away server started once for this process), with the same expectations.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/clock.h"
#include "common/test_support.h"
#include "common/text_util.h"
#include "database/connection.h"
#include "database/embedded/embedded_connection.h"
#include "database/postgres/postgres_connection.h"
#include "database/procedures.h"
#include "database/testing/postgres_cluster.h"

namespace db {
namespace {

// Test parameter for every case below: kEmbedded runs on SQLite files in the fixture's own
// temporary folder, kPostgres on the cluster held in the static cluster_.
enum class Backend { kEmbedded, kPostgres };

// Gives the suffix gtest appends to each instantiated test name, so each case appears twice, once
// ending in Embedded and once in PostgreSQL. A label must be a plain identifier, which both
// strings are.
std::string BackendLabel(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kEmbedded ? "Embedded" : "PostgreSQL";
}

// A database DEZ_AD, empty at the start of each test, on the backend of the test's parameter.
class StatementsFixture : public ::testing::TestWithParam<Backend> {
 protected:
  // Runs once after the last test of the suite. Deleting the cluster runs its destructor, which
  // stops the server and removes its folder. The reset to nullptr makes a later SetUp build a
  // fresh cluster instead of touching freed memory.
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }

  // The cluster is built and started lazily by the first PostgreSQL test, so an embedded-only run
  // never looks for server binaries. A start failure is kept in start_error_ instead of being
  // thrown. Each later PostgreSQL test then fails with that same message and does not try to start
  // the server again.
  void SetUp() override {
    if (Pg()) {
      // The cluster object is built even when the binaries are missing, so the skip below reaches
      // every PostgreSQL test, not only the first.
      if (!cluster_) {
        cluster_ = new testing::PostgresCluster;
        if (cluster_->Available()) {
          try {
            cluster_->Start();
          } catch (const std::exception& e) {
            start_error_ = e.what();
          }
        }
      }
      // GTEST_SKIP returns only from this function; the derived SetUp checks IsSkipped() so it
      // does not go on with an unset connection.
      if (!cluster_->Available()) GTEST_SKIP() << cluster_->Unavailable();
      // A fatal assertion also returns only from here, which is why the derived SetUp checks
      // HasFatalFailure().
      ASSERT_TRUE(start_error_.empty()) << start_error_;
      // server_ points at the maintenance database "postgres", from which the test database can be
      // dropped and created. database_ points at DEZ_AD itself.
      server_ = cluster_->ConnectionString("postgres");
      database_ = cluster_->ConnectionString("DEZ_AD");
    } else {
      // dir_ is a per-test member, so each embedded test starts with an empty folder of its own.
      server_ = "Provider=SQLite;Data Source=" + dir_.path();
      database_ = server_ + ";Initial Catalog=DEZ_AD;User ID=sa;Password=x";
    }
    // A server-level connection is needed because a database cannot be dropped or created from a
    // connection to itself.
    auto master = Connection::Open(server_, 10);
    // Written in T-SQL against sysdatabases so the same text runs on both backends. On PostgreSQL
    // the server outlives each test, so the previous test's DEZ_AD is still there. Without this
    // drop, the create below would fail.
    master->Execute(
        "if exists (select * from sysdatabases where name = 'DEZ_AD') drop database DEZ_AD");
    master->Execute("create database DEZ_AD");
    // Opened only after the create; every test and helper of the fixture works through this one
    // connection.
    con = Connection::Open(database_, 10);
  }

  bool Pg() const { return GetParam() == Backend::kPostgres; }

  // Pins getdate() to the process clock's fixed time: PostgreSQL reads its own clock, moved by
  // an offset taken at connect time, and would run on from there.
  void FixClock(const common::LocalTime& t) {
    // Replaces the process clock first; the embedded backend's getdate() reads it.
    common::SetCurrentClock(std::make_shared<common::FixedClock>(t));
    // PostgreSQL needs the same instant sent as a session setting, because its getdate() reads the
    // server's own clock.
    if (Pg()) {
      char text[32];
      // Formats t as "YYYY-MM-DD HH:MM:SS.mmm". For example, {2026,5,6,7,8,9,0} becomes
      // "2026-05-06 07:08:09.000": 23 characters plus the terminator, well inside the 32-byte
      // buffer.
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                    t.hour, t.minute, t.second, t.millisecond);
      // set_config with false keeps the value for the whole session, not just the current
      // transaction. It reaches only con; any other connection opened later would still run on the
      // real clock.
      postgres::ExecuteNative(
          *con, "select set_config('tsql.clock_fixed', '" + std::string(text) + "', false)");
    }
  }

  // The single value of a one-row, one-column query.
  Value Scalar(const std::string& sql, const Params& params = {}) {
    // Any result shape other than one row is a non-fatal failure, so the test goes on to its later
    // checks.
    ResultSet rs = con->Query(sql, params);
    EXPECT_EQ(rs.rows.size(), 1u) << sql;
    // An empty result gives a null Value instead of indexing past the end, so the caller's
    // comparison fails rather than crashes.
    if (rs.rows.empty() || rs.rows[0].empty()) return Value();
    return rs.rows[0][0];
  }
  // The single value as text; numbers by value (PostgreSQL keeps a numeric's scale, "245.30",
  // where SQLite computes in doubles, "245.3").
  std::string Text(const std::string& sql) {
    // Text goes through Scalar, so the same one-row expectation applies to every check made with
    // Text.
    Value v = Scalar(sql);
    std::string text = v.ToText();
    // Only decimals containing a point are trimmed, so an integer such as "100" keeps its zeros.
    // For example, "245.30" becomes "245.3" and "2.00" becomes "2.", then "2".
    if (v.kind() == ValueKind::kDecimal && text.find('.') != std::string::npos) {
      while (text.back() == '0') text.pop_back();
      if (text.back() == '.') text.pop_back();
    }
    return text;
  }
  // The message of the error `sql` fails with; "no error" when it runs.
  std::string ErrorOf(const std::string& sql) {
    // Only db::Error is caught; any other exception passes through to the test.
    try {
      con->Execute(sql);
    } catch (const Error& e) {
      return e.what();
    }
    return "no error";
  }

  // A raw pointer, so the server's life ends in TearDownTestSuite rather than at static
  // destruction. It is shared by every test of the process that runs on PostgreSQL.
  static testing::PostgresCluster* cluster_;
  // Stays set once a start has failed, so each later PostgreSQL test reports the same message.
  static std::string start_error_;
  // Its folder is removed with the fixture at the end of each test.
  common::testing::TempDir dir_;
  std::string server_;
  std::string database_;
  // Opened in SetUp; left unset when SetUp skips or fails.
  std::unique_ptr<Connection> con;
};

// Starts null so the first PostgreSQL SetUp builds the cluster.
testing::PostgresCluster* StatementsFixture::cluster_ = nullptr;
std::string StatementsFixture::start_error_;

// Adds the standard schema, seed rows and a fixed clock on top of the empty database, so every
// test below starts from the same data.
class DatabaseStatementsTest : public StatementsFixture {
 protected:
  void SetUp() override {
    StatementsFixture::SetUp();
    // The base may have skipped or asserted; both return only from the base function, so this
    // check keeps the schema from being sent over a missing connection.
    if (IsSkipped() || HasFatalFailure()) return;
    // Every getdate() expectation below assumes 2026-05-06 07:08:09.000, for example "server time"
    // and the stamp written by the T_DD trigger.
    FixClock(common::LocalTime{2026, 5, 6, 7, 8, 9, 0});
    // One batch of T-SQL create statements glued without separators, the way the programs send
    // them. t_czy has a three-column key; T_WTS_CL numbers its rows through the identity column
    // lsh.
    con->Execute(R"(
      create table t_czy (fwzh varchar(10) not null, fc char(2) not null default '',
        czy_dm varchar(10) not null, czy_mc varchar(20), czy_mm varchar(40), lb char(1), zt char(1),
        constraint pk_czy primary key (fwzh, fc, czy_dm))
      create table T_CZRZ (fwzh varchar(10) not null, fc char(2) not null default '', czy_dm varchar(10),
        dlsj varchar(14), tcsj varchar(14) default '', zt char(1), UpdateRQ datetime default getdate())
      create table T_ZXXX (bh varchar(10) primary key, nr text)
      create table T_DD (fwzh varchar(10), fc char(2), ddh varchar(10), zt char(1), UpdateRQ datetime)
      create table T_DD_MX (fwzh varchar(10), fc char(2), ddh varchar(10), clh varchar(20), sl numeric(10,2))
      create table t_khyj (fwzh varchar(10), fc char(2), yjdh varchar(10), zt varchar(10), nr varchar(100))
      create table T_WTS_CL (fwzh varchar(10), fc char(2), wtsh varchar(10), clh varchar(20),
        sl numeric(12,2), dj money, tlbj bit, jsrq datetime, UpdateRQ datetime, tp image,
        lsh int identity(1,1))
      create table t_wts (fwzh varchar(10), fc char(2), wtsh varchar(10), cp_dm varchar(10), UpdateRQ datetime)
      create table t_sql (sql text)
      create table T_fwzxx (fwzh varchar(10), fc char(2), newfwzh varchar(10), oldfwzh varchar(10),
        fwzhtzrq varchar(8), wxdascbz int, sjsjjg int)
      create table t_drjl (fwzh varchar(10), fc char(2), wjm varchar(30), wjdx int, scsj varchar(30),
        drbz char(1), drsj varchar(30), bbh varchar(20))
    )");
    // Seeds two t_czy rows (the first with code '01', the second with fc '01' and code '02'), two
    // T_CZRZ logins, two T_ZXXX numbers, order D1 with two detail rows, and one T_WTS_CL row. That
    // row takes lsh 1. The counts asserted below, such as 2 for t_czy, come from these rows.
    con->Execute(R"(
      insert into t_czy values('000001', '', '01', '王', 'secret', '1', '1')
      insert t_czy(fwzh, fc, czy_dm, czy_mc) values('000001', '01', '02', 'Li')
      insert T_CZRZ(fwzh, czy_dm, dlsj, tcsj, zt) values('000001', '01', '20260506070000', '', '1')
      insert T_CZRZ(fwzh, czy_dm, dlsj, tcsj, zt) values('000001', '02', '20260505070000', '20260505080000', '0')
      insert T_ZXXX values('2026000007', 'a') insert T_ZXXX values('2025000099', 'b')
      insert T_DD values('000001', '', 'D1', '3', '2026-05-01 10:00:00')
      insert T_DD_MX values('000001', '', 'D1', 'P1', 2) insert T_DD_MX values('000001', '', 'D1', 'P2', 3)
      insert t_khyj values('000001', '', 'Y1', '已处理', 'old')
      insert t_wts values('000001', '', '202605001', 'Tarvik', '2026-05-06 06:00:00.000')
      insert T_WTS_CL(fwzh, fc, wtsh, clh, sl) values('000001', '', '202605001', 'X', 1)
      insert T_fwzxx(fwzh, fc, newfwzh) values('000001', '', '')
      insert T_fwzxx(fwzh, fc, newfwzh) values('000001', '01', '')
      insert T_fwzxx(fwzh, fc, newfwzh) values('999999', '', '')
    )");
  }
  // Drops the fixed clock so it does not carry into other tests of the process.
  void TearDown() override { common::SetCurrentClock(nullptr); }
};

// Each TEST_P below runs once per backend, against the same expectations.
INSTANTIATE_TEST_SUITE_P(Backends, DatabaseStatementsTest,
                         ::testing::Values(Backend::kEmbedded, Backend::kPostgres), BackendLabel);

// The cases run in order on one database, so later ones see earlier effects. For example, after
// "login record close" no T_CZRZ row has an empty tcsj, which makes the start-up update touch
// nothing and the count 0.
TEST_P(DatabaseStatementsTest, TheSystemsStatementsHaveTheirEffect) {
  struct Case {
    const char* what;
    std::string sql;       // run with Execute
    std::string check;     // a query whose single value is compared
    std::string expected;  // as text
  } cases[] = {
      {"login query", "", "select czy_dm from t_czy where fwzh='000001' and czy_mc='王' ", "01"},
      {"login query with branch", "",
       "select czy_dm,fc,czy_mm,lb,zt from t_czy where fwzh='000001' and fc='01' and czy_mc='li' ",
       "02"},
      {"login record close",
       "update T_CZRZ set tcsj='20260506090000',zt='0', UpdateRQ=getdate() where fwzh='000001' and "
       "czy_dm='01' and dlsj='20260506070000' ",
       "select tcsj + '|' + zt + '|' + convert(varchar(19), UpdateRQ, 120) from T_CZRZ where "
       "czy_dm='01'",
       "20260506090000|0|2026-05-06 07:08:09"},
      {"open records closed at start-up", "update T_CZRZ set tcsj='20260507000000' where tcsj='' ",
       "select count(*) from T_CZRZ where tcsj='20260507000000'", "0"},
      {"numbering query", "", "select max(bh) as bh from T_ZXXX where bh like '2026%' ",
       "2026000007"},
      {"server time", "", "select getdate() as ServerDatetime", "2026-05-06 07:08:09"},
      {"glued deletes of an order",
       " delete from t_dd where fwzh='000001' and fc='' and ddh='D1'  delete from t_dd_mx where "
       "fwzh='000001' and fc='' and ddh='D1' ",
       "select count(*) from t_dd_mx", "0"},
      {"central stock zeroing as text concatenation with numbers", "",
       "select '合计' + convert(varchar(10), sum(sl)) from T_WTS_CL", "合计1"},
      {"if not exists replaces an unprocessed opinion",
       " if not exists(select * from t_khyj where fwzh='000001' and fc='' and yjdh='Y2' and "
       "zt<>'未处理')"
       "    begin delete from T_KHYJ where fwzh='000001' and fc='' and yjdh='Y2'  insert into "
       "t_khyj(fwzh,fc,yjdh,zt,nr) values( '000001','','Y2','未处理','new')  end",
       "select nr from t_khyj where yjdh='Y2'", "new"},
      {"if not exists leaves a processed opinion",
       " if not exists(select * from t_khyj where fwzh='000001' and fc='' and yjdh='Y1' and "
       "zt<>'未处理')"
       "    begin delete from T_KHYJ where fwzh='000001' and fc='' and yjdh='Y1'  insert into "
       "t_khyj(fwzh,fc,yjdh,zt,nr) values( '000001','','Y1','未处理','new')  end",
       "select nr from t_khyj where yjdh='Y1'", "old"},
      {"if exists ... else",
       "if exists (select * from sysobjects where name = 'T_DD') begin insert T_ZXXX values('x1', "
       "'y') end "
       "else begin insert T_ZXXX values('x2', 'n') end",
       "select bh from T_ZXXX where bh like 'x%'", "x1"},
      {"export delete and insert with N'' and a date",
       " delete from T_WTS_CL where fwzh='000009' and fc='' and wtsh='202605001' "
       " insert into T_WTS_CL(fwzh,fc,wtsh,clh,sl,dj,tlbj,jsrq) values( '000009', '', '202605001', "
       "N'机油',"
       "2.50,12.3456,-1,'2026-05-06 10:11:12')",
       "select clh + convert(varchar(10), sl) from T_WTS_CL where fwzh='000009'", "机油2.5"},
      {"detail selection by concatenated keys", "",
       "select count(*) from T_WTS_CL where fwzh+fc+wtsh in (select fwzh+fc+wtsh from t_wts where "
       "1=1 "
       " and (UpdateRQ > '2026-05-06 00:00:00')  and (UpdateRQ < '2026-05-07 00:00:00')  and "
       "cp_dm='Tarvik' ) and fwzh='000001' and fc='' order by wtsh asc ",
       "1"},
      {"top and a sub-query with top", "",
       "select top 1 bh from T_ZXXX where bh in (select top 2 bh from T_ZXXX order by bh) order by "
       "bh desc",
       "2026000007"},
      {"three-part name to the own database", "",
       "select count(*) from dez_ad.dbo.t_czy where fwzh = '000001'", "2"},
      {"bracketed names", "", "select [czy_mc] from [dbo].[t_czy] where [czy_dm] = '02'", "Li"},
      {"import history insert", "insert t_sql(sql) values( '1' + '2' )", "select sql from t_sql",
       "12"},
      {"dates and styles", "",
       "select convert(varchar(8), dateadd(day, 30, '2026-05-06'), 112) + ' ' + "
       "convert(varchar(10), getdate(), 23) + ' ' + convert(varchar(8), getdate(), 108) + ' ' + "
       "convert(varchar(10), getdate(), 102) + ' ' + convert(varchar(10), getdate(), 111)",
       "20260605 2026-05-06 07:08:09 2026.05.06 2026/05/06"},
      {"date arithmetic", "",
       "select datediff(day, '2026-05-01', getdate()) + year(getdate()) * 100 + "
       "month('2026-02-03')",
       "202607"},
      {"string functions", "",
       "select isnull(null, 'a') + ltrim('  b') + rtrim('c  ') + substring('xdefx', 2, 3) + "
       "upper('g') + "
       "lower('H') + replace('iXi', 'x', 'j') + convert(varchar(5), len('kk  ')) + "
       "convert(varchar(5), charindex('m', 'lm'))",
       "abcdefGhiji22"},
      {"numbers", "",
       "select abs(-2) + round(2.345, 2) * 100 + cast('7' as int) + convert(numeric(5,1), 1.25)",
       "245.3"},
      {"set nocount and rowcount", "set nocount on", "select 1", "1"},
      {"station list", "",
       "select count(*) from (select distinct fwzh,fc,newfwzh,oldfwzh,fwzhtzrq,getdate() as rq "
       "from "
       "T_fwzxx where fwzh<>'000000' and fwzh<>'999999' ) x",
       "2"},
      {"station list order", "",
       "select top 1 fc from (select distinct fwzh,fc,newfwzh,oldfwzh,fwzhtzrq,getdate() as rq "
       "from "
       "T_fwzxx where fwzh<>'000000' and fwzh<>'999999' ) x order by fwzh desc,fc desc",
       "01"},
      {"import history record",
       "insert t_drjl(fwzh,fc,wjm,wjdx,scsj,drbz,drsj,bbh) values( '000001','' ,'2026-05-06 "
       "07:00:00' ,0 "
       ",'2026-05-06 07:00:00','1' ,'2026-05-06 07:09:09','1.11.0418.1')",
       "select max(scsj) as max_scsj from t_drjl where fwzh='000001' and fc='' and drbz='1' ",
       "2026-05-06 07:00:00"},
      {"interval update", " update T_fwzxx set wxdascbz=0 where fwzh='000001' ",
       "select sum(wxdascbz) from T_fwzxx", "0"},
      {"numbers compared with text columns and texts with number columns", "",
       "select count(*) from t_czy where lb = 1 and zt in (1, 2) and czy_dm between 0 and 1.5 "
       "and (select count(*) from T_fwzxx where sjsjjg is null and wxdascbz = '0') = 2",
       "1"},
      {"provider statement with like parameters", "",
       "select count(*) from t_wts where (fwzh like '0000%') and (fc like '%') and (wtsh like "
       "'2026%')",
       "1"},
  };
  // One failing case reports and moves on, so a single run lists every difference.
  for (const Case& c : cases) {
    // Puts the case name on any failure raised inside the loop body, including ones from Scalar.
    SCOPED_TRACE(c.what);
    if (!c.sql.empty()) {
      try {
        con->Execute(c.sql);
      } catch (const Error& e) {
        ADD_FAILURE() << c.what << ": " << e.what();
        // The check depends on the statement's effect, so it is skipped when the statement failed.
        continue;
      }
    }
    if (!c.check.empty()) {
      try {
        // Text trims a decimal's trailing zeros before comparing. Take "numbers": 2 + round(2.345,
        // 2) * 100 (that is 235) + 7 + 1.3 (1.25 in numeric(5,1)) gives 245.3 on either backend.
        EXPECT_EQ(Text(c.check), c.expected);
      } catch (const Error& e) {
        ADD_FAILURE() << c.what << ": " << e.what();
      }
    }
  }
}

TEST_P(DatabaseStatementsTest, ProviderStatementsTakeNamedParameters) {
  // Parameters are named with a colon in the statement and bound by name, without the colon.
  ResultSet rs = con->Query(
      "select * from t_wts \nwhere (fwzh like :aFwzh) and (fc like :aFc) and (wtsh like :aWtsh)",
      {{"aFwzh", "000001"}, {"aFc", "%"}, {"aWtsh", "2026%"}});
  EXPECT_EQ(rs.rows.size(), 1u);
  // The key "FWZH" binds to ":fwzh", so parameter names match without regard to case.
  rs = con->Query("select * from t_czy where fwzh= :fwzh and fc= :fc and czy_dm = :czy_dm",
                  {{"FWZH", "000001"}, {"fc", "01"}, {"czy_dm", "02"}});
  ASSERT_EQ(rs.rows.size(), 1u);
  EXPECT_EQ(rs.rows[0][rs.ColumnIndex("czy_mc")], Value("Li"));
  // Execute returns the number of rows changed. Only the row with fc '' and code '01' matches,
  // giving 1.
  EXPECT_EQ(
      con->Execute("update t_czy set czy_mm=:czy_mm where fwzh=:fwzh and fc=:fc and czy_dm=:czy_dm",
                   {{"czy_mm", "x"}, {"fwzh", "000001"}, {"fc", ""}, {"czy_dm", "01"}}),
      1);
  // Design-time statements give the columns of an empty result.
  rs = con->Query("select * from T_DD where fwzh='' and fc='' and ddh=''");
  EXPECT_TRUE(rs.rows.empty());
  // T_DD was created with five columns, and the fifth, UpdateRQ, reports its declared type
  // "datetime".
  EXPECT_EQ(rs.columns.size(), 5u);
  EXPECT_EQ(rs.columns[4].type, "datetime");
}

TEST_P(DatabaseStatementsTest, DefinitionsViewsIndexesAndNativeTriggers) {
  // Two statements in one text: a unique index whose last column is descending, and a view
  // concatenating name and branch.
  con->Execute(
      "create unique nonclustered index ix_czrz on T_CZRZ (fwzh, czy_dm, dlsj desc) "
      "create view v_czy as select fwzh, czy_dm, czy_mc + '(' + fc + ')' as mc from t_czy where "
      "isnull(zt, '') <> '9'");
  // czy_mc 'Li' + '(' + fc '01' + ')' gives "Li(01)"; top (1) with parentheses is accepted too.
  EXPECT_EQ(Text("select top (1) mc from v_czy where czy_dm = '02'"), "Li(01)");
  EXPECT_THROW(
      con->Execute("insert T_CZRZ(fwzh, czy_dm, dlsj) values('000001', '01', '20260506070000')"),
      Error);  // the unique index, case and blanks ignored
  // UpdateRQ kept current by a trigger written in the backend's own SQL.
  if (Pg()) {
    // The names are lower case because PostgreSQL holds T-SQL names folded that way.
    // tsql.getdate() reads the value FixClock set for this session.
    postgres::ExecuteNative(*con,
                            "create function t_dd_rq() returns trigger language plpgsql as $$ "
                            "begin new.updaterq := tsql.getdate(); return new; end $$; "
                            "create trigger t_dd_rq before update on t_dd for each row execute "
                            "function t_dd_rq()");
  } else {
    // Written in SQLite's own syntax, relying on getdate() being registered on the embedded
    // connection.
    embedded::ExecuteNative(*con,
                            "CREATE TRIGGER t_dd_rq AFTER UPDATE ON T_DD FOR EACH ROW BEGIN "
                            "UPDATE T_DD SET UpdateRQ = getdate() WHERE rowid = NEW.rowid; END");
  }
  // Only order D1 exists, so one row changes. The trigger then overwrites its seeded '2026-05-01
  // 10:00:00' stamp with the fixed clock.
  EXPECT_EQ(con->Execute("update t_dd set zt = '4' where ddh = 'D1'"), 1);
  EXPECT_EQ(Text("select convert(varchar(19), UpdateRQ, 120) from t_dd"), "2026-05-06 07:08:09");
  if (Pg()) {
    // The count of the last statement stays in the client on PostgreSQL.
    EXPECT_NE(ErrorOf("select @@rowcount").find("unsupported T-SQL: @@ROWCOUNT on PostgreSQL"),
              std::string::npos);
  } else {
    // On the embedded backend @@rowcount gives the 1 row of the statement run just before it.
    EXPECT_EQ(Scalar("select @@rowcount"), Value(1));
  }
  // The first result set of a text of several statements.
  ResultSet rs = con->Query("delete from t_sql select count(*) as n from t_czy select 1");
  ASSERT_EQ(rs.rows.size(), 1u);
  EXPECT_EQ(rs.columns[0].name, "n");
  EXPECT_EQ(rs.rows[0][0], Value(2));
  // Both drops are guarded by sysobjects lookups: one by name and xtype 'V', one by object_id of a
  // bracketed, schema-qualified name.
  con->Execute(
      "if exists (select * from sysobjects where name = 'v_czy' and xtype = 'V') drop view v_czy "
      "if exists (select * from sysobjects where id = object_id(N'[dbo].[t_sql]')) drop table "
      "t_sql");
  EXPECT_EQ(Scalar("select count(*) from sysobjects where name in ('v_czy', 't_sql')"), Value(0));
  // A plain drop of a table that is gone fails; the form with "if exists" just below does not.
  EXPECT_THROW(con->Execute("drop table t_sql"), Error);
  con->Execute("drop table if exists t_sql");
}

TEST_P(DatabaseStatementsTest, DeclaredTextLengthsAreEnforcedAsSqlServerCountsThem) {
  // Columns of each text type, to compare how each counts length; n checks that numbers are not
  // held to a text limit.
  con->Execute(
      "create table T_LEN (a varchar(10), b char(2), c nvarchar(3), d nchar(2), e text, f ntext, "
      "n int)");
  // The exact message a refused write must start with, naming the table and column.
  auto refused = [](const char* column) {
    return std::string("String or binary data would be truncated in table 'T_LEN', column '") +
           column + "'.";
  };
  // One character more than varchar(10) allows.
  const std::string eleven(11, 'x');
  struct Case {
    std::string sql;
    std::string error;  // "" when the statement runs
  };
  // Every case runs on the same table in order, and only accepted rows stay. Inserts of seven rows
  // succeed, which the count further down relies on.
  const Case cases[] = {
      {"insert T_LEN(a) values('0123456789')", ""},
      {"insert T_LEN(a) values('" + eleven + "')", refused("a")},
      // Blanks beyond the length are cut without an error, other characters are not.
      {"insert T_LEN(a, b) values('0123456789    ', 'ab   ')", ""},
      {"insert T_LEN(b) values(' ab')", refused("b")},
      // char and varchar count GBK bytes: two per Chinese character.
      {"insert T_LEN(a) values('服务站号一二')", refused("a")},
      {"insert T_LEN(a) values('服务站号一')", ""},
      {"insert T_LEN(b) values('张')", ""},
      {"insert T_LEN(b) values('张a')", refused("b")},
      // nchar and nvarchar count UTF-16 units: one per Chinese character, two beyond the BMP.
      {"insert T_LEN(c, d) values(N'服务站', N'\xF0\x9F\x98\x80')", ""},
      {"insert T_LEN(c) values(N'服务站号')", refused("c")},
      {"insert T_LEN(d) values(N'\xF0\x9F\x98\x80z')", refused("d")},
      // No declared length (text, ntext): no limit.
      {"insert T_LEN(e, f) values(replicate('x', 9000), replicate('y', 9000))", ""},
      {"insert T_LEN(n) values(12345678)", ""},
      // Every way a text gets in: update, insert from a query, an explicit convert, a
      // statement of several rows (none is written).
      {"update T_LEN set a = a + 'x' where a = '0123456789'", refused("a")},
      {"insert T_LEN(a) select e from T_LEN where e is not null", refused("a")},
      {"insert T_LEN(a) values(convert(varchar(20), '" + eleven + "'))", refused("a")},
      {"insert T_LEN(a) values('ok'), ('" + eleven + "')", refused("a")},
  };
  // The message starts with SQL Server's text (PostgreSQL adds the statement it ran).
  auto error_of = [&](const std::string& sql) {
    const std::string e = ErrorOf(sql);
    // The message is cut at " (statement ", so both backends compare against the same text.
    return e.substr(0, e.find(" (statement "));
  };
  for (const Case& c : cases) {
    // An empty expected error means the statement must run, which ErrorOf reports as "no error".
    EXPECT_EQ(error_of(c.sql), c.error.empty() ? "no error" : c.error) << c.sql;
  }
  // The multi-row insert was refused as a whole, so its 'ok' row is absent too.
  EXPECT_EQ(Scalar("select count(*) from T_LEN where a = 'ok'"), Value(0));
  // The seven rows come from the accepted inserts: the ten-digit a, the a and b with trailing
  // blanks, the five Chinese characters, '张', the c and d pair, the 9000-character texts, and the
  // number.
  EXPECT_EQ(Scalar("select count(*) from T_LEN"), Value(7));
  // Parameters are held to the same lengths.
  try {
    // Bound values go through the same length check as literals.
    con->Execute("insert T_LEN(a) values(:a)", {{"a", eleven}});
    ADD_FAILURE() << "a parameter of 11 characters was stored in varchar(10)";
  } catch (const Error& e) {
    // rfind at position 0 tests that the message starts with the expected text.
    EXPECT_EQ(std::string(e.what()).rfind(refused("a"), 0), 0u) << e.what();
  }
  // A column added later has its length too.
  con->Execute("alter table T_LEN add g varchar(3)");
  // The update covers all seven rows, and the first over-long value refuses the statement.
  EXPECT_EQ(error_of("update T_LEN set g = 'abcd'"), refused("g"));
  EXPECT_EQ(error_of("update T_LEN set g = 'abc'"), "no error");
}

TEST_P(DatabaseStatementsTest, ExportedRowsKeepTheirValues) {
  // The doubled quote in N'O''Brien' must arrive as a single quote, and the bit column is written
  // as -1.
  con->Execute(
      " delete from T_WTS_CL where fwzh='000009' and fc='' and wtsh='W1' "
      " insert into T_WTS_CL(fwzh,fc,wtsh,clh,sl,dj,tlbj,jsrq) values( '000009', '', 'W1', "
      "N'O''Brien',"
      "2.50,12.3456,-1,'2026-05-06 10:11:12')");
  ResultSet rs = con->Query("select clh, sl, dj, tlbj, jsrq, lsh from T_WTS_CL where wtsh='W1'");
  ASSERT_EQ(rs.rows.size(), 1u);
  const Row& r = rs.rows[0];
  EXPECT_EQ(r[0], Value("O'Brien"));
  // The numeric(12,2) value and the money value come back as decimals with the digits written.
  EXPECT_EQ(r[1], Value(Decimal{"2.50"}));
  EXPECT_EQ(r[2], Value(Decimal{"12.3456"}));
  EXPECT_EQ(r[3], Value(true));
  EXPECT_EQ(r[4], Value(DateTime{2026, 5, 6, 10, 11, 12, 0}));
  // The seed row took 1. The delete matched nothing (no fwzh '000009'), so this row is the second.
  EXPECT_EQ(r[5], Value(2));  // identity after the first row
  // A bit written -1 is stored as 1, as SQL Server stores it.
  EXPECT_EQ(Scalar("select count(*) from T_WTS_CL where tlbj = 1"), Value(1));
}

TEST_P(DatabaseStatementsTest, DateTimeValuesAreStoredInOneForm) {
  struct Case {
    const char* written;
    const char* stored;
  } cases[] = {{"'20260506'", "2026-05-06 00:00:00.000"},
               {"'2026/5/6 8:05'", "2026-05-06 08:05:00.000"},
               {"'2026-05-06T08:05:07.5'", "2026-05-06 08:05:07.500"},
               {"'2026-05-06T08:05:07.123'", "2026-05-06 08:05:07.123"},  // the upload's form
               {"'2026-05-31T23:59:59.000'", "2026-05-31 23:59:59.000"},
               {"''", "1900-01-01 00:00:00.000"},
               {"getdate()", "2026-05-06 07:08:09.000"}};
  for (const Case& c : cases) {
    // Deleting first leaves exactly one row, so the read-back query below sees only the value just
    // written.
    con->Execute("delete from t_wts insert t_wts(wtsh, UpdateRQ) values('W', " +
                 std::string(c.written) + ")");
    EXPECT_EQ(Text("select convert(varchar(23), UpdateRQ, 121) from t_wts"), c.stored) << c.written;
    // The stored text, used as a literal, finds the row again, so comparisons and storage agree on
    // one form.
    EXPECT_EQ(Scalar("select count(*) from t_wts where UpdateRQ = '" + std::string(c.stored) + "'"),
              Value(1));
  }
  con->Execute("update t_wts set UpdateRQ = '2026-12-31'");
  // The stored value is 2026-12-31 midnight, which lies between the two bounds even though they
  // are written in different forms.
  EXPECT_EQ(Scalar("select count(*) from t_wts where UpdateRQ > '2026-12-30 23:59:59' and UpdateRQ "
                   "< '20270101'"),
            Value(1));
  // Text that is not a date, February 30 and hour 24 must each be refused, not stored.
  for (const char* bad : {"not a date", "2026-02-30T08:00:00.000", "2026-05-06T24:00:00.000"})
    EXPECT_THROW(
        con->Execute("insert t_wts(wtsh, UpdateRQ) values('X', '" + std::string(bad) + "')"), Error)
        << bad;
}

TEST_P(DatabaseStatementsTest, CatalogueQueryListsColumnsInOrderWithoutImages) {
  // Joins syscolumns to systypes and sysobjects as the programs do. Filtering out image drops tp,
  // so ten of the eleven columns come back, in creation order.
  ResultSet rs = con->Query(
      " SELECT a.name as colName,b.name as colType FROM syscolumns a left join systypes b on "
      "a.xtype=b.xusertype  inner join sysobjects d on a.id=d.id  and  d.xtype='U' and  "
      "d.name<>'dtproperties' where  b.name<>'image' and d.name='T_WTS_CL' order by a.colorder "
      "asc ");
  std::string got;
  // Each row is rendered as "name:type " to compare the whole list at once.
  for (const Row& row : rs.rows) got += row[0].ToText() + ":" + row[1].ToText() + " ";
  // PostgreSQL folds every name to lower case.
  EXPECT_TRUE(
      common::EqualsIgnoreCase(got,
                               "fwzh:varchar fc:char wtsh:varchar clh:varchar sl:numeric "
                               "dj:money tlbj:bit jsrq:datetime UpdateRQ:datetime lsh:int "))
      << got;
  ResultSet cols = con->Query(
      "select length, prec, scale, isnullable from syscolumns where id = "
      "object_id('dbo.T_WTS_CL') and name = 'sl'");
  ASSERT_EQ(cols.rows.size(), 1u);
  // prec and scale come from sl's declaration numeric(12,2).
  EXPECT_EQ(cols.rows[0][1], Value(12));
  EXPECT_EQ(cols.rows[0][2], Value(2));
}

TEST_P(DatabaseStatementsTest, UnsupportedConstructsAndSyntaxErrorsAreNamed) {
  struct Case {
    const char* sql;
    const char* message_part;
  } cases[] = {
      {"declare @x int", "unsupported T-SQL: variables (DECLARE)"},
      {"declare c cursor for select 1", "unsupported T-SQL: variables (DECLARE)"},
      {"select top 10 percent * from t_czy", "unsupported T-SQL: TOP n PERCENT"},
      {"while 1=1 begin select 1 end", "unsupported T-SQL: WHILE"},
      {"select * into t2 from t_czy", "unsupported T-SQL: SELECT ... INTO"},
      {"select * from #tmp", "unsupported T-SQL: temporary table #tmp"},
      {"select soundex('a')", "unsupported T-SQL: function soundex"},
      {"update t_czy set zt='1' from t_czy a", "unsupported T-SQL: UPDATE ... FROM"},
      {"select * from t_czy where", "T-SQL syntax error at the end of the text"},
      {"select * frm t_czy", "T-SQL syntax error near 'frm' at position 10: expected a statement"},
      {"select 'abc", "string left open at position 8"},
      {"select * from t_czy where a = )", "near ')' at position 31"},
  };
  // A statement that runs is itself a failure; a thrown error must contain the expected part.
  for (const Case& c : cases) {
    try {
      con->Execute(c.sql);
      ADD_FAILURE() << c.sql;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
          << c.sql << " -> " << e.what();
    }
  }
}

TEST_P(DatabaseStatementsTest, TextsCompareWithoutCaseOrTrailingBlanks) {
  // 'LI  ' matches the stored 'Li', ignoring both case and trailing blanks.
  EXPECT_EQ(Text("select count(*) from t_czy where czy_mc = 'LI  '"), "1");
  EXPECT_EQ(Text("select count(*) from t_czy where czy_dm = '02' and czy_mc <> 'li'"), "0");
  // Three rows: 'ab  ' and 'AB' are equal under the rule, and 'b' is different.
  con->Execute("insert t_sql values('ab  ') insert t_sql values('AB') insert t_sql values('b')");
  // Stored as written; equal, grouped and ordered by the rule.
  EXPECT_EQ(Text("select top 1 sql + '|' from t_sql where sql = 'aB'"), "ab  |");
  // len ignores trailing blanks, so 'b' gives 1.
  EXPECT_EQ(Text("select len(sql) from t_sql where sql = 'b '"), "1");
  // Grouping merges 'ab  ' with 'AB', leaving the 'ab' group and the 'b' group.
  EXPECT_EQ(Text("select count(*) from (select sql from t_sql group by sql) g"), "2");
  EXPECT_EQ(Text("select count(distinct sql) from t_sql"), "2");
  EXPECT_EQ(Text("select top 1 sql from t_sql order by sql desc"), "b");
  EXPECT_EQ(Text("select count(*) from t_sql where sql in ('AB ', 'x')"), "2");
  // 'b' sorts after 'AC', so only the two 'ab' spellings fall in the range.
  EXPECT_EQ(Text("select count(*) from t_sql where sql between 'AA' and 'AC'"), "2");
  EXPECT_EQ(Text("select case when 'a' + 'b' = 'AB ' then 1 else 0 end"), "1");
  // Keys too: a key differing only in case or trailing blanks is the same key.
  con->Execute("insert T_ZXXX values('K1', 'x')");
  // 'k1  ' is the same key as 'K1', so the primary key refuses it.
  EXPECT_THROW(con->Execute("insert T_ZXXX values('k1  ', 'y')"), Error);
  // '02 ' repeats the seed key ('000001', '01', '02') apart from the trailing blank.
  EXPECT_THROW(con->Execute("insert t_czy(fwzh, fc, czy_dm) values('000001', '01', '02 ')"), Error);
}

TEST_P(DatabaseStatementsTest, LikeMatchesTheTsqlPatternsWithoutCase) {
  // The value holds the wildcard characters '_' and '%' literally, plus a '.', two trailing blanks
  // and mixed case.
  con->Execute("insert t_sql values('Ab_c%d.e  ')");
  struct Case {
    const char* pattern;
    int matches;
  } cases[] = {
      {"'ab%'", 1},
      {"'AB_C%'", 1},
      {"'a_'", 0},
      {"'ab[_]c%'", 1},
      {"'[a-b]b%'", 1},
      {"'[^a]b%'", 0},
      {"'ab_c[%]d.e'", 1},
      {"'%D.E'", 1},
      {"'ab'", 0},
      {"'a[bc]_c%d_e'", 1},
      {"'Ab_c%dxe'", 0},
      {"'ab!_c%' escape '!'", 1},
      {"'ab!%%' escape '!'", 0},
      {"'ab_c%d(e'", 0},
      {"'a{1}%'", 0},
  };
  // Counts of 0 or 1 pass through Text unchanged, so they compare directly against std::to_string.
  for (const Case& c : cases) {
    EXPECT_EQ(Text(std::string("select count(*) from t_sql where sql like ") + c.pattern),
              std::to_string(c.matches))
        << c.pattern;
  }
  EXPECT_EQ(Text("select count(*) from t_sql where sql not like 'x%'"), "1");
  // The C++ text holds one backslash, which LIKE treats as a plain character, not an escape, so
  // nothing matches.
  EXPECT_EQ(Scalar("select count(*) from t_sql where sql like :p", {{"p", "AB\\_%"}}), Value(0));
  EXPECT_EQ(Scalar("select count(*) from t_sql where sql like :p", {{"p", "ab_C%"}}), Value(1));
  // LIKE against null is unknown, not true or false, so neither the condition nor its negation
  // counts a row.
  EXPECT_EQ(Text("select count(*) from t_czy where czy_mc like null or czy_mc not like null"), "0");
}

TEST_P(DatabaseStatementsTest, BracketsAndThreePartNamesReachTheOwnDatabase) {
  EXPECT_EQ(Text("select count(*) from [DEZ_AD].[dbo].[T_CZY]"), "2");
  // The empty schema between the two dots names the default one.
  EXPECT_EQ(Text("select count(*) from dez_ad..t_czy where [fwzh] = '000001'"), "2");
  // The alias T and its use as t are the same name, since case is ignored.
  EXPECT_EQ(Text("select t.[czy_mc] from dbo.t_czy as T where T.czy_dm = '02'"), "Li");
  con->Execute(
      "insert into DEZ_AD.dbo.t_sql(sql) values('3p') "
      "update [DEZ_AD].dbo.[t_sql] set [sql] = '3q' where sql = '3p'");
  EXPECT_EQ(Text("select sql from dez_ad.dbo.t_sql"), "3q");
  // '3Q' matches the stored '3q' without case, and Execute reports that one deleted row.
  EXPECT_EQ(con->Execute("delete from DEZ_AD.dbo.T_SQL where sql = '3Q'"), 1);
  // Result columns keep the names the select list gives them.
  ResultSet rs = con->Query("select [UpdateRQ], czy_dm as Code, total = 1 from t_czy, t_wts");
  ASSERT_EQ(rs.columns.size(), 3u);
  EXPECT_EQ(rs.columns[0].name, "UpdateRQ");
  EXPECT_EQ(rs.columns[1].name, "Code");
  EXPECT_EQ(rs.columns[2].name, "total");
  EXPECT_EQ(Text("select max(bh) as BH from T_ZXXX order by bh"), "2026000007");
  if (Pg()) {
    // Each database is its own database on the server: another one is out of reach.
    EXPECT_NE(ErrorOf("select * from other_db.dbo.t_czy")
                  .find("unsupported T-SQL: cross-database reference to other_db on PostgreSQL"),
              std::string::npos);
  }
}

TEST_P(DatabaseStatementsTest, CatalogueViewsDescribeTheDatabase) {
  EXPECT_EQ(Text("select count(*) from sysdatabases where name = 'dez_ad'"), "1");
  EXPECT_EQ(Text("select count(*) from master.dbo.sysdatabases where name = 'DEZ_AD'"), "1");
  EXPECT_EQ(Text("select xtype from sysobjects where name = 'T_CZY'"), "U");
  EXPECT_EQ(Text("select count(*) from syscolumns where id = object_id('T_DD')"), "5");
  EXPECT_EQ(Text("select name from systypes where xtype = 61"), "datetime");
  // fwzh is declared not null, so isnullable is 0; the names 't_czy' and 'FWZH' match without
  // case.
  EXPECT_EQ(Text("select c.isnullable from syscolumns c join sysobjects o on o.id = c.id "
                 "where o.name = 't_czy' and c.name = 'FWZH'"),
            "0");
  // The columns a script adds once are seen by the next check.
  const std::string add_once =
      "if not exists (select * from syscolumns where id = object_id('T_DD') and name = 'bz') "
      "alter table T_DD add bz varchar(10) null";
  // The first run adds bz; the second finds it through syscolumns and does nothing, leaving six
  // columns rather than failing.
  con->Execute(add_once);
  con->Execute(add_once);
  EXPECT_EQ(Text("select count(*) from syscolumns where id = object_id('T_DD')"), "6");
  // Joining on the type gives "varchar", and length gives the declared 10.
  EXPECT_EQ(Text("select t.name + '(' + convert(varchar(5), c.length) + ')' from syscolumns c "
                 "join systypes t on t.xusertype = c.xtype where c.id = object_id('T_DD') and "
                 "c.name = 'bz'"),
            "varchar(10)");
  // Registered procedures are objects 'P', and exec reaches them.
  RegisterProcedure({"ps_double_it",
                     {{"@n", Direction::kIn, "int", 4}, {"@r", Direction::kOut, "int", 4}},
                     [](Connection& c, std::vector<ProcParam>& params) {
                       // With exec ps_double_it 21, this stores "42".
                       c.Execute("insert t_sql(sql) values(:v)",
                                 {{"v", std::to_string(params[0].value.as_int() * 2)}});
                       return 0;
                     }});
  // The registered name is found in sysobjects as type 'P' although the query writes it in upper
  // case.
  EXPECT_EQ(Text("select count(*) from sysobjects where name = 'PS_DOUBLE_IT' and xtype = 'P'"),
            "1");
  // Arguments are positional; null fills the output parameter.
  con->Execute("exec ps_double_it 21, null");
  EXPECT_EQ(Text("select sql from t_sql"), "42");
  con->Execute("drop table t_sql");
  // Dropping the table also removes its columns from the catalogue.
  EXPECT_EQ(Text("select count(*) from syscolumns where id = object_id('t_sql')"), "0");
}

TEST_P(DatabaseStatementsTest, FunctionsGiveTheSameResults) {
  struct Case {
    const char* expression;
    const char* expected;
  } cases[] = {
      {"datepart(weekday, '2026-05-06')", "4"},
      {"datepart(dy, '2026-02-01') * 100 + datepart(week, '2026-05-06')", "3219"},
      {"convert(varchar(10), dateadd(month, 1, '2026-01-31'), 120)", "2026-02-28"},
      {"convert(varchar(19), dateadd(mi, -90, '20260506'), 120)", "2026-05-05 22:30:00"},
      {"datediff(week, '2026-05-02', '2026-05-03')", "1"},
      {"datediff(hour, '2026-05-01 23:59', '2026-05-02 00:01')", "1"},
      {"datediff(month, '2025-12-31', '2026-01-01') + datediff(yy, '2025-12-31', '2026-01-01')",
       "2"},
      {"convert(varchar(10), getdate(), 101) + ' ' + convert(varchar(10), getdate(), 103)",
       "05/06/2026 06/05/2026"},
      {"convert(varchar(20), getdate(), 100)", "May  6 2026  7:08AM"},
      {"convert(varchar(23), convert(datetime, '2026/5/6 1:14:15.5 PM'), 121)",
       "2026-05-06 13:14:15.500"},
      {"convert(varchar(16), convert(smalldatetime, '2026-05-06 13:14:31'), 120)",
       "2026-05-06 13:15"},
      {"convert(varchar(10), getdate() - 1, 120) + convert(varchar(10), getdate() + 1, 112)",
       "2026-05-0520260507"},
      {"convert(varchar(19), current_timestamp, 120)", "2026-05-06 07:08:09"},
      {"convert(char(4), 'ab') + '|' + convert(varchar(3), 'abcdef')", "ab  |abc"},
      {"left('abc', 2) + right('abc', 2) + replicate('x', 3) + space(2) + '|'", "abbcxxx  |"},
      {"charindex('C', 'abcabc', 4) * 10 + charindex('z', 'abc')", "60"},
      {"replace('aXbxc', 'x', '.') + substring('abcdef', 0, 3)", "a.b.cab"},
      {"isnumeric('12.5') * 10 + isnumeric('x')", "10"},
      {"floor(2.7) + ceiling(2.2)", "5"},
      {"round(2.5, 0) + round(-2.5, 0)", "0"},
      {"round(1234.5678, -2) + round(2.567, 1, 1)", "1202.5"},
      {"isnull(nullif('a', 'a'), 'n') + coalesce(null, null, 'c')", "nc"},
      {"(select isnull(lb, 0) from t_czy where czy_dm = '02')", "0"},
      {"ascii('A') + len(char(66))", "66"},
      {"upper('ab') + lower('CD')", "ABcd"},
      {"len(newid()) + datalength('abc')", "39"},
      {"convert(int, '42') + cast(3.9 as int)", "45"},
      {"convert(varchar(10), convert(numeric(10,2), '3.14159')) + convert(varchar(10), 7)",
       "3.147"},
      {"isnull(convert(varchar(10), null), 'z')", "z"},
      {"object_id('t_czy') - object_id('dbo.[T_CZY]')", "0"},
      {"case when exists (select * from t_czy where czy_mc = 'LI') then 'y' else 'n' end", "y"},
  };
  // Each expression is tried on its own, so one unsupported function fails only its own case.
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(Text(std::string("select ") + c.expression), c.expected) << c.expression;
    } catch (const Error& e) {
      ADD_FAILURE() << c.expression << ": " << e.what();
    }
  }
}

TEST_P(DatabaseStatementsTest, BatchOfSimilarStatementsSharesOneTranslation) {
  // One transaction around 300 glued delete-and-insert texts that differ only in their string
  // literals.
  con->Begin();
  for (int i = 0; i < 300; ++i) {
    std::string key = std::to_string(i);
    con->Execute(" delete from t_sql where sql='" + key + "'  insert into t_sql(sql) values('" +
                 key + "')");
  }
  con->Commit();
  // Each key was deleted before being inserted, so the 300 distinct keys give 300 rows.
  EXPECT_EQ(Scalar("select count(*) from t_sql"), Value(300));
  EXPECT_EQ(Text("select sql from t_sql where sql = '299'"), "299");
  // Pinned literals (a length) make different translations for different values.
  EXPECT_EQ(Text("select convert(varchar(2), 'abcdef')"), "ab");
  // The same statement with length 4 must not reuse the length-2 translation, or it would return
  // "ab" again.
  EXPECT_EQ(Text("select convert(varchar(4), 'abcdef')"), "abcd");
}

}  // namespace
}  // namespace db
