/*
 * Exercises the ODBC backend's pure helpers with no server involved: mapping a driver's type code
 * and name to a SQL Server type name, parsing declared procedure parameter types, converting text
 * between UTF-8 and the driver's wide characters, and normalizing decimal text. Each test feeds
 * literal inputs and compares exact results, so a changed mapping rule shows up as a named failing
 * case.
 */
#include "database/odbc/odbc_types.h"

#include <gtest/gtest.h>

#include "database/connection.h"
#include "database/odbc/odbc_binding.h"
#include "database/odbc/odbc_text.h"

namespace db::odbc {
namespace {

TEST(OdbcColumnTypeNameTest, SqlServerNamesWhateverTheDriver) {
  struct Case {
    SQLSMALLINT code;
    const char* driver_name;
    const char* expected;
  };
  // One code can read two ways, since SQL_TYPE_TIMESTAMP gives datetime or smalldatetime. One
  // driver name can also read two ways depending on the code: timestamp is a date-time under
  // SQL_TYPE_TIMESTAMP but stays timestamp under SQL_BINARY. The unknown code 1234 keeps the
  // driver's name, lowercased.
  const Case cases[] = {
      {SQL_INTEGER, "int4", "int"},
      {SQL_INTEGER, "int", "int"},
      {SQL_TYPE_TIMESTAMP, "timestamp", "datetime"},  // PostgreSQL's timestamp is a date-time
      {SQL_TYPE_TIMESTAMP, "smalldatetime", "smalldatetime"},
      {SQL_BINARY, "timestamp", "timestamp"},  // SQL Server's timestamp is a row version
      {SQL_DECIMAL, "money", "money"},
      {SQL_NUMERIC, "numeric", "numeric"},
      {SQL_WVARCHAR, "varchar", "varchar"},  // psqlODBC's Unicode driver reports wide types
      {SQL_WVARCHAR, "nvarchar", "nvarchar"},
      {SQL_WVARCHAR, "", "nvarchar"},
      {SQL_WLONGVARCHAR, "text", "text"},
      {SQL_LONGVARBINARY, "bytea", "image"},
      {SQL_LONGVARBINARY, "varbinary", "varbinary"},
      {SQL_BIT, "bool", "bit"},
      {SQL_DOUBLE, "float8", "float"},
      {SQL_GUID, "uuid", "uniqueidentifier"},
      {1234, "Geometry", "geometry"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ColumnTypeName(c.code, c.driver_name), c.expected) << c.code << " " << c.driver_name;
  }
}

TEST(OdbcParseParamTypeTest, DeclaredTypes) {
  ParamType t = ParseParamType("varchar", 20);
  EXPECT_EQ(t.sql_type, SQL_VARCHAR);
  EXPECT_EQ(t.column_size, 20u);
  t = ParseParamType("VarChar(50)", 20);  // the name's length wins
  EXPECT_EQ(t.column_size, 50u);
  t = ParseParamType("numeric(12, 2)", 0);
  EXPECT_EQ(t.sql_type, SQL_NUMERIC);
  EXPECT_EQ(t.kind, FetchKind::kDecimal);
  EXPECT_EQ(t.column_size, 12u);
  EXPECT_EQ(t.decimal_digits, 2);
  EXPECT_EQ(ParseParamType("int", 0).kind, FetchKind::kInt);
  EXPECT_EQ(ParseParamType("datetime", 0).kind, FetchKind::kDateTime);
  EXPECT_EQ(ParseParamType("nvarchar(max)", 0).column_size, 0u);
  EXPECT_EQ(ParseParamType("bit", 0).kind, FetchKind::kBool);
  EXPECT_THROW(ParseParamType("cursor", 0), Error);
  EXPECT_THROW(ParseParamType("varchar(x)", 0), Error);
}

TEST(OdbcWideTextTest, RoundTripsAndRepairs) {
  const std::string text = "维修 a\tb 😀 €";
  EXPECT_EQ(FromWide(ToWide(text)), text);
  EXPECT_EQ(ToWide("😀").size(), 2u);  // a surrogate pair
  // A byte that is not valid UTF-8 comes back as U+FFFD (EF BF BD in UTF-8) and does not make the
  // conversion fail; the letters around it survive.
  EXPECT_EQ(FromWide(ToWide("a\xff"
                            "b")),
            "a\xEF\xBF\xBD"
            "b");
  // A multi-byte sequence cut short at the end of the text yields two replacement characters, as
  // this expectation fixes.
  EXPECT_EQ(FromWide(ToWide("\xE7\xBB")), "\xEF\xBF\xBD\xEF\xBF\xBD");  // cut sequence
  const SQLWCHAR lone[] = {0xD800, 'x'};
  // An unpaired high surrogate is replaced the same way while the following 'x' survives; the
  // explicit length means the array needs no terminator.
  EXPECT_EQ(FromWide(lone, 2), "\xEF\xBF\xBDx");
}

TEST(OdbcDecimalTextTest, Normalizes) {
  EXPECT_EQ(NormalizeDecimalText(" 12.50 "), "12.50");
  EXPECT_EQ(NormalizeDecimalText(".5"), "0.5");
  EXPECT_EQ(NormalizeDecimalText("-.5"), "-0.5");
  EXPECT_EQ(NormalizeDecimalText("+3"), "3");
}

}  // namespace
}  // namespace db::odbc
