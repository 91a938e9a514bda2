/*
 * Tests the joining of single-row inserts: that JoinRows repeats the VALUES row with each
 * parameter renumbered by row times width while leaving quoted text alone, and that JoinableRows
 * admits only single-row inserts of one text whose binds are not the caller's named or positional
 * parameters.
 */
#include "database/postgres/postgres_joined_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace db::postgres::internal {
namespace {

TEST(PostgresJoinedRowsTest, RowsRepeatWithTheirParametersNumberedOn) {
  struct Case {
    std::string sql;
    size_t rows, width;
    std::string joined;
  } cases[] = {
      {"INSERT INTO \"t\" (\"a\", \"b\") VALUES ($1, $2)", 3, 2,
       "INSERT INTO \"t\" (\"a\", \"b\") VALUES ($1, $2), ($3, $4), ($5, $6)"},
      // Numbers of more than one digit; a parameter used twice; a row without parameters.
      {"INSERT INTO \"t\" VALUES ($9, $10, tsql.fits($10, 20))", 2, 10,
       "INSERT INTO \"t\" VALUES ($9, $10, tsql.fits($10, 20)), ($19, $20, tsql.fits($20, 20))"},
      {"INSERT INTO \"t\" VALUES (1, NULL)", 2, 0, "INSERT INTO \"t\" VALUES (1, NULL), (1, NULL)"},
      // Quoted strings and names are copied as they stand, "$1" and doubled quotes inside too.
      {"INSERT INTO \"t\" VALUES ('$1 it''s', $1, \"x$2\"\"\", '')", 2, 1,
       "INSERT INTO \"t\" VALUES ('$1 it''s', $1, \"x$2\"\"\", ''), ('$1 it''s', $2, \"x$2\"\"\", "
       "'')"},
      {"INSERT INTO \"t\" VALUES ($1)", 1, 1, "INSERT INTO \"t\" VALUES ($1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // Starts non-empty to show that JoinRows replaces the output rather than appending to it.
    std::string out = "left over";
    // The offset lands on the row's opening parenthesis; with 3 rows of width 2, row 1 turns $1,
    // $2 into $3, $4 and row 2 into $5, $6.
    JoinRows(c.sql, c.sql.find(" VALUES (") + 8, c.rows, c.width, out);
    EXPECT_EQ(out, c.joined);
  }
}

TEST(PostgresJoinedRowsTest, OnlySingleRowInsertsOfOneTextWithLiteralsJoin) {
  tsql::Op a;
  a.sql = "INSERT INTO \"t\" VALUES ($1)";
  a.values_at = a.sql.find(" VALUES (") + 8;
  a.binds = {tsql::Bind{tsql::Bind::Kind::kLiteral, 0, "", false}};
  tsql::Op same = a;
  tsql::Op other = a;
  other.sql = "INSERT INTO \"u\" VALUES ($1)";
  tsql::Op not_single = a;
  // A values_at of 0 marks an op that is not a single-row insert, so it joins with nothing, not
  // even itself.
  not_single.values_at = 0;
  tsql::Op named = a;
  named.binds = {tsql::Bind{tsql::Bind::Kind::kNamed, 0, "k", false}};
  // An op compared with itself skips the text comparison and still joins.
  EXPECT_TRUE(JoinableRows(a, a));
  EXPECT_TRUE(JoinableRows(a, same));
  EXPECT_FALSE(JoinableRows(a, other));
  EXPECT_FALSE(JoinableRows(a, not_single));
  EXPECT_FALSE(JoinableRows(not_single, not_single));
  EXPECT_FALSE(JoinableRows(a, named));
}

}  // namespace
}  // namespace db::postgres::internal
