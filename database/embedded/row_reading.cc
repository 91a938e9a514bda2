/*
 * Converts SQLite column values into db::Value by read kind: KindForType maps a declared SQL
 * Server type to a kind, and ReadValueSlow handles every storage class for every kind once the
 * inline fast path gives up. The helpers write exact decimal text at a column's scale from
 * integers, doubles or text, and read the stored date-time form by character position. Several
 * writers reuse the string already inside the output Value, so a Row reused across steps avoids
 * fresh allocations.
 */
#include "database/embedded/row_reading.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/text_util.h"
#include "database/embedded/datetime_text.h"

namespace db::embedded::internal {

bool LooksLikeStoredDateTime(const unsigned char* p, int n) {
  // "YYYY-MM-DD HH:MM:SS.mmm", the form the backend stores.
  if (n != 23) return false;
  // Each '9' in the pattern stands for any digit; every other character must match exactly.
  static const char kPattern[] = "9999-99-99 99:99:99.999";
  for (int i = 0; i < 23; ++i) {
    if (kPattern[i] == '9' ? (p[i] < '0' || p[i] > '9')
                           : p[i] != static_cast<unsigned char>(kPattern[i])) {
      return false;
    }
  }
  return true;
}

// Writes d with `scale` decimals into out; exact for the values a numeric column holds (the
// digits SQLite keeps), without going through printf for the common sizes.
void DecimalFromDouble(double d, int scale, std::string& out) {
  static const double kPow10[] = {1e0, 1e1, 1e2, 1e3,  1e4,  1e5, 1e6,
                                  1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
  // Fast path: within ±9e15 the scaled value is below 2^53, so its rounded integer is exact.
  // Rounding is half away from zero. Example: -2.5 at scale 2 scales to -250; the scale digits
  // "50" are written from the right, then ".", "2" and "-", giving "-2.50".
  if (scale >= 0 && scale <= 12) {
    double scaled = d * kPow10[scale];
    if (scaled > -9.0e15 && scaled < 9.0e15) {
      long long v = static_cast<long long>(scaled >= 0 ? scaled + 0.5 : scaled - 0.5);
      bool negative = v < 0;
      unsigned long long u =
          negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
      char buf[40];
      char* end = buf + sizeof buf;
      char* p = end;
      for (int k = 0; k < scale; ++k) {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
      }
      if (scale > 0) *--p = '.';
      do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
      } while (u != 0);
      if (negative) *--p = '-';
      out.assign(p, static_cast<size_t>(end - p));
      return;
    }
  }
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", scale, d);
  out = buf;
  // Drops the sign from results that are all zeros, such as "-0.00".
  if (out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
}

void DecimalFromInt(int64_t n, int scale, std::string& out) {
  char buf[64];
  char* end = buf + sizeof buf;
  char* p = end;
  // Scale is clamped to 0..38 so the zeros fit the buffer; -7 at scale 3 gives "-7.000". Negating
  // through uint64_t also covers the lowest int64_t.
  const int zeros = scale < 0 ? 0 : (scale > 38 ? 38 : scale);
  for (int k = 0; k < zeros; ++k) *--p = '0';
  if (zeros > 0) *--p = '.';
  const bool negative = n < 0;
  uint64_t u = negative ? 0ULL - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (negative) *--p = '-';
  out.assign(p, static_cast<size_t>(end - p));
}

// "YYYY-MM-DD HH:MM:SS.mmm" or "YYYY-MM-DD HH:MM:SS" read by position in one pass; false
// for any other form (the general parser takes those).
bool ParseStoredDateTime(const unsigned char* p, int n, common::LocalTime& t) {
  if (n != 23 && n != 19) return false;
  if (p[4] != '-' || p[7] != '-' || p[10] != ' ' || p[13] != ':' || p[16] != ':') return false;
  // The subtraction is unsigned, so a character below '0' wraps to a huge value and one above '9'
  // exceeds 9: nd flags both with one comparison.
  auto d = [p](int i) { return static_cast<unsigned>(p[i]) - '0'; };
  auto nd = [&d](int i) { return d(i) > 9 ? 1u : 0u; };  // 1 for a character that is no digit
  unsigned bad = nd(0) | nd(1) | nd(2) | nd(3) | nd(5) | nd(6) | nd(8) | nd(9) | nd(11) | nd(12) |
                 nd(14) | nd(15) | nd(17) | nd(18);
  unsigned ms = 0;
  if (n == 23) {
    if (p[19] != '.') return false;
    bad |= nd(20) | nd(21) | nd(22);
    ms = d(20) * 100 + d(21) * 10 + d(22);
  }
  if (bad) return false;
  t.year = static_cast<int>(d(0) * 1000 + d(1) * 100 + d(2) * 10 + d(3));
  t.month = static_cast<int>(d(5) * 10 + d(6));
  t.day = static_cast<int>(d(8) * 10 + d(9));
  t.hour = static_cast<int>(d(11) * 10 + d(12));
  t.minute = static_cast<int>(d(14) * 10 + d(15));
  t.second = static_cast<int>(d(17) * 10 + d(18));
  t.millisecond = static_cast<int>(ms);
  // Only ranges are checked: day 31 passes for every month, and the year can be any four digits.
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour < 24 &&
         t.minute < 60 && t.second < 60;
}

// Normalises a decimal text to `scale` places (exact: works on the digits, not a double).
std::string DecimalFromText(std::string_view text, int scale) {
  // Text holding anything but digits, one dot and a leading sign comes back unchanged, so "1e5"
  // stays "1e5". The fraction is cut at scale and rounded half up on the magnitude: "9.995" at
  // scale 2 keeps "99", and the carry turns "999" into "1000", giving "10.00". Leading zeros of
  // the whole part are removed, and a minus sign is kept only when a nonzero digit remains, so
  // "-0.004" gives "0.00".
  std::string_view s = common::TrimView(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  for (char c : whole) {
    if (c < '0' || c > '9') return std::string(text);
  }
  for (char c : frac) {
    if (c < '0' || c > '9') return std::string(text);
  }
  std::string digits(whole.empty() ? "0" : whole);
  std::string f(frac);
  bool round_up = false;
  if (static_cast<int>(f.size()) > scale) {
    round_up = f[scale] >= '5';
    f.resize(scale);
  }
  while (static_cast<int>(f.size()) < scale) f.push_back('0');
  std::string all = digits + f;
  if (round_up) {
    int i = static_cast<int>(all.size()) - 1;
    while (i >= 0 && all[i] == '9') all[i--] = '0';
    if (i >= 0)
      all[i]++;
    else
      all.insert(all.begin(), '1');
  }
  std::string int_part = all.substr(0, all.size() - scale);
  size_t nz = int_part.find_first_not_of('0');
  int_part = nz == std::string::npos ? "0" : int_part.substr(nz);
  std::string out = int_part;
  if (scale > 0) out += "." + all.substr(all.size() - scale);
  if (negative && out.find_first_not_of("0.") != std::string::npos) out.insert(out.begin(), '-');
  return out;
}

void SetText(Value& v, const char* p, size_t n) {
  if (v.kind() == ValueKind::kText) {
    // Reuses the string's storage from the previous row.
    const_cast<std::string&>(v.as_text()).assign(p, n);
  } else {
    v = Value(std::string(p, n));
  }
}

static bool ParseWholeInt(const char* p, int n, int64_t& out) {
  // Rejects empty texts and texts over 20 characters before copying; common::ParseInt decides the
  // rest.
  if (n <= 0 || n > 20) return false;
  std::string s(p, n);
  long long v;
  if (!common::ParseInt(s, v)) return false;
  out = v;
  return true;
}

// The general reading of column i: every storage class for every kind.
void ReadValueSlow(sqlite3_stmt* stmt, int i, ReadKind kind, int scale, Value& out) {
  sqlite3_value* v = sqlite3_column_value(stmt, i);
  int type = sqlite3_value_type(v);
  // NULL storage reads as a null Value for every kind.
  if (type == SQLITE_NULL) {
    out = Value();
    return;
  }
  switch (kind) {
    case ReadKind::kInt:
      if (type == SQLITE_INTEGER) {
        out = Value(static_cast<int64_t>(sqlite3_value_int64(v)));
        return;
      }
      if (type == SQLITE_FLOAT) {
        // Reals in integer columns truncate toward zero: 3.7 gives 3 and -3.7 gives -3.
        out = Value(static_cast<int64_t>(std::trunc(sqlite3_value_double(v))));
        return;
      }
      break;
    case ReadKind::kBool:
      if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        out = Value(sqlite3_value_double(v) != 0);
        return;
      }
      break;
    case ReadKind::kDecimal:
      if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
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
      if (type == SQLITE_TEXT) {
        const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        out = Value(Decimal{DecimalFromText(std::string_view(p, sqlite3_value_bytes(v)), scale)});
        return;
      }
      break;
    case ReadKind::kReal:
      if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        out = Value(sqlite3_value_double(v));
        return;
      }
      break;
    case ReadKind::kDateTime:
      if (type == SQLITE_TEXT) {
        const unsigned char* u = sqlite3_value_text(v);
        int n = sqlite3_value_bytes(v);
        common::LocalTime t;
        if (ParseStoredDateTime(u, n, t) ||
            ParseDateTimeText(std::string_view(reinterpret_cast<const char*>(u), n), t)) {
          out = Value(t);
          return;
        }
      }
      break;
    // Byte columns take any non-null storage as its blob bytes, text included.
    case ReadKind::kBytes: {
      const uint8_t* p = static_cast<const uint8_t*>(sqlite3_value_blob(v));
      int n = sqlite3_value_bytes(v);
      out = Value(Bytes(p, p + n));
      return;
    }
    case ReadKind::kText:
    case ReadKind::kAuto:
      break;
  }
  // Kinds whose storage did not fit above fall through to here and are read by storage class
  // instead.
  switch (type) {
    case SQLITE_INTEGER:
      if (kind == ReadKind::kText) {
        std::string s = std::to_string(sqlite3_value_int64(v));
        SetText(out, s.data(), s.size());
      } else {
        out = Value(static_cast<int64_t>(sqlite3_value_int64(v)));
      }
      return;
    case SQLITE_FLOAT:
      if (kind == ReadKind::kText) {
        char buf[64];
        // Fifteen significant digits, so 0.1 reads back as "0.1" rather than its full binary
        // expansion.
        std::snprintf(buf, sizeof buf, "%.15g", sqlite3_value_double(v));
        SetText(out, buf, std::strlen(buf));
      } else {
        out = Value(sqlite3_value_double(v));
      }
      return;
    case SQLITE_BLOB: {
      const uint8_t* p = static_cast<const uint8_t*>(sqlite3_value_blob(v));
      int n = sqlite3_value_bytes(v);
      out = Value(Bytes(p, p + n));
      return;
    }
    default: {
      const unsigned char* p = sqlite3_value_text(v);
      int n = sqlite3_value_bytes(v);
      // Only untyped columns turn date-shaped text into a date-time; text columns keep it as text.
      if (kind == ReadKind::kAuto && LooksLikeStoredDateTime(p, n)) {
        common::LocalTime t;
        if (ParseDateTimeText(std::string_view(reinterpret_cast<const char*>(p), n), t)) {
          out = Value(t);
          return;
        }
      }
      // Integer columns that hold whole-number text read it as an integer; other text stays text.
      if (kind == ReadKind::kInt) {
        int64_t whole;
        if (ParseWholeInt(reinterpret_cast<const char*>(p), n, whole)) {
          out = Value(whole);
          return;
        }
      }
      SetText(out, reinterpret_cast<const char*>(p), static_cast<size_t>(n));
      return;
    }
  }
}

// Only exact lower-case matches count: every unlisted name, the character types included, reads as
// text, and timestamp reads as bytes.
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

}  // namespace db::embedded::internal
