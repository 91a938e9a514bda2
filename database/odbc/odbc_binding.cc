/*
 * Moves values between the program's Value type and ODBC buffers, both for statement parameters
 * and for result columns. ParamBindings keeps one Slot per bound parameter (C type, byte buffer,
 * length indicator) in slots_. Each Bind method fills a slot and hands SQLBindParameter pointers
 * into it, so the driver reads inputs from those slots and writes outputs back into them during
 * execution. Each Bind method returns the slot's index for a later ReadOutput call. FetchValue
 * reads one column of the current row with SQLGetData in the C type that its FetchKind asks for,
 * reading long texts and byte strings in chunks.
 */
#include "database/odbc/odbc_binding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/text_util.h"
#include "database/odbc/odbc_handles.h"
#include "database/odbc/odbc_text.h"

namespace db::odbc {
namespace {

// Output text and binary parameters without a declared length get room for this much.
constexpr size_t kDefaultOutputLength = 8000;
// Longer texts and byte strings are bound as long data (SQL Server's max types).
constexpr size_t kLongText = 4000;
constexpr size_t kLongBinary = 8000;

// ODBC fractions count nanoseconds, so 250 ms becomes 250000000.
SQL_TIMESTAMP_STRUCT ToTimestamp(const DateTime& t) {
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(t.year);
  ts.month = static_cast<SQLUSMALLINT>(t.month);
  ts.day = static_cast<SQLUSMALLINT>(t.day);
  ts.hour = static_cast<SQLUSMALLINT>(t.hour);
  ts.minute = static_cast<SQLUSMALLINT>(t.minute);
  ts.second = static_cast<SQLUSMALLINT>(t.second);
  ts.fraction = static_cast<SQLUINTEGER>(t.millisecond) * 1000000u;
  return ts;
}

// Integer division drops anything below a millisecond: a fraction of 123456789 gives 123.
DateTime FromTimestamp(const SQL_TIMESTAMP_STRUCT& ts) {
  DateTime t;
  t.year = ts.year;
  t.month = ts.month;
  t.day = ts.day;
  t.hour = ts.hour;
  t.minute = ts.minute;
  t.second = ts.second;
  t.millisecond = static_cast<int>(ts.fraction / 1000000u);
  return t;
}

// Digits before and after the point of a decimal text, for its precision and scale.
void DecimalShape(std::string_view text, SQLULEN& precision, SQLSMALLINT& scale) {
  // Signs and other characters are not counted: "-123.45" gives precision 5 and scale 2. Precision
  // is held to 1..38 and scale never exceeds it, so "." gives precision 1 and scale 0.
  size_t digits = 0, after = 0;
  bool point = false;
  for (char c : text) {
    if (c == '.') point = true;
    if (c >= '0' && c <= '9') {
      ++digits;
      if (point) ++after;
    }
  }
  precision = std::max<SQLULEN>(1, std::min<size_t>(digits, 38));
  scale = static_cast<SQLSMALLINT>(std::min<size_t>(after, precision));
}

// Sizes the buffer to exactly sizeof(T); for fixed-size kinds, AddInputSlot later takes the
// indicator from this size.
template <typename T>
void Store(std::vector<unsigned char>& buffer, const T& v) {
  buffer.resize(sizeof(T));
  std::memcpy(buffer.data(), &v, sizeof(T));
}

// Copies no more than the buffer holds, so a shorter buffer leaves the rest of the value zero.
template <typename T>
T Load(const std::vector<unsigned char>& buffer) {
  T v{};
  std::memcpy(&v, buffer.data(), std::min(sizeof(T), buffer.size()));
  return v;
}

// Zero-fills room for the larger of the capacity and the text, plus one terminator unit: "abc"
// with capacity 10 gets 11 units, and the driver may write up to 10 of them back.
void StoreWide(std::vector<unsigned char>& buffer, const WString& w, size_t capacity_units) {
  buffer.assign((std::max(capacity_units, w.size()) + 1) * sizeof(SQLWCHAR), 0);
  std::memcpy(buffer.data(), w.data(), w.size() * sizeof(SQLWCHAR));
}

// Names the parameter in error messages.
std::string Describe(const ProcParam& p) {
  return p.name.empty() ? std::string("a procedure parameter") : "the parameter " + p.name;
}

// The value converted to what an output buffer of `kind` holds; throws for a value that does
// not fit.
Value Convert(const Value& v, FetchKind kind, const ProcParam& p) {
  if (v.is_null()) return v;
  auto fail = [&]() -> Value {
    throw Error("the value '" + v.ToText() + "' of " + Describe(p) + " does not fit its type " +
                p.type);
  };
  switch (kind) {
    case FetchKind::kText:
      return v.kind() == ValueKind::kText ? v : Value(v.ToText());
    // Byte strings and date-times are refused; anything else goes through its text form, so the
    // real 1.5 becomes the decimal "1.5".
    case FetchKind::kDecimal:
      return v.kind() == ValueKind::kBytes || v.kind() == ValueKind::kDateTime
                 ? fail()
                 : Value(Decimal{NormalizeDecimalText(v.ToText())});
    // A real is rounded half away from zero (2.5 gives 3). For a bool target, any nonzero integer
    // counts as true, so "5" gives true.
    case FetchKind::kInt:
    case FetchKind::kBool: {
      long long n = 0;
      switch (v.kind()) {
        case ValueKind::kInt:
          n = v.as_int();
          break;
        case ValueKind::kBool:
          n = v.as_bool() ? 1 : 0;
          break;
        case ValueKind::kReal:
          n = std::llround(v.as_real());
          break;
        case ValueKind::kDecimal:
        case ValueKind::kText: {
          std::string t = v.kind() == ValueKind::kText ? v.as_text() : v.as_decimal().text;
          // "true" and "false" are accepted only for bool targets, in any case and after trimming;
          // any other text must parse as an integer.
          if (kind == FetchKind::kBool &&
              (common::EqualsIgnoreCase(common::TrimView(t), "true") ||
               common::EqualsIgnoreCase(common::TrimView(t), "false"))) {
            n = common::EqualsIgnoreCase(common::TrimView(t), "true") ? 1 : 0;
          } else if (!common::ParseInt(t, n)) {
            fail();
          }
          break;
        }
        default:
          fail();
      }
      return kind == FetchKind::kBool ? Value(n != 0) : Value(static_cast<int64_t>(n));
    }
    // strtod has to consume the whole text, so "1.5x" and "" both fail.
    case FetchKind::kReal:
      switch (v.kind()) {
        case ValueKind::kReal:
          return v;
        case ValueKind::kInt:
          return Value(static_cast<double>(v.as_int()));
        case ValueKind::kBool:
          return Value(v.as_bool() ? 1.0 : 0.0);
        case ValueKind::kDecimal:
        case ValueKind::kText: {
          std::string t = v.ToText();
          char* end = nullptr;
          double d = std::strtod(t.c_str(), &end);
          if (t.empty() || end == t.c_str() || *end != '\0') fail();
          return Value(d);
        }
        default:
          return fail();
      }
    case FetchKind::kDateTime:
      return v.kind() == ValueKind::kDateTime ? v : fail();
    // A text becomes its own bytes, not its UTF-16 form.
    case FetchKind::kBytes:
      if (v.kind() == ValueKind::kBytes) return v;
      if (v.kind() == ValueKind::kText) return Value(Bytes(v.as_text().begin(), v.as_text().end()));
      return fail();
  }
  // Reached only for a kind outside the switch.
  return fail();
}

}  // namespace

// Gives the driver and callers one form for a decimal: "+.5" becomes "0.5", "-.25" becomes
// "-0.25", and a lone "+" becomes "".
std::string NormalizeDecimalText(std::string_view text) {
  std::string t = common::Trim(text);
  if (!t.empty() && t.front() == '+') t.erase(0, 1);
  if (!t.empty() && t.front() == '.') t.insert(0, "0");
  if (t.size() > 1 && t[0] == '-' && t[1] == '.') t.insert(1, "0");
  return t;
}

ParamBindings::Slot& ParamBindings::AddInputSlot(const Value& value, SQLSMALLINT& sql_type,
                                                 SQLULEN& column_size, SQLSMALLINT& digits) {
  // Picks the SQL type, column size and digits from the value's own kind and reports them through
  // the out parameters. Null keeps the VARCHAR, size 1 defaults.
  Slot& s = NewSlot();
  sql_type = SQL_VARCHAR;
  column_size = 1;
  digits = 0;
  switch (value.kind()) {
    // A null still gets a one-byte buffer so the pointer passed to the driver is valid; the
    // indicator alone marks it null.
    case ValueKind::kNull:
      s.c_type = SQL_C_CHAR;
      s.buffer.assign(1, 0);
      s.indicator = SQL_NULL_DATA;
      break;
    case ValueKind::kBool:
      s.c_type = SQL_C_BIT;
      Store(s.buffer, static_cast<unsigned char>(value.as_bool() ? 1 : 0));
      sql_type = SQL_BIT;
      break;
    // Values that fit 32 bits go as INTEGER; 3000000000 goes as BIGINT.
    case ValueKind::kInt: {
      const int64_t n = value.as_int();
      if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max()) {
        s.c_type = SQL_C_SLONG;
        Store(s.buffer, static_cast<SQLINTEGER>(n));
        sql_type = SQL_INTEGER;
        column_size = 10;
      } else {
        s.c_type = SQL_C_SBIGINT;
        Store(s.buffer, static_cast<SQLBIGINT>(n));
        sql_type = SQL_BIGINT;
        column_size = 19;
      }
      break;
    }
    case ValueKind::kReal:
      s.c_type = SQL_C_DOUBLE;
      Store(s.buffer, value.as_real());
      sql_type = SQL_DOUBLE;
      column_size = 15;
      break;
    // Sent as narrow text; the indicator excludes the terminator, and precision and scale come
    // from the digits, so "12.50" is numeric(4,2).
    case ValueKind::kDecimal: {
      const std::string& t = value.as_decimal().text;
      s.c_type = SQL_C_CHAR;
      s.buffer.assign(t.begin(), t.end());
      s.buffer.push_back(0);
      s.indicator = static_cast<SQLLEN>(t.size());
      sql_type = SQL_NUMERIC;
      DecimalShape(t, column_size, digits);
      break;
    }
    // The indicator is in bytes. More than 4000 UTF-16 units makes it a long type, and an empty
    // text still reports size 1 with indicator 0.
    case ValueKind::kText: {
      WString w = ToWide(value.as_text());
      s.c_type = SQL_C_WCHAR;
      StoreWide(s.buffer, w, w.size());
      s.indicator = static_cast<SQLLEN>(w.size() * sizeof(SQLWCHAR));
      sql_type = w.size() > kLongText ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
      column_size = std::max<SQLULEN>(1, w.size());
      break;
    }
    case ValueKind::kDateTime:
      s.c_type = SQL_C_TYPE_TIMESTAMP;
      Store(s.buffer, ToTimestamp(value.as_datetime()));
      sql_type = SQL_TYPE_TIMESTAMP;
      column_size = 23;
      digits = 3;
      break;
    // An empty byte string still gets one buffer byte so data() points at storage, while the
    // indicator stays 0.
    case ValueKind::kBytes: {
      const Bytes& b = value.as_bytes();
      s.c_type = SQL_C_BINARY;
      s.buffer.assign(b.begin(), b.end());
      if (s.buffer.empty()) s.buffer.push_back(0);
      s.indicator = static_cast<SQLLEN>(b.size());
      sql_type = b.size() > kLongBinary ? SQL_LONGVARBINARY : SQL_VARBINARY;
      column_size = std::max<SQLULEN>(1, b.size());
      break;
    }
  }
  // Fixed-size kinds report their buffer size (8 for a double). Text, decimal and binary slots set
  // their lengths above, and null keeps SQL_NULL_DATA.
  if (value.kind() != ValueKind::kNull && s.c_type != SQL_C_WCHAR && s.c_type != SQL_C_CHAR &&
      s.c_type != SQL_C_BINARY) {
    s.indicator = static_cast<SQLLEN>(s.buffer.size());
  }
  return s;
}

