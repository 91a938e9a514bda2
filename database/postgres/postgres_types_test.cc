/*
 * Unit tests that need no server. They check the type mapping and text decoding of the PostgreSQL
 * backend. DescribeDeclared and DescribeNative are checked, table by table, against the Column
 * fields and reader kind they must produce. DecimalAtScale and ReadText are checked against sample
 * texts, and FormatTimestamp against one date-time.
 */
#include "database/postgres/postgres_types.h"

#include <gtest/gtest.h>

#include <cstring>

namespace db::postgres {
namespace {

// Builds a ColumnReader by hand, so each ReadKind can be tested without describing a column first.
// The length comes from strlen, so texts passed here cannot hold NUL bytes.
Value Read(ReadKind kind, const char* text, int scale = -1) {
  ColumnReader r;
  r.kind = kind;
  r.scale = scale;
  return ReadText(r, text, std::strlen(text));
}

// Each declared SQL Server type must yield both the Column fields the embedded backend reports and
// the ReadKind that decodes its values.
TEST(PostgresTypesTest, DeclaredTypesDescribeColumnsTheSqlServerWay) {
  struct Case {
    const char* declared;
    const char* type;
    int size, precision, scale;
    ReadKind kind;
  } cases[] = {
      {"varchar(20)", "varchar", 20, 0, 0, ReadKind::kText},
      {"nvarchar(20)", "nvarchar", 20, 0, 0, ReadKind::kText},
      {"char(2)", "char", 2, 0, 0, ReadKind::kText},
      {"numeric(12,2)", "numeric", 9, 12, 2, ReadKind::kDecimal},
      {"money", "money", 8, 19, 4, ReadKind::kDecimal},
      {"int", "int", 4, 10, 0, ReadKind::kInt},
      {"bit", "bit", 1, 1, 0, ReadKind::kBool},
      {"datetime", "datetime", 8, 23, 3, ReadKind::kDateTime},
      {"image", "image", 16, 0, 0, ReadKind::kBytes},
      {"float", "float", 8, 53, 0, ReadKind::kReal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    Column col;
    ColumnReader r = DescribeDeclared(c.declared, col);
    EXPECT_EQ(col.type, c.type);
    EXPECT_EQ(col.size, c.size);
    EXPECT_EQ(col.precision, c.precision);
    EXPECT_EQ(col.scale, c.scale);
    EXPECT_EQ(r.kind, c.kind);
    // A decimal reader carries the column's own scale, so a numeric(12,2) value always comes back
    // with two decimals.
    if (c.kind == ReadKind::kDecimal) {
      EXPECT_EQ(r.scale, c.scale);
    }
  }
}

// The type modifiers follow PostgreSQL's encoding. For numeric, ((12 << 16) | 2) + 4 packs
// precision 12 and scale 2 above the 4-byte header. A modifier of -1 means none was given, and it
// is expected to read as numeric(38,0).
TEST(PostgresTypesTest, NativeTypesMapToSqlServerNames) {
  struct Case {
    unsigned oid;
    int typmod;
    const char* type;
    int precision, scale;
  } cases[] = {
      {oid::kInt4, -1, "int", 10, 0},
      {oid::kInt2, -1, "smallint", 5, 0},
      {oid::kInt8, -1, "bigint", 19, 0},
      {oid::kNumeric, ((12 << 16) | 2) + 4, "numeric", 12, 2},
      {oid::kNumeric, -1, "numeric", 38, 0},
      {oid::kFloat8, -1, "float", 53, 0},
      {oid::kFloat4, -1, "real", 24, 0},
      {oid::kTimestamp, 3 + 4, "datetime", 23, 3},
      {oid::kDate, -1, "datetime", 23, 3},
      {oid::kBool, -1, "bit", 0, 0},
      {oid::kBytea, -1, "image", 0, 0},
      {oid::kText, -1, "varchar", 0, 0},
      {oid::kBpchar, -1, "varchar", 0, 0},
      {600 /* point */, -1, "varchar", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oid);
    Column col;
    DescribeNative(c.oid, c.typmod, col);
    EXPECT_EQ(col.type, c.type);
    EXPECT_EQ(col.precision, c.precision);
    EXPECT_EQ(col.scale, c.scale);
  }
  Column v;
  // A varchar modifier is the length plus 4, so 20 + 4 must give size 20.
  DescribeNative(oid::kVarchar, 20 + 4, v);
  EXPECT_EQ(v.size, 20);
}

// Rounding is done on the digits, half away from zero. "-0.005" at scale 2 becomes -0.01, "0.004"
// becomes 0.00, and "99.995" carries into a new digit as 100.00. "NaN" is not a plain decimal, so
// it comes back unchanged.
TEST(PostgresTypesTest, DecimalsKeepTheirDigitsAtTheColumnScale) {
  struct Case {
    const char* text;
    int scale;
    const char* want;
  } cases[] = {
      {"12.5", 2, "12.50"},    {"12", 2, "12.00"},
      {"-0.005", 2, "-0.01"},  {"0.004", 2, "0.00"},
      {"99.995", 2, "100.00"}, {"-3", 0, "-3"},
      {"1.25", 1, "1.3"},      {".5", 1, "0.5"},
      {"NaN", 2, "NaN"},       {"12345678901234567890.1234", 4, "12345678901234567890.1234"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecimalAtScale(c.text, c.scale), c.want) << c.text;
  }
  // With scale -1 the reader keeps the text's own two decimals instead of normalising them.
  EXPECT_EQ(Read(ReadKind::kDecimal, "1.10"), Value(Decimal{"1.10"}));  // own decimals kept
}

TEST(PostgresTypesTest, ValuesReadFromText) {
  EXPECT_EQ(Read(ReadKind::kInt, "-9000000000"), Value(int64_t{-9000000000}));
  EXPECT_EQ(Read(ReadKind::kBool, "1"), Value(true));
  EXPECT_EQ(Read(ReadKind::kBool, "0"), Value(false));
  EXPECT_EQ(Read(ReadKind::kBool, "t"), Value(true));
  EXPECT_EQ(Read(ReadKind::kReal, "1.5"), Value(1.5));
  EXPECT_EQ(Read(ReadKind::kBytes, "\\x00ff10"), Value(Bytes{0x00, 0xff, 0x10}));
  EXPECT_EQ(Read(ReadKind::kText, "  ab "), Value("  ab "));
  // A fraction of ".12" means 120 ms. A fraction of ".123456" is cut, not rounded, to 123 ms.
  EXPECT_EQ(Read(ReadKind::kDateTime, "2011-04-15 08:30:05.12"),
            Value(DateTime{2011, 4, 15, 8, 30, 5, 120}));
  EXPECT_EQ(Read(ReadKind::kDateTime, "2011-04-15 08:30:05.123456"),
            Value(DateTime{2011, 4, 15, 8, 30, 5, 123}));
  EXPECT_EQ(Read(ReadKind::kDateTime, "2011-04-15"), Value(DateTime{2011, 4, 15, 0, 0, 0, 0}));
  // Each of these is rejected: no seconds, month 13, the special value infinity, a zone offset,
  // and a dot with no digits after it.
  for (const char* bad : {"2011-04-15 08:30", "2011-13-01", "infinity", "2011-04-15 08:30:05+08",
                          "2011-04-15 08:30:05."}) {
    EXPECT_THROW(Read(ReadKind::kDateTime, bad), Error) << bad;
  }
  EXPECT_THROW(Read(ReadKind::kInt, "12x"), Error);
  EXPECT_THROW(Read(ReadKind::kBytes, "\\x0g"), Error);
  // Each field is zero-padded, and milliseconds always take three digits, so 7 ms is written
  // ".007".
  EXPECT_EQ(FormatTimestamp(DateTime{2011, 4, 5, 8, 3, 5, 7}), "2011-04-05 08:03:05.007");
}

}  // namespace
}  // namespace db::postgres
