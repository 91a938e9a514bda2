/*
 * Maps ODBC SQL type codes to the type names, fetch kinds and length flags reported for result
 * columns. It also parses declared parameter types such as "nvarchar(50)" into the SQL type, fetch
 * kind, size and scale used to bind them. Where one ODBC code covers several server types, the
 * driver's own type name chooses within a fixed family, with a default name as the fallback.
 * Unknown declared parameter types throw db::Error; unknown column codes fall back to the driver's
 * name.
 */
#include "database/odbc/odbc_types.h"

#include <initializer_list>

#include "common/text_util.h"
#include "database/connection.h"

namespace db::odbc {
namespace {

// SQL Server 2008 types that unixODBC's headers do not name.
constexpr SQLSMALLINT kSsVariant = -150;
constexpr SQLSMALLINT kSsXml = -152;
constexpr SQLSMALLINT kSsTime2 = -154;
constexpr SQLSMALLINT kSsTimestampOffset = -155;

// Returns the lowercased driver name only when it is in `family`, otherwise `fallback`. Example:
// SQL_WLONGVARCHAR with "XML" gives "xml", and with "CLOB" gives "ntext".
std::string Pick(std::string_view driver_name, std::string_view fallback,
                 std::initializer_list<std::string_view> family) {
  std::string lower = common::ToLowerAscii(driver_name);
  for (auto name : family) {
    if (lower == name) return lower;
  }
  return std::string(fallback);
}

}  // namespace

std::string ColumnTypeName(SQLSMALLINT sql_type, std::string_view driver_type_name) {
  switch (sql_type) {
    case SQL_CHAR:
      return Pick(driver_type_name, "char", {"char"});
    case SQL_VARCHAR:
      return Pick(driver_type_name, "varchar", {"varchar"});
    case SQL_LONGVARCHAR:
      return Pick(driver_type_name, "text", {"text", "varchar"});
    case SQL_WCHAR:
      return Pick(driver_type_name, "nchar", {"nchar", "char"});
    case SQL_WVARCHAR:
      return Pick(driver_type_name, "nvarchar", {"nvarchar", "varchar"});
    case SQL_WLONGVARCHAR:
      return Pick(driver_type_name, "ntext", {"ntext", "nvarchar", "text", "xml"});
    case SQL_DECIMAL:
      return Pick(driver_type_name, "decimal", {"decimal", "numeric", "money", "smallmoney"});
    case SQL_NUMERIC:
      return Pick(driver_type_name, "numeric", {"numeric", "decimal", "money", "smallmoney"});
    case SQL_TINYINT:
      return "tinyint";
    case SQL_SMALLINT:
      return "smallint";
    case SQL_INTEGER:
      return "int";
    case SQL_BIGINT:
      return "bigint";
    case SQL_BIT:
      return "bit";
    case SQL_REAL:
      return "real";
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return "float";
    // The driver name tells datetime, smalldatetime and datetime2 apart; any other name reads as
    // "datetime".
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return Pick(driver_type_name, "datetime", {"datetime", "smalldatetime", "datetime2"});
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return "date";
    case SQL_TYPE_TIME:
    case SQL_TIME:
    case kSsTime2:
      return "time";
    case kSsTimestampOffset:
      return "datetimeoffset";
    case SQL_BINARY:
      // A binary column that the driver names "timestamp" keeps that name; any other name reads as
      // "binary".
      return Pick(driver_type_name, "binary", {"binary", "timestamp"});
    case SQL_VARBINARY:
      return "varbinary";
    case SQL_LONGVARBINARY:
      return Pick(driver_type_name, "image", {"image", "varbinary"});
    case SQL_GUID:
      return "uniqueidentifier";
    case kSsXml:
      return "xml";
    case kSsVariant:
      return "sql_variant";
    default:
      // Codes not listed use the driver's name in lower case, or "varchar" when the driver gave no
      // name.
      return driver_type_name.empty() ? "varchar" : common::ToLowerAscii(driver_type_name);
  }
}

FetchKind FetchKindFor(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return FetchKind::kInt;
    case SQL_BIT:
      return FetchKind::kBool;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return FetchKind::kReal;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      return FetchKind::kDecimal;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return FetchKind::kDateTime;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return FetchKind::kBytes;
    // Wide text, GUID, time, xml, sql_variant and datetimeoffset columns, and any unknown code,
    // are fetched as text.
    default:
      return FetchKind::kText;
  }
}

bool HasLength(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return true;
    default:
      return false;
  }
}

