/*
 * Turns a station row into the SQL text of the statements sent to the central database. It decides
 * which columns are copied, writes each value according to its catalogue type name, doubles
 * apostrophes, and builds the conditional statement for opinions. The private helpers sort type
 * names into groups. InsertValueText uses those groups to choose between a bare number, null, an
 * empty string, an ISO date-time and quoted text.
 */
#include "uploader/export_rules.h"

#include "common/text_util.h"
#include "uploader/time_text.h"

namespace uploader {

namespace {

// These types are written bare, without quotes; a NULL value or text that is blank after trimming
// becomes null.
bool IsNumericType(std::string_view t) {
  return t == "INT" || t == "BIT" || t == "NUMERIC" || t == "DECIMAL";
}

// Numbers written as quoted text when set; NULL is written as null, never as '' (which SQL
// Server reads as 0).
bool IsOtherNumberType(std::string_view t) {
  return t == "TINYINT" || t == "SMALLINT" || t == "BIGINT" || t == "FLOAT" || t == "REAL" ||
         t == "MONEY" || t == "SMALLMONEY";
}

bool IsDateTimeType(std::string_view t) {
  return t == "DATETIME" || t == "SMALLDATETIME" || t == "DATE" || t == "DATETIME2";
}

// Kinds other than bool, int and real are read as text, trimmed and upper-cased. Only "0" and
// "FALSE" count as false, so " false " is false and "yes" is true.
bool IsTrue(const db::Value& v) {
  switch (v.kind()) {
    case db::ValueKind::kBool:
      return v.as_bool();
    case db::ValueKind::kInt:
      return v.as_int() != 0;
    case db::ValueKind::kReal:
      return v.as_real() != 0;
    default: {
      std::string t = common::ToUpperAscii(common::Trim(v.ToText()));
      return t != "0" && t != "FALSE";
    }
  }
}

}  // namespace

// Adds no enclosing quotes, so the caller supplies them. "O'Brien" becomes "O''Brien".
std::string QuoteSql(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// The column name is trimmed and upper-cased first, so " LSH " and "pkid" are both dropped.
// table_upper is compared exactly as given, so PXH is dropped only when the caller passes "T_KHXX"
// in upper case.
bool IsCopiedColumn(std::string_view table_upper, std::string_view column) {
  const std::string c = common::ToUpperAscii(common::Trim(column));
  if (c == "UPDATERQ" || c == "CJZDJ_ENCODE" || c == "LSH" || c == "PKID" || c == "TH")
    return false;
  if (c == "PXH" && table_upper == "T_KHXX") return false;
  return true;
}

// The order of the checks matters. Numeric types come first, so a blank text "  " in a NUMERIC
// column gives "null,", and an int 1 in a BIT column gives "-1,". Next, a value of date-time kind
// is written in ISO form whatever its declared type. A NULL in a column of any other type gives
// null for date-time and other number types, and ' ' for the rest.
std::string InsertValueText(const db::Value& value, std::string_view type_upper) {
  if (IsNumericType(type_upper)) {
    const std::string text = value.is_null() ? std::string() : value.ToText();
    const std::string trimmed = common::Trim(text);
    if (trimmed.empty()) return "null,";
    if (type_upper == "BIT") return IsTrue(value) ? "-1," : "0,";
    return trimmed + ",";
  }
  if (value.kind() == db::ValueKind::kDateTime) {
    return " '" + FormatIsoDateTime(value.as_datetime()) + "',";
  }
  if (value.is_null()) {
    return IsDateTimeType(type_upper) || IsOtherNumberType(type_upper) ? "null," : " '',";
  }
  // If the text does not parse as a date-time, it falls through and is written as quoted text
  // unchanged.
  if (IsDateTimeType(type_upper)) {
    // A backend that hands date-times over as text: rewrite them in the neutral form.
    if (auto t = ParseDateTime(value.ToText())) return " '" + FormatIsoDateTime(*t) + "',";
  }
  return " '" + QuoteSql(value.ToText()) + "',";
}

// The key is built once and used in both the exists check and the delete. The insert sits inside
// begin...end, so a processed central row makes the whole statement do nothing.
std::string ConditionalKhyj(std::string_view upload_number, std::string_view fc,
                            std::string_view yjdh, const std::string& insert) {
  const std::string key = "fwzh='" + QuoteSql(upload_number) + "' and fc='" + QuoteSql(fc) +
                          "' and yjdh='" + QuoteSql(yjdh) + "'";
  return " if not exists(select * from t_khyj where " + key + " and zt<>'未处理')    begin" +
         " delete from T_KHYJ where " + key + " " + insert + "  end";
}

}  // namespace uploader