void ParamBindings::BindInput(SQLHSTMT stmt, SQLUSMALLINT number, const Value& value) {
  SQLSMALLINT sql_type = SQL_VARCHAR;
  SQLULEN column_size = 1;
  SQLSMALLINT digits = 0;
  Slot& s = AddInputSlot(value, sql_type, column_size, digits);
  SQLRETURN rc =
      SQLBindParameter(stmt, number, SQL_PARAM_INPUT, s.c_type, sql_type, column_size, digits,
                       s.buffer.data(), static_cast<SQLLEN>(s.buffer.size()), &s.indicator);
  Check(rc, SQL_HANDLE_STMT, stmt, "binding a parameter");
}

// Binds under the type the procedure declares, as parsed by ParseParamType, instead of the value's
// own type.
size_t ParamBindings::BindProcedureParam(SQLHSTMT stmt, SQLUSMALLINT number,
                                         const ProcParam& param) {
  const ParamType pt = ParseParamType(param.type, param.size);
  if (param.direction == Direction::kIn) {
    // The value travels in its own C type; the driver converts it to the declared type.
    const Value& v = param.value;
    SQLSMALLINT value_type = 0;  // unused: the declared type is sent
    SQLULEN value_size = 0;
    SQLSMALLINT value_digits = 0;
    Slot& s = AddInputSlot(v, value_type, value_size, value_digits);
    SQLULEN column_size = pt.column_size;
    SQLSMALLINT digits = pt.decimal_digits;
    // The declared length is widened to the value's length in characters: a text of 8 UTF-16 units
    // for a varchar(5) is sent with size 8, and the integer 12345 for a varchar counts as 5.
    if (HasLength(pt.sql_type) && !v.is_null()) {
      // A length type is declared at least as long as the value, so nothing is cut on the
      // way; the procedure's own declaration decides what it keeps.
      SQLULEN length = 0;
      if (v.kind() == ValueKind::kText) {
        length = static_cast<SQLULEN>(s.indicator) / sizeof(SQLWCHAR);
      } else if (v.kind() == ValueKind::kBytes) {
        length = static_cast<SQLULEN>(s.indicator);
      } else {
        length = v.ToText().size();
      }
      column_size = std::max(column_size, length);
    } else if (pt.kind == FetchKind::kDecimal && v.kind() == ValueKind::kDecimal) {
      digits = std::max(digits, value_digits);
      column_size = std::max(column_size, value_size);
    }
    column_size = std::max<SQLULEN>(column_size, 1);
    SQLRETURN rc =
        SQLBindParameter(stmt, number, SQL_PARAM_INPUT, s.c_type, pt.sql_type, column_size, digits,
                         s.buffer.data(), static_cast<SQLLEN>(s.buffer.size()), &s.indicator);
    Check(rc, SQL_HANDLE_STMT, stmt, "binding " + Describe(param));
    return slots_.size() - 1;
  }

  // Output parameters start from a null value; input-output ones convert their value to the
  // declared kind and throw before anything is bound if it does not fit.
  Slot& s = NewSlot();
  s.kind = pt.kind;
  const Value v =
      Convert(param.direction == Direction::kInOut ? param.value : Value(), pt.kind, param);
  SQLULEN column_size = pt.column_size;
  switch (pt.kind) {
    // A declared size of 0 falls back to 8000 units, and the value's length is a floor. The column
    // size becomes this capacity so the driver may write that much back.
    case FetchKind::kText: {
      WString w = v.is_null() ? WString() : ToWide(v.as_text());
      size_t capacity = std::max(column_size > 0 ? column_size : kDefaultOutputLength, w.size());
      s.c_type = SQL_C_WCHAR;
      StoreWide(s.buffer, w, capacity);
      s.indicator = static_cast<SQLLEN>(w.size() * sizeof(SQLWCHAR));
      column_size = capacity;
      break;
    }
    // Decimals come back as text; at least 80 bytes leaves room for the driver's output, which
    // ReadOutput measures with strnlen.
    case FetchKind::kDecimal: {
      std::string t = v.is_null() ? std::string() : v.as_decimal().text;
      s.c_type = SQL_C_CHAR;
      s.buffer.assign(std::max<size_t>(80, t.size() + 1), 0);
      std::memcpy(s.buffer.data(), t.data(), t.size());
      s.indicator = static_cast<SQLLEN>(t.size());
      break;
    }
    // Fixed kinds store 0 for a null value; the indicator is replaced below.
    case FetchKind::kInt:
      s.c_type = SQL_C_SBIGINT;
      Store(s.buffer, static_cast<SQLBIGINT>(v.is_null() ? 0 : v.as_int()));
      s.indicator = sizeof(SQLBIGINT);
      break;
    case FetchKind::kBool:
      s.c_type = SQL_C_BIT;
      Store(s.buffer, static_cast<unsigned char>(!v.is_null() && v.as_bool() ? 1 : 0));
      s.indicator = 1;
      break;
    case FetchKind::kReal:
      s.c_type = SQL_C_DOUBLE;
      Store(s.buffer, v.is_null() ? 0.0 : v.as_real());
      s.indicator = sizeof(double);
      break;
    case FetchKind::kDateTime:
      s.c_type = SQL_C_TYPE_TIMESTAMP;
      Store(s.buffer, v.is_null() ? SQL_TIMESTAMP_STRUCT{} : ToTimestamp(v.as_datetime()));
      s.indicator = sizeof(SQL_TIMESTAMP_STRUCT);
      break;
    case FetchKind::kBytes: {
      const Bytes b = v.is_null() ? Bytes() : v.as_bytes();
      size_t capacity = std::max(column_size > 0 ? column_size : kDefaultOutputLength, b.size());
      s.c_type = SQL_C_BINARY;
      s.buffer.assign(std::max<size_t>(capacity, 1), 0);
      std::copy(b.begin(), b.end(), s.buffer.begin());
      s.indicator = static_cast<SQLLEN>(b.size());
      column_size = capacity;
      break;
    }
  }
  // Pure output parameters always start as null, since their value is null.
  if (v.is_null()) s.indicator = SQL_NULL_DATA;
  const SQLSMALLINT io =
      param.direction == Direction::kOut ? SQL_PARAM_OUTPUT : SQL_PARAM_INPUT_OUTPUT;
  // The scale is the declared one; unlike inputs, it is not widened here.
  SQLRETURN rc = SQLBindParameter(
      stmt, number, io, s.c_type, pt.sql_type, std::max<SQLULEN>(column_size, 1), pt.decimal_digits,
      s.buffer.data(), static_cast<SQLLEN>(s.buffer.size()), &s.indicator);
  Check(rc, SQL_HANDLE_STMT, stmt, "binding " + Describe(param));
  return slots_.size() - 1;
}

