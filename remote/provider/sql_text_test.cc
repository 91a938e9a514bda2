// Reading parameter names, compared columns and the written table from statement texts.
#include "remote/provider/sql_text.h"

#include <gtest/gtest.h>

namespace remote::provider {
namespace {

// Each case pairs a statement with the table expected back; "" marks statements without a
// top-level from or with a sub-query after it.
TEST(ProviderSqlText, TableAfterTheFirstTopLevelFrom) {
  struct Case {
    const char* sql;
    const char* table;
  } cases[] = {
      {"select * from T_WXMB_CL  where fwzh='' and fc=''", "T_WXMB_CL"},
      {"select *  from T_KHXX where FWZH=''", "T_KHXX"},
      {" select wxdascbz,sjsjjg from dez_ad.dbo.t_fwzxx where fwzh='1' ", "dez_ad.dbo.t_fwzxx"},
      {"select * from [T X].dbo.[t_a]]b]", "[T X].dbo.[t_a]]b]"},
      {"select * from db..t where 1=1", "db..t"},
      {"select (select max(x) from inner_t) as m, 'from fake' from outer_t", "outer_t"},
      {"select a -- from commented\n from real_t /* from other */", "real_t"},
      {"select * from t_wts \nwhere (fwzh like :aFwzh)", "t_wts"},
      {"select 1", ""},
      {"select * from (select * from t) x", ""},
      {"update t set a=1", ""},
      {"select * from", ""},
  };
  // The statement is streamed into the failure message so a failing case names itself.
  for (const Case& c : cases) EXPECT_EQ(StatementTable(c.sql), c.table) << c.sql;
}

TEST(ProviderSqlText, ParametersOutsideStringsAndComments) {
  EXPECT_EQ(StatementParamNames("select * from t where a=:fwzh and b = :FC and c=:fwzh"),
            (std::vector<std::string>{"fwzh", "FC"}));
  // Quoted strings, bracketed names and both comment styles hide their colons, leaving only :yes.
  EXPECT_EQ(StatementParamNames("select ':no', [x:y] from t -- :no\n where a=:yes /* :no */"),
            (std::vector<std::string>{"yes"}));
  EXPECT_TRUE(StatementParamNames("select '12:30' from t").empty());
}

TEST(ProviderSqlText, ColumnsComparedWithParameters) {
  auto pairs = StatementParamColumns(
      "select * from T_WTS_CL where fwzh=:fwzh and fc= :fc and T_WTS_CL.[wtsh]=:xsdh "
      "and :k = khh and tlbj=0");
  // Four pairs, for fwzh, fc, wtsh and khh; tlbj=0 compares with a number and gives none.
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"wtsh", "xsdh"}));
  // A parameter on the left of '=' still yields the pair as (column, parameter).
  EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"khh", "k"}));
}

}  // namespace
}  // namespace remote::provider
