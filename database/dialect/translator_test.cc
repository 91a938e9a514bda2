/*
 * Tests Translate on the SQLite target through TranslateText, comparing whole output texts so that
 * any change in spacing, quoting or parameter numbering shows up. The cases cover single
 * statements, statements split without separators, table definitions with their collations, and
 * refusal of deep nesting by db::Error instead of a crash.
 */
#include "database/dialect/translator.h"

#include <gtest/gtest.h>

#include "database/connection.h"

namespace db::tsql {
namespace {

// Only the database name is set: table_columns stays empty and the target stays kSqlite, so every
// expected text uses "?N" parameters and no bit or date-time column conversion.
Program TranslateText(const std::string& sql) {
  return Translate(Lex(sql), TranslateContext{"DEZ_AD"});
}

TEST(DatabaseTranslatorTest, RewritesTheDialect) {
  // Literals become parameters numbered in the order they are read: in "select 'a' + 'b', 1 + 2"
  // the four literals are ?1 to ?4, and TOP 5 becomes the LIMIT parameter ?1.
  struct Case {
    const char* tsql;
    const char* sqlite;
  } cases[] = {
      {"select top 5 a from dbo.t order by 1", "SELECT \"a\" FROM \"t\" ORDER BY 1 LIMIT ?1"},
      {"insert t(a) values('x')", "INSERT INTO \"t\" (\"a\") VALUES (?1)"},
      {"select 'a' + 'b', 1 + 2", "SELECT ((?1 || ?2) COLLATE TSQL), (?3 + ?4)"},
      {"select a + b from t", "SELECT (tsql_add(\"a\", \"b\") COLLATE TSQL) FROM \"t\""},
      {"select * from t with (nolock) where a = :a", "SELECT * FROM \"t\" WHERE \"a\" = ?1"},
      {"select x = count(*) from sh.dbo.t", "SELECT count(*) AS \"x\" FROM \"sh\".\"t\""},
      {"delete t where isnull(a, '') = ''", "DELETE FROM \"t\" WHERE ifnull(\"a\", ?1) = ?2"},
  };
  for (const Case& c : cases) {
    Program p = TranslateText(c.tsql);
    ASSERT_EQ(p.ops.size(), 1u) << c.tsql;
    EXPECT_EQ(p.ops[0].sql, c.sqlite) << c.tsql;
  }
  // A three-part name for another database keeps that name as the schema and lists it in attach.
  // Naming the connection's own database attaches nothing even when the case differs ("dez_ad"
  // against "DEZ_AD").
  EXPECT_EQ(TranslateText("select * from sh.dbo.t").ops[0].attach, std::vector<std::string>{"sh"});
  EXPECT_TRUE(TranslateText("select * from dez_ad.dbo.t").ops[0].attach.empty());
}

TEST(DatabaseTranslatorTest, SplitsStatementsWithoutSeparators) {
  // The first two deletes meet with no space or ";" after '1'. The exec argument -2 stays a value
  // with negate set.
  Program p =
      TranslateText("delete from a where x='1'delete from b where y='2' select 1; exec ps 'a', -2");
  ASSERT_EQ(p.ops.size(), 4u);
  EXPECT_EQ(p.ops[2].kind, Op::Kind::kSql);
  EXPECT_EQ(p.ops[3].kind, Op::Kind::kExec);
  EXPECT_EQ(p.ops[3].args.size(), 2u);
  EXPECT_TRUE(p.ops[3].args[1].value.negate);
}

// identity(1,1) primary key becomes AUTOINCREMENT, defaults gain parentheses, and pinned fills
// because values such as the length in varchar(10) are read rather than bound.
TEST(DatabaseTranslatorTest, DefinitionsKeepTypesAndGetCollations) {
  Program p = TranslateText(
      "create table t (id int identity(1,1) primary key, fwzh varchar(10) not null, rq datetime "
      "default getdate(), je numeric(12,2) default 0, unique (fwzh))");
  ASSERT_EQ(p.ops.size(), 1u);
  EXPECT_EQ(
      p.ops[0].sql,
      "CREATE TABLE \"t\" (\"id\" integer PRIMARY KEY AUTOINCREMENT, \"fwzh\" varchar(10) "
      "COLLATE TSQL "
      "NOT NULL, \"rq\" datetime text COLLATE TSQLDATE DEFAULT (getdate()), \"je\" numeric(12,2) "
      "DEFAULT (0), "
      " UNIQUE (\"fwzh\"))");
  EXPECT_FALSE(p.pinned.empty());
}

// Each unit repeated 100000 times nests far past the guard's limit of 200. A stack overflow would
// crash the test instead of giving the expected db::Error. The unclosed "if 1=1 begin" blocks must
// likewise fail on depth before the missing END is reached.
TEST(DatabaseTranslatorTest, DeepNestingFailsCleanly) {
  for (const char* unit : {"(", "-", "not ", "(select "}) {
    std::string sql = "select ";
    for (int i = 0; i < 100000; ++i) sql += unit;
    sql += "1";
    EXPECT_THROW(TranslateText(sql), Error) << unit;
  }
  std::string blocks;
  for (int i = 0; i < 100000; ++i) blocks += "if 1=1 begin ";
  EXPECT_THROW(TranslateText(blocks), Error);
}

}  // namespace
}  // namespace db::tsql