// The return status is an output INTEGER that reads as null until the driver writes a value into
// it.
size_t ParamBindings::BindReturnStatus(SQLHSTMT stmt, SQLUSMALLINT number) {
  Slot& s = NewSlot();
  s.kind = FetchKind::kInt;
  s.c_type = SQL_C_SLONG;
  Store(s.buffer, SQLINTEGER{0});
  s.indicator = SQL_NULL_DATA;
  SQLRETURN rc =
      SQLBindParameter(stmt, number, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0,
                       s.buffer.data(), static_cast<SQLLEN>(s.buffer.size()), &s.indicator);
  Check(rc, SQL_HANDLE_STMT, stmt, "binding the return status");
  return slots_.size() - 1;
}

// Call after execution with an index from a Bind method; at() throws for an unknown index. The
// slot's C type, fixed at bind time, chooses how the bytes are read.
Value ParamBindings::ReadOutput(size_t slot) const {
  const Slot& s = slots_.at(slot);
  if (s.indicator == SQL_NULL_DATA) return Value();
  switch (s.c_type) {
    case SQL_C_SLONG:
      return Value(static_cast<int64_t>(Load<SQLINTEGER>(s.buffer)));
    case SQL_C_SBIGINT:
      return Value(static_cast<int64_t>(Load<SQLBIGINT>(s.buffer)));
    case SQL_C_BIT:
      return Value(Load<unsigned char>(s.buffer) != 0);
    case SQL_C_DOUBLE:
      return Value(Load<double>(s.buffer));
    case SQL_C_TYPE_TIMESTAMP:
      return Value(FromTimestamp(Load<SQL_TIMESTAMP_STRUCT>(s.buffer)));
    // Only decimal slots use SQL_C_CHAR, so the text is read back as a Decimal, up to the first
    // zero byte.
    case SQL_C_CHAR: {
      const char* p = reinterpret_cast<const char*>(s.buffer.data());
      size_t n = ::strnlen(p, s.buffer.size());
      return Value(Decimal{NormalizeDecimalText(std::string_view(p, n))});
    }
    // The capacity leaves out the terminator unit. An indicator larger than the capacity, or
    // SQL_NO_TOTAL, is clamped, so a 22-byte buffer yields at most 10 units.
    case SQL_C_WCHAR: {
      const size_t capacity = s.buffer.size() / sizeof(SQLWCHAR) - 1;
      size_t units = s.indicator == SQL_NO_TOTAL
                         ? capacity
                         : static_cast<size_t>(s.indicator) / sizeof(SQLWCHAR);
      units = std::min(units, capacity);
      std::vector<SQLWCHAR> w(units);
      std::memcpy(w.data(), s.buffer.data(), units * sizeof(SQLWCHAR));
      return Value(FromWide(w.data(), w.size()));
    }
    // A reported length larger than the buffer is clamped to the buffer size.
    case SQL_C_BINARY: {
      size_t n = s.indicator == SQL_NO_TOTAL ? s.buffer.size() : static_cast<size_t>(s.indicator);
      n = std::min(n, s.buffer.size());
      return Value(Bytes(s.buffer.begin(), s.buffer.begin() + static_cast<std::ptrdiff_t>(n)));
    }
    default:
      return Value();
  }
}