ParamType ParseParamType(std::string_view declared, int size) {
  // Parses "type(a,b)". "max" as the first figure gives length 0, a bad figure throws, and the
  // text after the comma is the scale. Example "decimal(10,2)" gives a = 10, b = 2 and the type
  // "decimal".
  std::string text = common::ToLowerAscii(common::TrimView(declared));
  long long a = -1, b = -1;
  if (auto open = text.find('('); open != std::string::npos) {
    // Without a ')', the figures run to the end of the text.
    auto close = text.find(')', open);
    std::string inside =
        text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    auto comma = inside.find(',');
    std::string first = inside.substr(0, comma);
    if (common::EqualsIgnoreCase(common::TrimView(first), "max")) {
      a = 0;
    } else if (!common::ParseInt(first, a)) {
      throw Error("the parameter type '" + std::string(declared) + "' has a bad length");
    }
    if (comma != std::string::npos && !common::ParseInt(inside.substr(comma + 1), b)) {
      throw Error("the parameter type '" + std::string(declared) + "' has a bad scale");
    }
    text = common::Trim(text.substr(0, open));
  }
  // A declared length wins; otherwise the caller's `size` is used, or 0 when that is not positive.
  // Example: "varchar" with size 40 gives 40, and "varchar(max)" gives 0.
  const SQLULEN length =
      a >= 0 ? static_cast<SQLULEN>(a) : static_cast<SQLULEN>(size > 0 ? size : 0);

  ParamType t;
  auto is = [&](std::initializer_list<std::string_view> names) {
    for (auto n : names) {
      if (text == n) return true;
    }
    return false;
  };
  if (is({"varchar", "character varying"})) {
    t = {SQL_VARCHAR, FetchKind::kText, length, 0};
  } else if (is({"char", "character"})) {
    t = {SQL_CHAR, FetchKind::kText, length, 0};
  } else if (is({"nvarchar", "sysname"})) {
    // sysname is bound as nvarchar with a fixed length of 128, whatever was declared.
    t = {SQL_WVARCHAR, FetchKind::kText, text == "sysname" ? 128 : length, 0};
  } else if (is({"nchar"})) {
    t = {SQL_WCHAR, FetchKind::kText, length, 0};
  } else if (is({"text"})) {
    t = {SQL_LONGVARCHAR, FetchKind::kText, length, 0};
  } else if (is({"ntext", "xml"})) {
    t = {SQL_WLONGVARCHAR, FetchKind::kText, length, 0};
  } else if (is({"uniqueidentifier"})) {
    // The sizes from here on do not depend on the declaration: 36 for a GUID's text form and digit
    // counts for the integer types.
    t = {SQL_GUID, FetchKind::kText, 36, 0};
  } else if (is({"int", "integer"})) {
    t = {SQL_INTEGER, FetchKind::kInt, 10, 0};
  } else if (is({"smallint"})) {
    t = {SQL_SMALLINT, FetchKind::kInt, 5, 0};
  } else if (is({"tinyint"})) {
    t = {SQL_TINYINT, FetchKind::kInt, 3, 0};
  } else if (is({"bigint"})) {
    t = {SQL_BIGINT, FetchKind::kInt, 19, 0};
  } else if (is({"bit", "boolean", "bool"})) {
    t = {SQL_BIT, FetchKind::kBool, 1, 0};
  } else if (is({"numeric", "decimal"})) {
    // Precision comes from the declaration, then from `size`, then defaults to 18; a scale of 0 or
    // less becomes 0. Example: "numeric" with size 0 gives precision 18 and scale 0.
    SQLULEN precision = a > 0 ? static_cast<SQLULEN>(a) : (size > 0 ? size : 18);
    t = {text == "numeric" ? SQLSMALLINT{SQL_NUMERIC} : SQLSMALLINT{SQL_DECIMAL},
         FetchKind::kDecimal, precision, static_cast<SQLSMALLINT>(b > 0 ? b : 0)};
  } else if (is({"money"})) {
    t = {SQL_DECIMAL, FetchKind::kDecimal, 19, 4};
  } else if (is({"smallmoney"})) {
    t = {SQL_DECIMAL, FetchKind::kDecimal, 10, 4};
  } else if (is({"float", "double precision"})) {
    t = {SQL_DOUBLE, FetchKind::kReal, 15, 0};
  } else if (is({"real"})) {
    t = {SQL_REAL, FetchKind::kReal, 7, 0};
  } else if (is({"datetime", "smalldatetime", "datetime2", "timestamp"})) {
    // All four timestamp spellings share size 23 with 3 fractional digits, whatever precision the
    // declaration gives.
    t = {SQL_TYPE_TIMESTAMP, FetchKind::kDateTime, 23, 3};
  } else if (is({"date"})) {
    t = {SQL_TYPE_DATE, FetchKind::kDateTime, 10, 0};
  } else if (is({"binary"})) {
    t = {SQL_BINARY, FetchKind::kBytes, length, 0};
  } else if (is({"varbinary", "bytea"})) {
    t = {SQL_VARBINARY, FetchKind::kBytes, length, 0};
  } else if (is({"image"})) {
    t = {SQL_LONGVARBINARY, FetchKind::kBytes, length, 0};
  } else {
    // Unknown names throw with the text as declared, not the lowercased and trimmed form.
    throw Error("the parameter type '" + std::string(declared) + "' is not supported");
  }
  return t;
}

}  // namespace db::odbc
