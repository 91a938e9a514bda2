#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "common/clock.h"
#include "common/text_util.h"
#include "database/reference/reference.h"
#include "database/reference/test_database.h"

namespace db::reference {
namespace {

using testing::TestDatabase;

std::set<std::string> UserObjects(Connection& con, const char* xtype) {
  std::set<std::string> names;
  ResultSet rs =
      con.Query(std::string("select name from sysobjects where xtype = '") + xtype + "'");
  for (const auto& row : rs.rows) names.insert(common::ToLowerAscii(row[0].ToText()));
  return names;
}

TEST(ReferenceSchema, EveryKindCreatesItsTablesAndViews) {
  for (DatabaseKind kind :
       {DatabaseKind::kStation, DatabaseKind::kCentral, DatabaseKind::kAfterSales}) {
    SCOPED_TRACE(std::string(DatabaseKindName(kind)));
    TestDatabase db(kind);
    auto con = db.Open();
    std::set<std::string> tables = UserObjects(*con, "U");
    for (const auto& t : SchemaTableNames(kind)) {
      EXPECT_TRUE(tables.count(common::ToLowerAscii(t))) << t;
    }
    EXPECT_EQ(tables.size(), SchemaTableNames(kind).size());
    std::set<std::string> views = UserObjects(*con, "V");
    for (const auto& v : SchemaViewNames(kind))
      EXPECT_TRUE(views.count(common::ToLowerAscii(v))) << v;
    EXPECT_EQ(tables.count("t_sql"), kind == DatabaseKind::kCentral ? 1u : 0u);
  }
}

// The tables the providers' design-time statements and nested details read, and the tables
// the upload catalogue sends, must exist in the station and central databases.
TEST(ReferenceSchema, ProviderAndUploadTablesExist) {
  const char* const provider_tables[] = {
      "T_WXMB_CL", "T_KHXX",      "t_clxx",      "t_wts",     "t_wts_wxxm",  "t_wts_fj",
      "t_wts_cl",  "t_wts_ygcl",  "sp_gzd_gs",   "sp_sbd",    "sp_gzd",      "sp_gzd_cl",
      "t_wts_zp",  "T_wxmb_wxxm", "T_DD",        "T_DD_MX",   "T_XS",        "t_clxx_jf",
      "t_zmwl",    "t_pj_pd",     "T_ZYXX",      "T_ZYXX_JL", "T_ZYXX_PXQK", "DM_TJ",
      "DM_TJ_MX",  "T_HYXX",      "T_HYXX_HDJL", "T_HF",      "t_wts_hf",    "v_gj",
      "T_GJ_MX",   "t_pjbs",      "t_pjbs_mx",   "t_pjdb",    "t_wxmb",      "v_2jzddmx",
      "T_ZXXX",    "T_QJGL",      "T_TZGG",      "T_TZGG_MX", "t_zmwl_fc",   "t_czy",
      "t_czyqx",   "t_fwd",       "T_XFK",       "T_XFK_MX"};
  const char* const upload_tables[] = {
      "T_XS",       "T_WTS_CL",   "T_CLXX",    "T_WTS",  "T_WTS_WXXM", "T_WTS_YGCL",
      "SP_GZD",     "SP_GZD_CL",  "SP_GZD_GS", "SP_SBD", "T_KHXX",     "T_HF",
      "T_WTS_HF",   "T_KHYJ",     "T_QJGL",    "T_DD",   "T_DD_MX",    "T_PJ_KC",
      "T_PJ_PD",    "T_PJ_PD_MX", "T_ZYXX",    "T_FWC",  "T_HYXX",     "T_CZRZ",
      "DM_WXgsbzk", "T_BZK",      "t_fwzxx",   "t_cs",   "dm_cp"};
  for (DatabaseKind kind : {DatabaseKind::kStation, DatabaseKind::kCentral}) {
    TestDatabase db(kind);
    auto con = db.Open();
    for (const char* t : provider_tables) {
      EXPECT_NO_THROW(con->Query(std::string("select * from ") + t + " where 1<>1")) << t;
    }
    for (const char* t : upload_tables) {
      ResultSet rs = con->Query(std::string("select * from ") + t + " where 1<>1");
      EXPECT_GE(rs.ColumnIndex("UpdateRQ"), 0) << t;
      EXPECT_EQ(rs.ColumnIndex("fwzh"), 0) << t;
    }
  }
}

// The upload engine reads column names and SQL Server type names from the catalogue views.
TEST(ReferenceSchema, CatalogueReportsDeclaredTypes) {
  TestDatabase db(DatabaseKind::kStation);
  auto con = db.Open();
  ResultSet rs = con->Query(
      " SELECT a.name as colName,b.name as colType FROM syscolumns a left join systypes b on "
      "a.xtype=b.xusertype  inner join sysobjects d on a.id=d.id  and  d.xtype='U' and  "
      "d.name<>'dtproperties' where  b.name<>'image' and d.name='T_WTS' order by a.colorder asc ");
  std::map<std::string, std::string> types;
  std::vector<std::string> order;
  for (const auto& row : rs.rows) {
    types[row[0].ToText()] = row[1].ToText();
    order.push_back(row[0].ToText());
  }
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], "fwzh");
  EXPECT_EQ(order[1], "fc");
  EXPECT_EQ(order[2], "wtsh");
  EXPECT_EQ(types["fwzh"], "varchar");
  EXPECT_EQ(types["zt"], "char");
  EXPECT_EQ(types["gsf"], "numeric");
  EXPECT_EQ(types["lc"], "int");
  EXPECT_EQ(types["jsbz"], "bit");
  EXPECT_EQ(types["wtrq"], "datetime");
  EXPECT_EQ(types["UpdateRQ"], "datetime");
}

