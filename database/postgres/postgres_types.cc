/*
 * Maps result columns to T-SQL column descriptions and turns the server's text values into Values.
 * DescribeDeclared and DescribeNative fill a Column and return a ColumnReader whose kind, and for
 * decimals its scale, ReadText later uses to parse each field. DecimalAtScale, ParseTimestamp and
 * FormatTimestamp handle the decimal and date-time text forms.
 */
#include "database/postgres/postgres_types.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "database/embedded/sql_functions.h"

namespace db::postgres {
namespace {

// Groups T-SQL base type names into read kinds; any name not listed, such as varchar, is read as
// text, and timestamp is grouped with the binary types, so it is read as bytes.
ReadKind KindForType(std::string_view base) {
  if (base == "int" || base == "smallint" || base == "tinyint" || base == "bigint")
    return ReadKind::kInt;
  if (base == "bit") return ReadKind::kBool;
  if (base == "numeric" || base == "decimal" || base == "money" || base == "smallmoney")
    return ReadKind::kDecimal;
  if (base == "float" || base == "real") return ReadKind::kReal;
  if (base == "datetime" || base == "smalldatetime" || base == "date" || base == "datetime2")
    return ReadKind::kDateTime;
  if (base == "image" || base == "binary" || base == "varbinary" || base == "timestamp")
    return ReadKind::kBytes;
  return ReadKind::kText;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only the first 40 characters of the text go into the message.
[[noreturn]] void Unreadable(std::string_view what, std::string_view text) {
  throw Error("the server sent \"" + std::string(text.substr(0, 40)) + "\" where " +
              std::string(what) + " was expected");
}

}  // namespace

ColumnReader DescribeDeclared(std::string_view declared, Column& c) {
  // The same description the embedded backend gives a declared column.
  embedded::TypeInfo info = embedded::DescribeDeclaredType(declared);
  c.type = std::string(info.base);
  ColumnReader r;
  r.kind = KindForType(c.type);
  // For nchar and nvarchar the size is half the declared length (20 gives 10); text and byte types
  // turn a length of 0 or below into 0, and other types keep it as given.
  if (c.type == "nchar" || c.type == "nvarchar")
    c.size = info.length > 0 ? info.length / 2 : 0;
  else if (r.kind == ReadKind::kText || r.kind == ReadKind::kBytes)
    c.size = info.length > 0 ? info.length : 0;
  else
    c.size = info.length;
  c.precision = info.precision;
  c.scale = info.scale;
  // Only decimal readers get a scale, which ReadText uses to pad or round the text.
  if (r.kind == ReadKind::kDecimal) r.scale = info.scale;
  return r;
}

ColumnReader DescribeNative(unsigned type_oid, int type_modifier, Column& c) {
  ColumnReader r;
  c.precision = 0;
  c.scale = 0;
  // oid is described as bigint, bpchar as varchar, and timestamp, timestamptz and date all as
  // datetime with scale 3; any type not listed becomes varchar(8000) read as text.
  switch (type_oid) {
    case oid::kInt4:
      c.type = "int", c.size = 4, c.precision = 10, r.kind = ReadKind::kInt;
      break;
    case oid::kInt2:
      c.type = "smallint", c.size = 2, c.precision = 5, r.kind = ReadKind::kInt;
      break;
    case oid::kInt8:
      c.type = "bigint", c.size = 8, c.precision = 19, r.kind = ReadKind::kInt;
      break;
    case oid::kOid:
      c.type = "bigint", c.size = 8, c.precision = 19, r.kind = ReadKind::kInt;
      break;
    case oid::kNumeric:
      c.type = "numeric", r.kind = ReadKind::kDecimal;
      if (type_modifier >= 4) {
        // The modifier holds precision and scale offset by 4: numeric(10,2) has (10 << 16 | 2) + 4
        // = 655366, which gives back 10 and 2.
        c.precision = ((type_modifier - 4) >> 16) & 0xffff;
        c.scale = (type_modifier - 4) & 0xffff;
        r.scale = c.scale;
      } else {
        c.precision = 38;  // unconstrained: the value keeps its own decimals
      }
      // Size follows precision: up to 9 gives 5, up to 19 gives 9, up to 28 gives 13, above that
      // 17, so the unconstrained 38 gives 17.
      c.size = c.precision <= 9 ? 5 : c.precision <= 19 ? 9 : c.precision <= 28 ? 13 : 17;
      break;
    case oid::kFloat8:
      c.type = "float", c.size = 8, c.precision = 53, r.kind = ReadKind::kReal;
      break;
    case oid::kFloat4:
      c.type = "real", c.size = 4, c.precision = 24, r.kind = ReadKind::kReal;
      break;
    case oid::kTimestamp:
    case oid::kTimestamptz:
    case oid::kDate:
      c.type = "datetime", c.size = 8, c.precision = 23, c.scale = 3;
      r.kind = ReadKind::kDateTime;
      break;
    case oid::kBool:
      c.type = "bit", c.size = 1, r.kind = ReadKind::kBool;
      break;
    case oid::kBytea:
      c.type = "image", c.size = 0, r.kind = ReadKind::kBytes;
      break;
    case oid::kVarchar:
    case oid::kBpchar:
      c.type = "varchar", r.kind = ReadKind::kText;
      // varchar(30) has modifier 34, giving size 30; with no length the size is 8000.
      c.size = type_modifier > 4 ? type_modifier - 4 : 8000;
      break;
    default:
      c.type = "varchar", c.size = 8000, r.kind = ReadKind::kText;
      break;
  }
  return r;
}

// Rewrites a plain decimal text to exactly scale digits after the point, rounding half up on the
// first dropped digit. Text that is not an optional sign, digits and at most one point, or a
// negative scale, comes back unchanged.
std::string DecimalAtScale(std::string_view text, int scale) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  size_t dot = s.find('.');
  std::string whole(s.substr(0, dot));
  std::string frac(dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1));
  if (s.empty() || scale < 0 || (whole.empty() && frac.empty()) ||
      whole.find_first_not_of("0123456789") != std::string::npos ||
      frac.find_first_not_of("0123456789") != std::string::npos) {
    return std::string(text);
  }
  if (whole.empty()) whole = "0";
  bool round_up = false;
  if (frac.size() > static_cast<size_t>(scale)) {
    round_up = frac[static_cast<size_t>(scale)] >= '5';
    frac.resize(static_cast<size_t>(scale));
  } else {
    frac.append(static_cast<size_t>(scale) - frac.size(), '0');
  }
  std::string digits = whole + frac;
  // Rounding carries through nines: "9.995" at scale 2 gives digits "999", which become "1000",
  // read as "10.00".
  if (round_up) {
    size_t i = digits.size();
    while (i > 0) {
      --i;
      if (digits[i] == '9') {
        digits[i] = '0';
        if (i == 0) digits.insert(digits.begin(), '1');
      } else {
        ++digits[i];
        break;
      }
    }
  }
  std::string out = digits.substr(0, digits.size() - static_cast<size_t>(scale));
  size_t lead = out.find_first_not_of('0');
  // Leading zeros of the whole part are dropped, keeping one: "007.5" at scale 1 gives "7.5".
  out = lead == std::string::npos ? "0" : out.substr(lead);
  if (scale > 0) out += "." + digits.substr(digits.size() - static_cast<size_t>(scale));
  // A value that rounds to zero loses its minus sign: "-0.004" at scale 2 gives "0.00".
  if (negative && digits.find_first_not_of('0') != std::string::npos) out.insert(0, "-");
  return out;
}

