/*
 * Checks the reference schemas that TestDatabase builds, once for each backend that
 * testing::Backends() lists, and skips a backend that is not available. The tests open a
 * connection and compare catalogue rows against SchemaTableNames and SchemaViewNames. They also
 * check the columns, declared types and indexes the upload relies on, and that UpdateRQ is stamped
 * from the process clock. Other cases cover CreateSchema and CreateReferenceDatabase refusing to
 * overwrite, and parsing of database kind names. The last test seeds demo data through
 * SeedDemoData and SeedAfterSalesData, then runs the upload service's SQL Server statements
 * against each schema.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "common/clock.h"
#include "common/text_util.h"
#include "database/reference/reference.h"
#include "database/reference/test_database.h"

namespace db::reference {
namespace {

using testing::Backend;
using testing::TestDatabase;

// Parameterized by Backend. SetUp skips the whole test when the backend cannot be reached, so
// every test body may assume a working backend.
class ReferenceSchema : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { SKIP_UNLESS_BACKEND_AVAILABLE(GetParam()); }
  Backend backend() const { return GetParam(); }
};
// Creates one instance of every ReferenceSchema test for each backend in testing::Backends().
// BackendParamName gives each instance its readable suffix.
INSTANTIATE_TEST_SUITE_P(Backends, ReferenceSchema, testing::Backends(), testing::BackendParamName);

// Returns the lower-cased names of the sysobjects rows of one xtype ("U" for tables, "V" for
// views). Callers lower-case their expected names too, so the comparison does not depend on the
// case a backend stores. xtype is pasted into the SQL text, so callers pass only literals.
std::set<std::string> UserObjects(Connection& con, const char* xtype) {
  std::set<std::string> names;
  ResultSet rs =
      con.Query(std::string("select name from sysobjects where xtype = '") + xtype + "'");
  for (const auto& row : rs.rows) names.insert(common::ToLowerAscii(row[0].ToText()));
  return names;
}

// Each kind's tables must match its SchemaTableNames list exactly, and each view in
// SchemaViewNames must exist.
TEST_P(ReferenceSchema, EveryKindCreatesItsTablesAndViews) {
  for (DatabaseKind kind :
       {DatabaseKind::kStation, DatabaseKind::kCentral, DatabaseKind::kAfterSales}) {
    // Labels failures with the kind, because one test body covers all three kinds.
    SCOPED_TRACE(std::string(DatabaseKindName(kind)));
    TestDatabase db(kind, "DEZ_AD", backend());
    auto con = db.Open();
    std::set<std::string> tables = UserObjects(*con, "U");
    for (const auto& t : SchemaTableNames(kind)) {
      EXPECT_TRUE(tables.count(common::ToLowerAscii(t))) << t;
    }
    // Every listed table was found above, so equal sizes mean the database holds no extra user
    // table. A kind that gains a table must also gain the name in SchemaTableNames.
    EXPECT_EQ(tables.size(), SchemaTableNames(kind).size());
    std::set<std::string> views = UserObjects(*con, "V");
    for (const auto& v : SchemaViewNames(kind))
      EXPECT_TRUE(views.count(common::ToLowerAscii(v))) << v;
    // t_sql is the marker of a central database: exactly one there and none in the station or
    // after-sales kinds.
    EXPECT_EQ(tables.count("t_sql"), kind == DatabaseKind::kCentral ? 1u : 0u);
  }
}

// The tables the providers' design-time statements and nested details read, and the tables
// the upload catalogue sends, must exist in the station and central databases.
TEST_P(ReferenceSchema, ProviderAndUploadTablesExist) {
  // Mixed case is kept as the statements spell it. The names starting with "v_" are views. The
  // "where 1<>1" query returns no rows, but it still fails when the object is missing.
  const char* const provider_tables[] = {
      "T_WXMB_CL", "T_KHXX",      "t_clxx",      "t_wts",     "t_wts_wxxm",  "t_wts_fj",
      "t_wts_cl",  "t_wts_ygcl",  "sp_gzd_gs",   "sp_sbd",    "sp_gzd",      "sp_gzd_cl",
      "t_wts_zp",  "T_wxmb_wxxm", "T_DD",        "T_DD_MX",   "T_XS",        "t_clxx_jf",
      "t_zmwl",    "t_pj_pd",     "T_ZYXX",      "T_ZYXX_JL", "T_ZYXX_PXQK", "DM_TJ",
      "DM_TJ_MX",  "T_HYXX",      "T_HYXX_HDJL", "T_HF",      "t_wts_hf",    "v_gj",
      "T_GJ_MX",   "t_pjbs",      "t_pjbs_mx",   "t_pjdb",    "t_wxmb",      "v_2jzddmx",
      "T_ZXXX",    "T_QJGL",      "T_TZGG",      "T_TZGG_MX", "t_zmwl_fc",   "t_czy",
      "t_czyqx",   "t_fwd",       "T_XFK",       "T_XFK_MX"};
  // Each table that the upload sends must carry an UpdateRQ column, with fwzh as its first column
  // (index 0).
  const char* const upload_tables[] = {
      "T_XS",       "T_WTS_CL",   "T_CLXX",    "T_WTS",  "T_WTS_WXXM", "T_WTS_YGCL",
      "SP_GZD",     "SP_GZD_CL",  "SP_GZD_GS", "SP_SBD", "T_KHXX",     "T_HF",
      "T_WTS_HF",   "T_KHYJ",     "T_QJGL",    "T_DD",   "T_DD_MX",    "T_PJ_KC",
      "T_PJ_PD",    "T_PJ_PD_MX", "T_ZYXX",    "T_FWC",  "T_HYXX",     "T_CZRZ",
      "DM_WXgsbzk", "T_BZK",      "t_fwzxx",   "t_cs",   "dm_cp"};
  for (DatabaseKind kind : {DatabaseKind::kStation, DatabaseKind::kCentral}) {
    TestDatabase db(kind, "DEZ_AD", backend());
    auto con = db.Open();
    for (const char* t : provider_tables) {
      EXPECT_NO_THROW(con->Query(std::string("select * from ") + t + " where 1<>1")) << t;
    }
    for (const char* t : upload_tables) {
      ResultSet rs = con->Query(std::string("select * from ") + t + " where 1<>1");
      // A column index of 0 or more means UpdateRQ is present; its position does not matter.
      EXPECT_GE(rs.ColumnIndex("UpdateRQ"), 0) << t;
      EXPECT_EQ(rs.ColumnIndex("fwzh"), 0) << t;
    }
  }
}

// The upload engine reads column names and SQL Server type names from the catalogue views.
TEST_P(ReferenceSchema, CatalogueReportsDeclaredTypes) {
  // Runs the catalogue join from the upload engine. The declared types come back under their SQL
  // Server type names, whatever the backend stores.
  TestDatabase db(DatabaseKind::kStation, "DEZ_AD", backend());
  auto con = db.Open();
  ResultSet rs = con->Query(
      " SELECT a.name as colName,b.name as colType FROM syscolumns a left join systypes b on "
      "a.xtype=b.xusertype  inner join sysobjects d on a.id=d.id  and  d.xtype='U' and  "
      "d.name<>'dtproperties' where  b.name<>'image' and d.name='T_WTS' order by a.colorder asc ");
  std::map<std::string, std::string> types;
  std::vector<std::string> order;
  for (const auto& row : rs.rows) {
    // Column names keep their case on the embedded backend; a PostgreSQL database holds them
    // in lower case.
    types[common::ToLowerAscii(row[0].ToText())] = row[1].ToText();
    order.push_back(row[0].ToText());
  }
  // ASSERT stops the test here, so the fixed indexes below cannot run past the end of order.
  ASSERT_GE(order.size(), 3u);
  // "order by a.colorder" returns columns in declaration order, so T_WTS must start with fwzh, fc,
  // wtsh.
  EXPECT_EQ(order[0], "fwzh");
  EXPECT_EQ(order[1], "fc");
  EXPECT_EQ(order[2], "wtsh");
  // operator[] inserts an empty string for a column the query did not return, so a missing column
  // fails as a type mismatch, not a crash.
  EXPECT_EQ(types["fwzh"], "varchar");
  EXPECT_EQ(types["zt"], "char");
  EXPECT_EQ(types["gsf"], "numeric");
  EXPECT_EQ(types["lc"], "int");
  EXPECT_EQ(types["jsbz"], "bit");
  EXPECT_EQ(types["wtrq"], "datetime");
  EXPECT_EQ(types["updaterq"], "datetime");
}

// The stamp is the database's clock at the write. The embedded backend reads the process
// clock at every call; a PostgreSQL session follows it from its start (the server's clock
// plus the process clock's offset at connect), so there the stamp lies just after the time
// the test set, and a connection opened after the clock moves sees the new time.
void ExpectStamp(Backend backend, const Value& stamp, const common::LocalTime& expected) {
  // ASSERT in a void helper returns only from ExpectStamp. The remaining checks of the calling
  // test still run.
  ASSERT_EQ(stamp.kind(), ValueKind::kDateTime) << stamp.ToText();
  if (backend == Backend::kEmbedded) {
    EXPECT_EQ(stamp.as_datetime(), expected);
    return;
  }
  // PostgreSQL accepts any stamp in the half-open window from the expected time up to ten seconds
  // later. For example, an expected 09:30:15 accepts up to but not including 09:30:25.
  common::LocalTime latest = expected;
  latest.second += 10;  // the test runs well within ten seconds of connecting
  EXPECT_GE(stamp.as_datetime(), expected) << stamp.ToText();
  EXPECT_LT(stamp.as_datetime(), latest) << stamp.ToText();
}

TEST_P(ReferenceSchema, UpdateRQIsSetOnInsertAndChangedOnUpdate) {
  // A FixedClock makes the expected stamp exact on the embedded backend. It stays installed until
  // the end of the test.
  auto clock = std::make_shared<common::FixedClock>(common::LocalTime{2026, 12, 1, 8, 0, 0, 0});
  common::SetCurrentClock(clock);
  {
    TestDatabase db(DatabaseKind::kStation, "DEZ_AD", backend());
    auto con = db.Open();
    // The row supplies UpdateRQ '2001-01-01' itself. The check below expects the clock's time
    // instead, so the schema replaces a written stamp.
    con->Execute(
        "insert into T_XS (fwzh, fc, xsdh, je, UpdateRQ) values ('370101', '', 'XS26120001', "
        "10, '2001-01-01')");
    // The T_CZRZ row is written without an UpdateRQ value. It is updated later to check stamping
    // on that table.
    con->Execute("insert T_CZRZ (fwzh, fc, czy_dm, dlsj, tcsj) values ('370101','','0001','1','')");
    ResultSet rs = con->Query("select UpdateRQ from T_XS where xsdh = 'XS26120001'");
    ASSERT_EQ(rs.rows.size(), 1u);
    ExpectStamp(backend(), rs.rows[0][0], {2026, 12, 1, 8, 0, 0, 0});

    // The clock moves and the connection is reopened, because a PostgreSQL session takes its clock
    // offset when it connects. The old connection would still report the earlier time.
    clock->Set({2026, 12, 1, 9, 30, 15, 250});
    con = db.Open();
    con->Execute("update T_XS set je = 12.5 where xsdh = 'XS26120001'");
    rs = con->Query("select UpdateRQ, je from T_XS where xsdh = 'XS26120001'");
    ExpectStamp(backend(), rs.rows[0][0], {2026, 12, 1, 9, 30, 15, 250});
    // The numeric column reads back with two decimal places, so 12.5 becomes "12.50".
    EXPECT_EQ(rs.rows[0][1].ToText(), "12.50");
    // Closing a login record the way the servers do.
    con->Execute("update T_CZRZ set tcsj = '20261201093015', zt = '0' where tcsj = ''");
    rs = con->Query("select UpdateRQ from T_CZRZ");
    ExpectStamp(backend(), rs.rows[0][0], {2026, 12, 1, 9, 30, 15, 250});
    // The central database keeps its own stamp when the upload writes a row there.
    TestDatabase central(DatabaseKind::kCentral, "DEZ_ZX", backend());
    auto ccon = central.Open();
    // No UpdateRQ is given here. The central schema fills it from the same clock as the station.
    ccon->Execute(" insert into T_XS(fwzh,fc,xsdh,je) values( '370101','','XS26120001',12.5)");
    rs = ccon->Query("select UpdateRQ from T_XS");
    ExpectStamp(backend(), rs.rows[0][0], {2026, 12, 1, 9, 30, 15, 250});
  }
  // Restores the default clock after the block, once the databases and connections above are gone,
  // so later tests read the real time.
  common::SetCurrentClock(nullptr);
}

// A second schema over an existing one must fail without changing anything. Creating a database
// that exists, or one with an invalid name, must also fail.
TEST_P(ReferenceSchema, CreatingAnExistingDatabaseFails) {
  TestDatabase db(DatabaseKind::kStation, "DEZ_AD", backend());
  {
    // A schema over a schema names the first table that exists and changes nothing.
    auto con = db.Open();
    try {
      // Building the central schema over a station database hits t_fwzxx first. The error text
      // must name that table.
      CreateSchema(*con, DatabaseKind::kCentral);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("t_fwzxx"), std::string::npos) << e.what();
    }
    // t_sql exists only in the central schema. Its absence shows the failed CreateSchema left no
    // partial central tables behind.
    EXPECT_EQ(con->Query("select name from sysobjects where name = 't_sql'").rows.size(), 0u);
  }
  // "DEZ_AD" already exists on the server, so a second create throws.
  EXPECT_THROW(CreateReferenceDatabase(db.server(), "DEZ_AD", DatabaseKind::kStation), Error);
  // A name containing a semicolon and a space is refused with Error.
  EXPECT_THROW(CreateReferenceDatabase(db.server(), "bad name;drop", DatabaseKind::kStation),
               Error);
}

// The upload deletes each row's central copy by station, branch and key: the central has an
// index that starts with those columns for the tables whose primary key does not (claims:
// the brand comes between; service cars: no key), the station does not need them.
TEST_P(ReferenceSchema, CentralIndexesTheUploadDeletes) {
  // Lower-case names, matched against catalogue names that are also lower-cased below.
  const std::set<std::string> wanted = {"ix_sp_gzd_upload", "ix_sp_gzd_cl_upload",
                                        "ix_sp_gzd_gs_upload", "ix_sp_sbd_upload",
                                        "ix_t_fwc_upload"};
  for (DatabaseKind kind : {DatabaseKind::kStation, DatabaseKind::kCentral}) {
    SCOPED_TRACE(std::string(DatabaseKindName(kind)));
    TestDatabase db(kind, "DEZ_AD", backend());
    auto con = db.Open();
    // Each backend keeps index names in its own catalogue: pg_indexes under the public schema on
    // PostgreSQL, and sqlite_master on the embedded backend.
    ResultSet rs = con->Query(backend() == Backend::kPostgres
                                  ? "select indexname from pg_indexes where schemaname = 'public'"
                                  : "select name from sqlite_master where type = 'index'");
    std::set<std::string> indexes;
    for (const auto& row : rs.rows) indexes.insert(common::ToLowerAscii(row[0].ToText()));
    for (const std::string& name : wanted) {
      // Each wanted index exists exactly once in the central database and never in the station
      // database.
      EXPECT_EQ(indexes.count(name), kind == DatabaseKind::kCentral ? 1u : 0u) << name;
    }
  }
}

// DatabaseKindName and ParseDatabaseKind must round-trip every kind.
TEST(ReferenceSchemaKinds, KindNames) {
  for (DatabaseKind kind :
       {DatabaseKind::kStation, DatabaseKind::kCentral, DatabaseKind::kAfterSales}) {
    EXPECT_EQ(ParseDatabaseKind(DatabaseKindName(kind)), kind);
  }
  // Parsing accepts this spelling, with capitals and a hyphen. An unknown name yields std::nullopt
  // rather than throwing.
  EXPECT_EQ(ParseDatabaseKind("After-Sales"), DatabaseKind::kAfterSales);
  EXPECT_EQ(ParseDatabaseKind("nonsense"), std::nullopt);
}

}  // namespace
}  // namespace db::reference

namespace db::reference {
namespace {

// The statements the upload service sends, run against the three schemas: every table and
// column they name must be there (a seeded station database, an empty central one and a
// seeded after-sales one).
TEST_P(ReferenceSchema, UploadStatementsRunOnTheSchemas) {
  // The station is seeded so that the statements' filters on fwzh '370101', fc '' and this month's
  // work orders find rows.
  testing::TestDatabase station(DatabaseKind::kStation, "DEZ_AD", backend());
  auto local = station.Open();
  SeedOptions o;
  // One station keeps the seed small. SeedDemoData still raises other counts, such as
  // parts_per_branch, to their minimums.
  o.stations = 1;
  o.work_orders_per_branch = 3;
  SeedDemoData(*local, o);
  // These statements use SQL Server forms: getdate(), exec, top 1, string concatenation with +,
  // and if/begin/end. Each backend must accept them as written.
  const char* const local_statements[] = {
      "select distinct fwzh,fc,newfwzh,oldfwzh,fwzhtzrq,getdate() as rq from T_fwzxx where "
      "fwzh<>'000000' and fwzh<>'999999' order by fwzh desc,fc asc ",
      "select newfwzh,oldfwzh,fwzhtzrq,getdate() as dt from t_fwzxx where fwzh='370101' and "
      "fc='' ",
      " exec psUpdateWtsHF '370101','2011-01-01 00:00:00' ",
      " select wtsh,cldl,clh,sl from T_WTS_CL where fwzh+fc+wtsh in (select fwzh+fc+xsdh from "
      "t_xs where 1=1  and fwzh = '370101'  and fc = '' )  and fwzh='370101'  and fc=''  order "
      "by wtsh asc ",
      " select pddh,clh from T_PJ_PD_MX where fwzh+fc+pddh in (select fwzh+fc+pddh from T_PJ_PD "
      "where 1=1  and fwzh = '370101'  and fc = '' )  and fwzh='370101'  and fc=''  order by "
      "pddh asc",
      " select wtsh from t_wts where fwzh='370101' and fc=''  and wtsh like '202612%'  and "
      "cp_dm = 'Tarvik' order by wtsh",
      " select fc,hfdh from t_hf where fwzh='370101' and fc=''  and (TQRQ like '202611%'  or "
      "TQRQ like '202612%' )  order by hfdh",
      " select fc,hfdh from t_hf where fwzh='370101' and fc='' and hfzt='0'  order by hfdh",
      " select zt from t_dd where fwzh='370101' and fc='' and ddh='x' ",
      " select ship,shipwt from dm_cp  where fwzh=(select top 1 fwzh from t_fwzxx order by "
      "fwzh asc )  and cp_dm=(select cs_data from t_cs where fwzh=(select top 1 fwzh from "
      "t_fwzxx order by fwzh asc ) and fc='' and cs_dm='CP') ",
      "update T_CZRZ set tcsj='20261212080000' where tcsj='' ",
  };
  // Query runs the update statement as well. A failure names the statement through the streamed
  // message.
  for (const char* sql : local_statements) EXPECT_NO_THROW(local->Query(sql)) << sql;

  testing::TestDatabase central_db(DatabaseKind::kCentral, "DEZ_ZX", backend());
  auto central = central_db.Open();
  // The central database stays empty, so each statement must run against tables without rows.
  const char* const central_statements[] = {
      " select * from t_sql where 1<>1",
      " if not exists(select * from t_khyj where fwzh='370101' and fc='' and yjdh='YJ000001' "
      "and zt<>'未处理')    begin delete from T_KHYJ where fwzh='370101' and fc='' and "
      "yjdh='YJ000001'  insert into T_KHYJ(fwzh,fc,yjdh,khh,wtsh,yjrq,yjnr,clyj,zt) values( "
      "'370101', '', 'YJ000001', 'KH00001', '', '2026-12-09 09:00:00', '等待', '', '未处理')  "
      "end",
      " update t_pj_kc set sl=0 where fwzh='370101' and fc='' ",
      " select fc,ddh,zt from t_dd where fwzh='370101' and fc='' and zt<>'6' order by ddh ",
      " delete from t_dd where fwzh='370101' and fc='' and ddh='D1'  delete from t_dd_mx where "
      "fwzh='370101' and fc='' and ddh='D1' ",
      " delete from t_hf where fwzh='370101' and fc='' and HFDH='H1' ",
      " delete from t_wts_hf where fwzh='370101' and fc='' and wtsh='H1' ",
      " Delete from dm_wxgsbzk where fwzh='370101' and gsbz='TV' and gwbh='BY01' ",
      " Delete from T_Bzk where fwzh='370101' and fc='' and clh='x' and cx='y' and cp='z' ",
      " Delete from T_CZRZ where fwzh='370101' and fc='' and czy_dm='0001' and dlsj='1' ",
  };
  for (const char* sql : central_statements) EXPECT_NO_THROW(central->Query(sql)) << sql;
  // The T_KHYJ table was empty, so the "if not exists" block ran its delete and then its insert,
  // which leaves exactly one row.
  EXPECT_EQ(central->Query("select zt from T_KHYJ").rows.size(), 1u);

  testing::TestDatabase after_sales_db(DatabaseKind::kAfterSales, "DEZ_SH", backend());
  auto after_sales = after_sales_db.Open();
  // The same options seed the after-sales database, with its cssz, t_fwzxx and fwzk rows for
  // station 370101.
  SeedAfterSalesData(*after_sales, o);
  const char* const after_sales_statements[] = {
      " select mc from cssz where bh='ZD' ",
      " select getdate() as dt",
      " select * from wxyyfwqrz where fwzh='370101' and rq ='20261212' ",
      "insert into wxyyfwqrz (fwzh, rq, kqsj, zjgxsj, bbh) values ('370101', '20261212', "
      "'20261212080000', '20261212080000', '1.11.0418.1')",
      "select max(scsj) as max_scsj from t_drjl where fwzh='370101' and fc='' and drbz='1' ",
      " update fwzk set wxdascbz=0 where fwzh='370101' ",
      "insert t_drjl(fwzh,fc,wjm,wjdx,scsj,drbz,drsj,bbh) values( '370101','','2026-12-12 "
      "10:00:00' ,0 ,'2026-12-12 10:00:00','1' ,'2026-12-12 10:01:00','1.11.0418.1')",
  };
  for (const char* sql : after_sales_statements) EXPECT_NO_THROW(after_sales->Query(sql)) << sql;
}

}  // namespace
}  // namespace db::reference
