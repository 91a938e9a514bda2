#include "database/dialect/read_only.h"

#include <gtest/gtest.h>

namespace db::tsql {
namespace {

TEST(ReadOnlyTextTest, OnlyPlainSelectsRead) {
  struct Case {
    const char* sql;
    bool reads_only;
  } cases[] = {
      {"select * from T_WTS where wtsh = 'insert'", true},  // words inside strings do not count
      {"SELECT [update], count(*) from t group by [update]", true},
      {" select 1 -- delete from t", true},
      {"select * into t2 from t", false},
      {"select 1 delete from t", false},  // two statements without a separator
      {"select 1; exec psExcSql 'x'", false},
      {"insert into t values (1)", false},
      {"update t set a = 1", false},
      {"backup database DEZ_AD to disk='x'", false},
      {"if exists(select 1 from t) delete from t", false},
      {"with c as (select 1 x) select * from c", false},  // not known to read only: safe side
      {"select 'open", false},                            // does not lex
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsReadOnlyText(c.sql), c.reads_only) << c.sql;
}

}  // namespace
}  // namespace db::tsql
