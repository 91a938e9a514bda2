// SQL types at the ODBC boundary, named the way SQL Server names them.
//
// Result columns: the driver's type code decides how values are fetched and gives the name;
// the driver's own type name is kept when it is a SQL Server name of the same family (FreeTDS
// reports "money", "smalldatetime", "ntext" ...), so a PostgreSQL "int4" reads "int" and its
// "timestamp" reads "datetime" (SQL Server's "timestamp" is a binary row version).
//
// Procedure parameters: the declared SQL Server type ("varchar", "int", "numeric(12,2)", ...)
// picks the ODBC SQL type and the C buffer its value travels in.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>

namespace db::odbc {

// How a value travels between the driver and db::Value.
enum class FetchKind { kInt, kBool, kReal, kDecimal, kText, kDateTime, kBytes };

std::string ColumnTypeName(SQLSMALLINT sql_type, std::string_view driver_type_name);
FetchKind FetchKindFor(SQLSMALLINT sql_type);
// True for character and binary types, whose column size is a declared length.
bool HasLength(SQLSMALLINT sql_type);

struct ParamType {
  SQLSMALLINT sql_type = SQL_VARCHAR;
  FetchKind kind = FetchKind::kText;
  SQLULEN column_size = 0;  // declared length or precision; 0 when the type has none
  SQLSMALLINT decimal_digits = 0;
};

// Parses a declared parameter type; `size` is the declared length (used when the name carries
// none). Throws db::Error for a type this backend cannot bind.
ParamType ParseParamType(std::string_view declared, int size);

}  // namespace db::odbc
