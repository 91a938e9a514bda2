// Result columns and values of the PostgreSQL backend, named and typed the SQL Server way.
//
// A column taken straight from a table created through T-SQL carries the SQL Server type the
// DDL declared ("varchar(20)", "numeric(12,2)", "bit", kept in tsql.columns): its Column is
// described from that declaration exactly as the embedded backend describes it. Any other
// column (computed, or from a table made outside T-SQL) is named from its PostgreSQL type:
// text/bpchar/varchar -> varchar, int4 -> int, int2 -> smallint, int8 -> bigint, numeric ->
// numeric (precision and scale from the type modifier), float8 -> float, float4 -> real,
// timestamp and date -> datetime, bool -> bit, bytea -> image; anything else reads as varchar.
//
// Values arrive in libpq's text format and become db::Values without passing through a double
// where exactness matters: numeric as Decimal at the column's scale, timestamp as DateTime,
// bit and bool as bool, bytea ("\x..") as Bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "database/connection.h"

namespace db::postgres {

// PostgreSQL type OIDs the backend knows (pg_type.oid; fixed for the built-in types).
namespace oid {
inline constexpr unsigned kBool = 16, kBytea = 17, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23,
                          kText = 25, kOid = 26, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042,
                          kVarchar = 1043, kDate = 1082, kTime = 1083, kTimestamp = 1114,
                          kTimestamptz = 1184, kNumeric = 1700;
}

// How a column's text values become db::Values.
enum class ReadKind { kInt, kBool, kDecimal, kReal, kText, kDateTime, kBytes };

struct ColumnReader {
  ReadKind kind = ReadKind::kText;
  int scale = -1;  // decimals of a numeric column; -1 keeps the value's own
};

// Describes `c` from a declared SQL Server type ("numeric(12,2)"); returns its reader.
ColumnReader DescribeDeclared(std::string_view declared, Column& c);
// Describes `c` from a PostgreSQL type and type modifier (PQftype, PQfmod).
ColumnReader DescribeNative(unsigned type_oid, int type_modifier, Column& c);

// Reads one value in text format. Throws db::Error for text the kind cannot hold.
Value ReadText(const ColumnReader& reader, const char* text, size_t length);

// Digits of `text` ("12.5", "-3") at exactly `scale` decimals, rounding half away from zero
// when it has more; `text` unchanged when it is no plain decimal number.
std::string DecimalAtScale(std::string_view text, int scale);

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" with up to six decimals of the second (cut to
// milliseconds, the precision of datetime columns); false for other forms.
bool ParseTimestamp(std::string_view text, DateTime& out);
// "YYYY-MM-DD HH:MM:SS.mmm", the form date-time parameters travel in.
std::string FormatTimestamp(const DateTime& t);

}  // namespace db::postgres