// Accepts "YYYY-MM-DD" or "YYYY-MM-DD hh:mm:ss" with an optional fraction of 1 to 6 digits;
// anything after that fails, and t is written only on success.
bool ParseTimestamp(std::string_view s, DateTime& t) {
  auto num = [&s](size_t at, size_t n, int& out) {
    if (at + n > s.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
  };
  DateTime r;
  r.hour = r.minute = r.second = r.millisecond = 0;
  if (s.size() < 10 || !num(0, 4, r.year) || s[4] != '-' || !num(5, 2, r.month) || s[7] != '-' ||
      !num(8, 2, r.day)) {
    return false;
  }
  if (s.size() > 10) {
    if (s.size() < 19 || s[10] != ' ' || !num(11, 2, r.hour) || s[13] != ':' ||
        !num(14, 2, r.minute) || s[16] != ':' || !num(17, 2, r.second)) {
      return false;
    }
    size_t i = 19;
    if (i < s.size() && s[i] == '.') {
      ++i;
      int ms = 0, digits = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Only the first three fraction digits count, scaled to milliseconds without rounding:
        // ".5" gives 500 and ".123456" gives 123.
        if (digits < 3) ms = ms * 10 + (s[i] - '0');
        ++digits;
        ++i;
      }
      if (digits == 0 || digits > 6) return false;
      for (int k = digits; k < 3; ++k) ms *= 10;
      r.millisecond = ms;
    }
    if (i != s.size()) return false;  // a zone or "BC": not a local date-time
  }
  if (r.month < 1 || r.month > 12 || r.day < 1 || r.day > 31 || r.hour > 23 || r.minute > 59 ||
      r.second > 59) {
    return false;
  }
  t = r;
  return true;
}