// Reads one column of the current row; Check reports any failing SQLGetData call.
Value FetchValue(SQLHSTMT stmt, SQLUSMALLINT column, FetchKind kind) {
  SQLLEN ind = 0;
  SQLRETURN rc = SQL_SUCCESS;
  auto check = [&](const char* what) { Check(rc, SQL_HANDLE_STMT, stmt, what); };
  switch (kind) {
    case FetchKind::kInt: {
      SQLBIGINT v = 0;
      rc = SQLGetData(stmt, column, SQL_C_SBIGINT, &v, sizeof v, &ind);
      check("reading an integer column");
      return ind == SQL_NULL_DATA ? Value() : Value(static_cast<int64_t>(v));
    }
    case FetchKind::kBool: {
      unsigned char v = 0;
      rc = SQLGetData(stmt, column, SQL_C_BIT, &v, sizeof v, &ind);
      check("reading a bit column");
      return ind == SQL_NULL_DATA ? Value() : Value(v != 0);
    }
    case FetchKind::kReal: {
      double v = 0;
      rc = SQLGetData(stmt, column, SQL_C_DOUBLE, &v, sizeof v, &ind);
      check("reading a float column");
      return ind == SQL_NULL_DATA ? Value() : Value(v);
    }
    case FetchKind::kDecimal: {
      char v[128] = {};
      rc = SQLGetData(stmt, column, SQL_C_CHAR, v, sizeof v, &ind);
      check("reading a decimal column");
      if (ind == SQL_NULL_DATA) return Value();
      return Value(Decimal{NormalizeDecimalText(std::string_view(v, ::strnlen(v, sizeof v)))});
    }
    case FetchKind::kDateTime: {
      SQL_TIMESTAMP_STRUCT v{};
      rc = SQLGetData(stmt, column, SQL_C_TYPE_TIMESTAMP, &v, sizeof v, &ind);
      check("reading a date-time column");
      return ind == SQL_NULL_DATA ? Value() : Value(FromTimestamp(v));
    }
    // A piece that does not fit comes back with SQL_SUCCESS_WITH_INFO, and the piece holds 2047
    // units plus a terminator. Those units are kept and SQLGetData is called again until the last
    // piece, whose indicator gives its length, or SQL_NO_DATA.
    case FetchKind::kText: {
      SQLWCHAR chunk[2048];
      constexpr size_t kUnits = sizeof chunk / sizeof *chunk;
      WString text;
      for (;;) {
        rc = SQLGetData(stmt, column, SQL_C_WCHAR, chunk, sizeof chunk, &ind);
        if (rc == SQL_NO_DATA) break;
        check("reading a text column");
        if (ind == SQL_NULL_DATA) return Value();
        // An indicator of exactly the buffer size also counts as cut, because the terminator takes
        // one unit.
        if (rc == SQL_SUCCESS_WITH_INFO &&
            (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) >= sizeof chunk)) {
          text.append(chunk, kUnits - 1);  // truncated piece: the buffer less its terminator
          continue;
        }
        size_t units = static_cast<size_t>(ind) / sizeof(SQLWCHAR);
        text.append(chunk, std::min(units, kUnits - 1));
        break;
      }
      return Value(FromWide(text));
    }
    // Binary data has no terminator, so a full piece is all 8192 bytes, and only an indicator
    // above that size means more is to come.
    case FetchKind::kBytes: {
      unsigned char chunk[8192];
      Bytes bytes;
      for (;;) {
        rc = SQLGetData(stmt, column, SQL_C_BINARY, chunk, sizeof chunk, &ind);
        if (rc == SQL_NO_DATA) break;
        check("reading a binary column");
        if (ind == SQL_NULL_DATA) return Value();
        if (rc == SQL_SUCCESS_WITH_INFO &&
            (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > sizeof chunk)) {
          bytes.insert(bytes.end(), chunk, chunk + sizeof chunk);
          continue;
        }
        bytes.insert(bytes.end(), chunk, chunk + std::min<size_t>(ind, sizeof chunk));
        break;
      }
      return Value(std::move(bytes));
    }
  }
  // Reached only for a kind outside the switch.
  return Value();
}

}  // namespace db::odbc
