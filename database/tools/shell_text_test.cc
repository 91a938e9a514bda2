/*
 * Fixes the behaviour of batch splitting, keyword classification and field escaping with concrete
 * scripts. It checks the start line of each batch, input saved on Windows, and words that only
 * begin like a command.
 */
#include "database/tools/shell_text.h"

#include <gtest/gtest.h>

namespace db::tools {
namespace {

TEST(DbshellSplitBatchesTest, GoLinesSeparateBatches) {
  // Two go lines in a row give no empty batch. "go" inside the select line and in "-- gone" does
  // not split the script, because only a line that holds go alone counts.
  const std::string script =
      "\n"
      "create table t(a int)\n"
      "  GO  \n"
      "insert t values(1)\n"
      "insert t values(2)\n"
      "go\n"
      "go\n"
      "select 'go' as go\n"
      "-- gone\n";
  std::vector<Batch> b = SplitBatches(script);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].sql, "create table t(a int)\n");
  EXPECT_EQ(b[0].first_line, 2);
  EXPECT_EQ(b[1].sql, "insert t values(1)\ninsert t values(2)\n");
  EXPECT_EQ(b[1].first_line, 4);
  EXPECT_EQ(b[2].sql, "select 'go' as go\n-- gone\n");
  EXPECT_EQ(b[2].first_line, 8);
  EXPECT_TRUE(SplitBatches("\n go \n\n").empty());
  // A script saved on Windows: byte order mark and CRLF line ends.
  b = SplitBatches("\xEF\xBB\xBFselect 1\r\nGO\r\nselect 2\r\n");
  ASSERT_EQ(b.size(), 2u);
  // Carriage returns stay in the batch text, and the "GO\r" line still separates the batches.
  EXPECT_EQ(b[0].sql, "select 1\r\n");
  EXPECT_EQ(b[1].sql, "select 2\r\n");
  EXPECT_EQ(b[1].first_line, 3);
  ASSERT_EQ(SplitBatches("select 1").size(), 1u);
  EXPECT_EQ(SplitBatches("select 1")[0].sql, "select 1");
}

TEST(DbshellIsCommandTest, FirstWordDecides) {
  EXPECT_TRUE(IsCommand("insert into t values (1)"));
  EXPECT_TRUE(IsCommand("  -- note\n/* x */ UPDATE t set a=1"));
  EXPECT_TRUE(IsCommand("create table t(a int)"));
  EXPECT_FALSE(IsCommand("select * from t"));
  // The leading parenthesis is skipped, so the word is "select", which is not a command.
  EXPECT_FALSE(IsCommand("(select 1)"));
  EXPECT_FALSE(IsCommand("exec psGetXSDH '1','2'"));
  EXPECT_FALSE(IsCommand("if exists(select 1) begin select 2 end"));
  EXPECT_FALSE(IsCommand("inserted"));
  EXPECT_EQ(FirstKeyword("\n(( With x as (select 1) select * from x"), "with");
  EXPECT_EQ(FirstKeyword("/* unterminated"), "");
}

TEST(DbshellEscapeFieldTest, KeepsEveryRowOnOneLine) {
  EXPECT_EQ(EscapeField("a\tb\nc\rd\\e"), "a\\tb\\nc\\rd\\\\e");
  // Characters outside ASCII pass through unchanged.
  EXPECT_EQ(EscapeField("维修"), "维修");
}

}  // namespace
}  // namespace db::tools