TEST(ReferenceSchema, UpdateRQIsSetOnInsertAndChangedOnUpdate) {
  auto clock = std::make_shared<common::FixedClock>(common::LocalTime{2026, 12, 1, 8, 0, 0, 0});
  common::SetCurrentClock(clock);
  {
    TestDatabase db(DatabaseKind::kStation);
    auto con = db.Open();
    con->Execute(
        "insert into T_XS (fwzh, fc, xsdh, je, UpdateRQ) values ('370101', '', 'XS26120001', "
        "10, '2001-01-01')");
    con->Execute("insert T_CZRZ (fwzh, fc, czy_dm, dlsj, tcsj) values ('370101','','0001','1','')");
    ResultSet rs = con->Query("select UpdateRQ from T_XS where xsdh = 'XS26120001'");
    ASSERT_EQ(rs.rows.size(), 1u);
    EXPECT_EQ(rs.rows[0][0], Value(DateTime{2026, 12, 1, 8, 0, 0, 0}));

    clock->Set({2026, 12, 1, 9, 30, 15, 250});
    con->Execute("update T_XS set je = 12.5 where xsdh = 'XS26120001'");
    rs = con->Query("select UpdateRQ from T_XS where xsdh = 'XS26120001'");
    EXPECT_EQ(rs.rows[0][0], Value(DateTime{2026, 12, 1, 9, 30, 15, 250}));
    // Closing a login record the way the servers do.
    con->Execute("update T_CZRZ set tcsj = '20261201093015', zt = '0' where tcsj = ''");
    rs = con->Query("select UpdateRQ from T_CZRZ");
    EXPECT_EQ(rs.rows[0][0], Value(DateTime{2026, 12, 1, 9, 30, 15, 250}));
    // The central database keeps its own stamp when the upload writes a row there.
    TestDatabase central(DatabaseKind::kCentral, "DEZ_ZX");
    auto ccon = central.Open();
    ccon->Execute(" insert into T_XS(fwzh,fc,xsdh,je) values( '370101','','XS26120001',12.5)");
    rs = ccon->Query("select UpdateRQ from T_XS");
    EXPECT_EQ(rs.rows[0][0], Value(DateTime{2026, 12, 1, 9, 30, 15, 250}));
  }
  common::SetCurrentClock(nullptr);
}

TEST(ReferenceSchema, CreatingAnExistingDatabaseFails) {
  TestDatabase db(DatabaseKind::kStation);
  EXPECT_THROW(CreateReferenceDatabase(db.server(), "DEZ_AD", DatabaseKind::kStation), Error);
  EXPECT_THROW(CreateReferenceDatabase(db.server(), "bad name;drop", DatabaseKind::kStation),
               Error);
}

TEST(ReferenceSchema, KindNames) {
  for (DatabaseKind kind :
       {DatabaseKind::kStation, DatabaseKind::kCentral, DatabaseKind::kAfterSales}) {
    EXPECT_EQ(ParseDatabaseKind(DatabaseKindName(kind)), kind);
  }
  EXPECT_EQ(ParseDatabaseKind("After-Sales"), DatabaseKind::kAfterSales);
  EXPECT_EQ(ParseDatabaseKind("nonsense"), std::nullopt);
}

}  // namespace
}  // namespace db::reference
