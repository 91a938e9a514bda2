// Collations and functions every embedded connection registers.
//
// Collations:
//   TSQL      text compares like SQL Server's default collation: ASCII and full-width Latin
//             letters without regard to case, trailing blanks ignored.
//   TSQLDATE  date-time texts compare by the time they name, whatever form they were
//             written in ("2026-01-05", "2026/1/5 08:00", "2026-01-05 08:00:00.000").
// Functions: like (replaces SQLite's: case-insensitive, [set] classes, trailing blanks of the
// value ignored), getdate, and the tsql_* helpers the translation calls (tsql_add joins texts
// or adds numbers by the values' types; tsql_convert, tsql_dateadd, tsql_datediff, ...).
#pragma once

#include <string_view>

struct sqlite3;

namespace db::embedded {

void RegisterTsqlFunctions(sqlite3* db);

// Three-way comparison under the TSQL collation.
int CompareTsql(std::string_view a, std::string_view b);

// SQL Server type information for a declared column type ("varchar(10)", "numeric(12,2)").
struct TypeInfo {
  std::string_view base;  // SQL Server type name ("varchar"); "varchar" for unknown types
  int xtype = 167;
  int length = 0;
  int precision = 0;
  int scale = 0;
};
TypeInfo DescribeDeclaredType(std::string_view declared);

}  // namespace db::embedded
