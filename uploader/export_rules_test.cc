/*
 * Checks the export rules against exact expected statement text. It covers value texts per type,
 * delete statements for tables with unusual fc or key parts, the columns that are never copied,
 * how a detail table's master is chosen by display name, and the conditional opinion statement.
 * Rules are looked up through the catalogue, so these tests also pin down the catalogue entries.
 */
#include "uploader/export_rules.h"

#include <gtest/gtest.h>

#include <map>

#include "uploader/table_catalogue.h"

namespace uploader {
namespace {

// Each case fixes the exact text for a value of a given type. 2.5 in a FLOAT column is quoted ("
// '2.5',") because the other number types are written as quoted text when set. A time of 7 seconds
// and 30 ms becomes "09:05:07.030".
TEST(ExportRulesTest, InsertValueTexts) {
  struct Case {
    db::Value value;
    std::string type;
    std::string text;
  };
  const Case cases[] = {
      {db::Value(), "INT", "null,"},
      {db::Value("  "), "NUMERIC", "null,"},
      {db::Value(db::Decimal{"12.50"}), "NUMERIC", "12.50,"},
      {db::Value(int64_t{7}), "INT", "7,"},
      {db::Value(true), "BIT", "-1,"},
      {db::Value(false), "BIT", "0,"},
      {db::Value(int64_t{1}), "BIT", "-1,"},
      {db::Value(), "BIT", "null,"},
      {db::Value("O'Brien"), "VARCHAR", " 'O''Brien',"},
      {db::Value(), "VARCHAR", " '',"},
      {db::Value(), "DATETIME", "null,"},
      {db::Value(), "SMALLINT", "null,"},
      {db::Value(), "TINYINT", "null,"},
      {db::Value(), "BIGINT", "null,"},
      {db::Value(), "FLOAT", "null,"},
      {db::Value(), "REAL", "null,"},
      {db::Value(), "MONEY", "null,"},
      {db::Value(), "SMALLMONEY", "null,"},
      {db::Value(2.5), "FLOAT", " '2.5',"},
      {db::Value(common::LocalTime{2011, 4, 18, 9, 5, 7, 30}), "DATETIME",
       " '2011-04-18T09:05:07.030',"},
      {db::Value("2011-04-18 09:05:07"), "DATETIME", " '2011-04-18T09:05:07.000',"},
      {db::Value("张三"), "CHAR", " '张三',"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InsertValueText(c.value, c.type), c.text) << c.type << " " << c.value.ToText();
  }
}

// value_of uses at(), so a rule asking for a column missing from the row throws and fails the
// test. The T_BZK case traces FcPart::kEmpty: fc='' comes first, then the keys clh, cx and cp,
// with "C'1" doubled to "C''1".
TEST(ExportRulesTest, DeleteStatementsOfSpecialTables) {
  std::map<std::string, std::string> row = {
      {"fc", "01"},   {"clh", "C'1"}, {"cx", "X"},        {"cp", "Tarvik"},
      {"gsbz", "G"},  {"gwbh", "B"},  {"czy_dm", "0001"}, {"dlsj", "20110418101010"},
      {"wtsh", "WT1"}};
  auto value_of = [&](const std::string& k) { return row.at(k); };
  struct Case {
    const char* table;
    const char* text;
  };
  const Case cases[] = {
      {"T_BZK",
       " Delete from T_Bzk where fwzh='U1' and fc='' and clh='C''1' and cx='X' and cp='Tarvik' "},
      {"DM_WXGSBZK", " Delete from dm_wxgsbzk where fwzh='U1' and gsbz='G' and gwbh='B' "},
      {"T_CZRZ",
       " Delete from T_CZRZ where fwzh='U1' and fc='01' and czy_dm='0001' and "
       "dlsj='20110418101010' "},
      {"T_WTS_CL", " delete from T_WTS_CL where fwzh='U1' and fc='01' and wtsh='WT1' "},
  };
  for (const Case& c : cases) {
    const CatalogueStep* step = TableStepOf(c.table, "");
    ASSERT_TRUE(step && step->rules.del.opening) << c.table;
    EXPECT_EQ(MakeDelete(step->rules.del, "U1", value_of), c.text);
  }
  // T_KHYJ has no delete opening: its delete sits inside the conditional statement built by
  // ConditionalKhyj.
  EXPECT_EQ(TableStepOf("T_KHYJ", "")->rules.del.opening, nullptr);
  EXPECT_EQ(TableStepOf("T_KHYJ", "")->rules.handling, Handling::kOpinion);
  // T_FWC: the whole station's rows, by the branch code of the call.
  const CatalogueStep* cars = TableStepOf("t_fwc", "");
  ASSERT_TRUE(cars);
  EXPECT_EQ(cars->rules.handling, Handling::kReplaceStation);
  EXPECT_EQ(MakeDelete(cars->rules.del, "U1", value_of),
            " delete from T_FWC where fwzh='U1' and fc='01' ");
}

TEST(ExportRulesTest, ColumnsNeverCopied) {
  // Differing case and surrounding spaces still match the excluded names.
  for (const char* c : {"UpdateRQ", "cjzdj_encode", " LSH ", "pkid", "th"}) {
    EXPECT_FALSE(IsCopiedColumn("T_WTS", c)) << c;
  }
  EXPECT_FALSE(IsCopiedColumn("T_KHXX", "pxh"));
  EXPECT_TRUE(IsCopiedColumn("T_WXMB_CL", "pxh"));
  EXPECT_TRUE(IsCopiedColumn("T_WTS", "fwzh"));
}

// T_WTS_CL's master depends on the display name, and an unknown name falls back to t_wts. T_WTS is
// not a detail table, so its part is empty. T_WXMB_CL is not in the catalogue at all.
TEST(ExportRulesTest, DetailMastersByDisplayName) {
  auto master = [](const char* table, const char* display) {
    const CatalogueStep* step = TableStepOf(table, display);
    return step && step->rules.master.part ? std::string(step->rules.master.part) : std::string();
  };
  EXPECT_NE(master("T_WTS_CL", "盘点出入库表").find("t_pj_pd"), std::string::npos);
  EXPECT_NE(master("T_WTS_CL", "销售明细表").find("t_xs"), std::string::npos);
  EXPECT_NE(master("T_WTS_CL", "委托书-材料").find("t_wts"), std::string::npos);
  EXPECT_NE(master("T_WTS_CL", "any other name").find("t_wts"), std::string::npos);
  EXPECT_EQ(std::string(TableStepOf("T_DD_MX", "")->rules.master.key), "ddh");
  EXPECT_EQ(master("T_WTS", "委托书"), "");
  EXPECT_EQ(TableStepOf("T_WXMB_CL", ""), nullptr);
}

// The apostrophe in yjdh is doubled in both the exists check and the delete, and the spacing must
// match exactly.
TEST(ExportRulesTest, ConditionalOpinion) {
  EXPECT_EQ(ConditionalKhyj("U1", "", "Y'1", " insert into T_KHYJ(a) values(1)"),
            " if not exists(select * from t_khyj where fwzh='U1' and fc='' and yjdh='Y''1' and "
            "zt<>'未处理')    begin delete from T_KHYJ where fwzh='U1' and fc='' and yjdh='Y''1' "
            " insert into T_KHYJ(a) values(1)  end");
}

}  // namespace
}  // namespace uploader
