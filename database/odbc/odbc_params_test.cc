/*
 * Checks MarkParameters on the lexical shapes its scan must respect, on the order and case rules
 * for values, and on the count errors. Each test compares either the rewritten text or the
 * dereferenced values.
 */
#include "database/odbc/odbc_params.h"

#include <gtest/gtest.h>

namespace db::odbc {
namespace {

struct MarkCase {
  const char* sql;
  const char* expected;
};

// Markers become "?"; every lexical shape that may hold a colon or question mark is kept.
TEST(OdbcMarkParametersTest, RewritesOnlyRealMarkers) {
  // Both names match without regard to case: "Name" serves ":NAME", and "id" serves every ":id".
  const Params params = {{"id", 7}, {"Name", "x"}};
  // "N':id'" puts a letter before a string, "a$b" puts a dollar sign inside a name, and "lbl:"
  // puts a blank after a colon; none of them is a marker.
  const MarkCase cases[] = {
      {"select * from t where id = :id", "select * from t where id = ?"},
      {"select ':id', \"a:id\", [b:id] from t where n = :NAME",
       "select ':id', \"a:id\", [b:id] from t where n = ?"},
      {"select 'it''s :id' + :id", "select 'it''s :id' + ?"},
      {"select 1 -- :id ?\n, :id", "select 1 -- :id ?\n, ?"},
      {"select /* :id /* nested :id */ still ? */ :id",
       "select /* :id /* nested :id */ still ? */ ?"},
      {"select $$ :id ? $$, $f$ :id $f$, :id", "select $$ :id ? $$, $f$ :id $f$, ?"},
      {"select x::int, :id::int from t", "select x::int, ?::int from t"},
      {"select N':id', :id, :id", "select N':id', ?, ?"},
      {"select 'unterminated :id", "select 'unterminated :id"},
      {"lbl: select a$b, :id", "lbl: select a$b, ?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MarkParameters(c.sql, params).sql, c.expected) << c.sql;
  }
}

TEST(OdbcMarkParametersTest, ValuesFollowMarkerOrder) {
  const Params params = {{"b", 2}, {"A", 1}};
  // Values follow the markers, not the order of params: ":a" matches "A" and is bound twice.
  MarkedStatement m = MarkParameters("select :a, :b, :a", params);
  ASSERT_EQ(m.values.size(), 3u);
  EXPECT_EQ(*m.values[0], Value(1));
  EXPECT_EQ(*m.values[1], Value(2));
  EXPECT_EQ(*m.values[2], Value(1));
}

TEST(OdbcMarkParametersTest, PositionalTakeUnnamedInOrder) {
  const Params params = {{"", "first"}, {"n", 5}, {"", "second"}};
  // The named ":n" takes no unnamed value and the quoted '?' is not counted, so "first" and
  // "second" go to the first and last markers.
  MarkedStatement m = MarkParameters("select ?, :n, '?', ?", params);
  EXPECT_EQ(m.sql, "select ?, ?, '?', ?");
  ASSERT_EQ(m.values.size(), 3u);
  EXPECT_EQ(*m.values[0], Value("first"));
  EXPECT_EQ(*m.values[1], Value(5));
  EXPECT_EQ(*m.values[2], Value("second"));
}

TEST(OdbcMarkParametersTest, NamesMayCarryAPrefix) {
  const Params params = {{"@fwzh", "370101"}};  // the values are pointed at: keep them alive
  MarkedStatement m = MarkParameters("select :fwzh", params);
  ASSERT_EQ(m.values.size(), 1u);
  EXPECT_EQ(*m.values[0], Value("370101"));
}

TEST(OdbcMarkParametersTest, WithoutParametersTheTextIsUntouched) {
  const std::string sql = "select ':a', :b, ? from t";
  // With no params, even ":b" and "?" stay as written and no count check runs.
  MarkedStatement m = MarkParameters(sql, {});
  EXPECT_EQ(m.sql, sql);
  EXPECT_TRUE(m.values.empty());
}

TEST(OdbcMarkParametersTest, MissingOrSurplusValuesAreErrors) {
  try {
    MarkParameters("select :missing", {{"other", 1}});
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(":missing"), std::string::npos) << e.what();
  }
  // Two markers with one value, one marker with two values, and no marker with one value all fail
  // the count check.
  EXPECT_THROW(MarkParameters("select ?, ?", {{"", 1}}), Error);
  EXPECT_THROW(MarkParameters("select ?", {{"", 1}, {"", 2}}), Error);
  EXPECT_THROW(MarkParameters("select 1", {{"", 1}}), Error);
}

}  // namespace
}  // namespace db::odbc