std::string FormatTimestamp(const DateTime& t) {
  char buf[40];
  // Always three digits of milliseconds, a form ParseTimestamp reads back.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return buf;
}

// Parses one non-null field by the reader's kind; text that does not fit the kind throws through
// Unreadable, except decimals, whose text is only rescaled.
Value ReadText(const ColumnReader& reader, const char* p, size_t n) {
  std::string_view text(p, n);
  switch (reader.kind) {
    case ReadKind::kInt: {
      int64_t v = 0;
      auto [end, ec] = std::from_chars(p, p + n, v);
      if (ec == std::errc() && end == p + n) return Value(v);
      // Integer columns also accept the server's boolean text: "t" is 1 and "f" is 0.
      if (text == "t" || text == "f") return Value(static_cast<int64_t>(text == "t"));
      Unreadable("a whole number", text);
    }
    case ReadKind::kBool:
      if (text == "t" || text == "f") return Value(text == "t");
      // Digits with minus signs are read as a bit: only zeros and minus signs, such as "0" or
      // "-0", is false, and any other digit makes it true.
      if (!text.empty() && text.find_first_not_of("-0123456789") == std::string_view::npos)
        return Value(text.find_first_not_of("-0") != std::string_view::npos);
      Unreadable("a bit", text);
    case ReadKind::kDecimal:
      return Value(
          Decimal{reader.scale >= 0 ? DecimalAtScale(text, reader.scale) : std::string(text)});
    case ReadKind::kReal: {
      std::string s(text);
      char* end = nullptr;
      double d = std::strtod(s.c_str(), &end);
      if (end != s.c_str() + s.size()) Unreadable("a number", text);
      return Value(d);
    }
    case ReadKind::kDateTime: {
      DateTime t;
      if (ParseTimestamp(text, t)) return Value(t);
      Unreadable("a date-time", text);
    }
    case ReadKind::kBytes: {
      Bytes bytes;
      // Byte columns take the server's hex form, a "\x" prefix and an even total length with each
      // pair of digits one byte, so "\x0aff" gives the bytes 0x0a and 0xff.
      if (n >= 2 && p[0] == '\\' && p[1] == 'x' && n % 2 == 0) {
        bytes.reserve((n - 2) / 2);
        for (size_t i = 2; i < n; i += 2) {
          int hi = HexDigit(p[i]), lo = HexDigit(p[i + 1]);
          if (hi < 0 || lo < 0) Unreadable("bytes", text);
          bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        return Value(std::move(bytes));
      }
      // A text column read as bytes: its bytes as they are.
      bytes.assign(p, p + n);
      return Value(std::move(bytes));
    }
    case ReadKind::kText:
      break;
  }
  return Value(std::string(text));
}

}  // namespace db::postgres
