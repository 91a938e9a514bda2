// Reading result values of the embedded backend: each column's declared SQL Server type picks
// how its stored value becomes a db::Value (exact decimal text at the declared scale, date-time
// fields, integers, texts), reusing the storage of the previous row's value where it can.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "common/clock.h"
#include "database/value.h"

namespace db::embedded::internal {

// How a result column's values are read.
enum class ReadKind { kAuto, kInt, kBool, kDecimal, kReal, kText, kDateTime, kBytes };

// The reading of a column declared with the SQL Server type `base` (lower case).
ReadKind KindForType(std::string_view base);

// "YYYY-MM-DD HH:MM:SS.mmm", the form the backend stores date-times in.
bool LooksLikeStoredDateTime(const unsigned char* p, int n);
// Writes d with `scale` decimals into out; exact for the values a numeric column holds.
void DecimalFromDouble(double d, int scale, std::string& out);
// Writes the whole number n with `scale` zero decimals into out ("12" -> "12.00").
void DecimalFromInt(int64_t n, int scale, std::string& out);
// "YYYY-MM-DD HH:MM:SS.mmm" or "YYYY-MM-DD HH:MM:SS" read by position; false for other forms.
bool ParseStoredDateTime(const unsigned char* p, int n, common::LocalTime& t);
// Normalises a decimal text to `scale` places (exact: works on the digits, not a double).
std::string DecimalFromText(std::string_view text, int scale);
// Sets v to the text, reusing the storage of a text v already holds.
void SetText(Value& v, const char* p, size_t n);
// The general reading of column i: every storage class for every kind.
[[gnu::noinline]] void ReadValueSlow(sqlite3_stmt* stmt, int i, ReadKind kind, int scale,
                                     Value& out);

// Reads column i of the current row: the common storage of each kind inline, with the fewest
// calls of the C API; everything else in ReadValueSlow.
inline void ReadValue(sqlite3_stmt* stmt, int i, ReadKind kind, int scale, Value& out) {
  // Fast paths for the common storage of each kind. The column's value is fetched once and
  // read through the value API: every sqlite3_column_* call looks the column up anew.
  sqlite3_value* v = sqlite3_column_value(stmt, i);
  const int type = sqlite3_value_type(v);
  switch (kind) {
    case ReadKind::kText:
      // Character columns: the text as stored.
      if (type == SQLITE_TEXT) {
        const unsigned char* p = sqlite3_value_text(v);
        SetText(out, reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v)));
        return;
      }
      break;
    case ReadKind::kInt:
      if (type == SQLITE_INTEGER) {
        out = Value(static_cast<int64_t>(sqlite3_value_int64(v)));
        return;
      }
      break;
    case ReadKind::kDecimal:
      if (type == SQLITE_FLOAT || type == SQLITE_INTEGER) {
        if (out.kind() != ValueKind::kDecimal) out = Value(Decimal{});
        // Reuses the text's storage from the previous row.
        std::string& text = const_cast<std::string&>(out.as_decimal().text);
        if (type == SQLITE_INTEGER) {
          DecimalFromInt(sqlite3_value_int64(v), scale, text);
        } else {
          DecimalFromDouble(sqlite3_value_double(v), scale, text);
        }
        return;
      }
      break;
    case ReadKind::kDateTime:
      if (type == SQLITE_TEXT) {
        common::LocalTime t;
        if (ParseStoredDateTime(sqlite3_value_text(v), sqlite3_value_bytes(v), t)) {
          if (out.kind() == ValueKind::kDateTime) {
            const_cast<DateTime&>(out.as_datetime()) = t;
          } else {
            out = Value(t);
          }
          return;
        }
      }
      break;
    case ReadKind::kBool:
      if (type == SQLITE_INTEGER) {
        out = Value(sqlite3_value_int64(v) != 0);
        return;
      }
      break;
    default:
      break;
  }
  if (type == SQLITE_NULL) {
    out = Value();
    return;
  }
  ReadValueSlow(stmt, i, kind, scale, out);
}

}  // namespace db::embedded::internal
