/*
 * Supplies the SQLite functions and collations that let SQL Server style statements run on an
 * embedded SQLite database. RegisterTsqlFunctions installs them on a connection; after that, SQL
 * can call like(), tsql_convert(), tsql_dateadd() and the rest, and columns can collate with TSQL
 * or TSQLDATE. Each function reads its arguments through TextArg and the number helpers, and most
 * of them return NULL when an operand is NULL. Each then sets either a result or an error worded
 * as SQL Server words it. Text is treated as UTF-8, decoded by NextCodePoint and compared without
 * regard to case through FoldCase. Date-times travel as text, parsed and formatted by the
 * datetime_text helpers, and are computed as millisecond counts through ToMillis and FromMillis.
 */
#include "database/embedded/sql_functions.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "common/clock.h"
#include "database/embedded/datetime_text.h"

namespace db::embedded {
namespace {

// Decodes one UTF-8 code point; malformed bytes come back one at a time as themselves.
uint32_t NextCodePoint(std::string_view s, size_t& i) {
  // Precondition: i < s.size(); i is advanced past what was consumed. Example: "é" is C3 A9, so
  // len is 2 and cp starts as C3 & 1F = 03. It becomes (03 << 6) | 29 = E9, and i moves by 2.
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  // The lead byte picks the sequence length from its high bits. A stray continuation byte (80..BF)
  // or a byte F8..FF gets length 1 and is treated as malformed.
  int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  // A sequence cut off by the end of the text consumes only its lead byte, so the caller can keep
  // walking one byte at a time.
  if (len == 1 || i + len > s.size()) {
    ++i;
    return 0xDC00 + c;  // lone byte: a value no valid sequence produces
  }
  // 0x7F >> len keeps the payload bits of the lead byte: 5 bits for a 2-byte sequence, 4 for a
  // 3-byte one, 3 for a 4-byte one.
  uint32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char b = static_cast<unsigned char>(s[i + k]);
    // A byte that is not 10xxxxxx ends the sequence early. Only the lead byte is consumed, so the
    // next call starts at that byte.
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xDC00 + c;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

// Folds to upper case, but only for ASCII a-z and full-width a-z. Every other code point, such as
// é, is returned unchanged, so é and É stay different under every comparison that uses this.
uint32_t FoldCase(uint32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 32;
  if (cp >= 0xFF41 && cp <= 0xFF5A) return cp - 0x20;  // full-width a-z
  return cp;
}

// Trims only U+0020 spaces; tabs and other blanks are kept.
std::string_view TrimTrailingBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// SQLite collation callback for TSQL. The lengths come from SQLite, so the texts are not
// NUL-terminated and are wrapped as sized views.
int TsqlCollation(void*, int n1, const void* p1, int n2, const void* p2) {
  return CompareTsql(std::string_view(static_cast<const char*>(p1), n1),
                     std::string_view(static_cast<const char*>(p2), n2));
}

// Collation for TSQLDATE. When both texts parse, they order by time. When neither parses, they
// order bytewise, so the ordering stays total over any mix of texts.
int TsqlDateCollation(void*, int n1, const void* p1, int n2, const void* p2) {
  std::string_view a(static_cast<const char*>(p1), n1), b(static_cast<const char*>(p2), n2);
  common::LocalTime ta, tb;
  bool oka = ParseDateTimeText(a, ta);
  bool okb = ParseDateTimeText(b, tb);
  if (oka && okb) return ta < tb ? -1 : (tb < ta ? 1 : 0);
  if (oka != okb) return oka ? -1 : 1;  // texts that are not dates sort after dates
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string_view TextArg(sqlite3_value* v) {
  // sqlite3_value_text is called before sqlite3_value_bytes so the byte count describes the text
  // form after any conversion from a number.
  const unsigned char* p = sqlite3_value_text(v);
  int n = sqlite3_value_bytes(v);
  // A NULL value gives a null pointer, which becomes an empty view; callers that must tell NULL
  // from '' check the value type first.
  return p ? std::string_view(reinterpret_cast<const char*>(p), n) : std::string_view();
}

void ResultText(sqlite3_context* ctx, std::string_view s) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes. It is needed because most callers pass a view of
  // a local std::string or stack buffer that dies on return.
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// ---- LIKE ----

// Matches `value` against a SQL Server LIKE pattern (% _ [abc] [a-z] [^abc]), letters without
// regard to case. Iterative with backtracking to the last %, so no pattern can recurse deeply.
bool LikeMatch(std::string_view pattern, std::string_view value, uint32_t escape) {
  // p and v are byte offsets into pattern and value. star_p is where the pattern resumes after the
  // last %, and star_v is the value offset that % currently swallows up to. Example: 'a%c' against
  // 'abc': 'a' matches, % records star_v = 1, and 'c' fails on 'b'. The backtrack then moves
  // star_v to 2, and 'c' matches 'c', so the result is true.
  size_t p = 0, v = 0;
  size_t star_p = std::string_view::npos, star_v = 0;
  // The loop runs until both texts are used up. A leftover pattern tail can only pass by being a
  // chain of %, since any other element needs a value character.
  while (v < value.size() || p < pattern.size()) {
    if (p < pattern.size()) {
      size_t pp = p;
      uint32_t pc = NextCodePoint(pattern, pp);
      // Whatever follows the escape is matched as a literal, with case folded. An escape at the
      // very end of the pattern fails the whole match.
      if (pc == escape && escape != 0) {
        if (pp >= pattern.size()) return false;
        size_t q = pp;
        uint32_t lit = NextCodePoint(pattern, q);
        if (v < value.size()) {
          size_t vv = v;
          uint32_t vc = NextCodePoint(value, vv);
          if (FoldCase(vc) == FoldCase(lit)) {
            p = q;
            v = vv;
            continue;
          }
        }
      } else if (pc == '%') {
        // % consumes no value character here. Later failures widen it by one character at a time
        // through the backtrack at the bottom of the loop.
        star_p = pp;
        star_v = v;
        p = pp;
        continue;
      } else if (v < value.size()) {
        size_t vv = v;
        uint32_t vc = NextCodePoint(value, vv);
        if (pc == '_') {
          p = pp;
          v = vv;
          continue;
        }
        if (pc == '[') {
          // Character class; an unclosed '[' matches itself.
          size_t q = pp;
          bool negate = false;
          // A ^ directly after [ negates the class.
          if (q < pattern.size() && pattern[q] == '^') {
            negate = true;
            ++q;
          }
          bool matched = false, closed = false;
          bool first = true;
          while (q < pattern.size()) {
            // The first member may be ']' itself, so '[]a]' is a class of ']' and 'a'.
            if (pattern[q] == ']' && !first) {
              closed = true;
              ++q;
              break;
            }
            first = false;
            uint32_t lo = NextCodePoint(pattern, q);
            uint32_t hi = lo;
            // A '-' between two members forms a range. A '-' right before ']' is an ordinary
            // member, so '[a-]' holds 'a' and '-'.
            if (q + 1 < pattern.size() && pattern[q] == '-' && pattern[q + 1] != ']') {
              ++q;
              hi = NextCodePoint(pattern, q);
            }
            uint32_t f = FoldCase(vc);
            // A range matches on either the raw code points or the folded ones, so [a-c] takes 'B'
            // and [A-C] takes 'b'.
            if ((vc >= lo && vc <= hi) || (f >= FoldCase(lo) && f <= FoldCase(hi))) matched = true;
          }
          if (closed) {
            if (matched != negate) {
              p = q;
              v = vv;
              continue;
            }
          } else if (vc == '[') {
            p = pp;
            v = vv;
            continue;
          }
        } else if (FoldCase(pc) == FoldCase(vc)) {
          p = pp;
          v = vv;
          continue;
        }
      }
    }
    // Every failure ends here. Without an earlier %, or once % has swallowed the whole value, the
    // match fails. Otherwise % takes one more character and the pattern after it is retried.
    if (star_p == std::string_view::npos || star_v >= value.size()) return false;
    NextCodePoint(value, star_v);
    v = star_v;
    p = star_p;
  }
  return true;
}

// SQLite calls like(pattern, value[, escape]) for 'value LIKE pattern', so argv[0] is the pattern.
void LikeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  uint32_t escape = 0;
  if (argc == 3) {
    std::string_view e = TextArg(argv[2]);
    // Only an empty escape is rejected. A longer escape text uses just its first code point.
    if (e.empty()) {
      sqlite3_result_error(ctx, "the ESCAPE expression must be one character", -1);
      return;
    }
    size_t i = 0;
    escape = NextCodePoint(e, i);
  }
  std::string_view pattern = TextArg(argv[0]);
  // Trailing blanks of the value are dropped but not those of the pattern, so 'ab  ' LIKE 'ab' is
  // true.
  std::string_view value = TrimTrailingBlanks(TextArg(argv[1]));
  sqlite3_result_int(ctx, LikeMatch(pattern, value, escape) ? 1 : 0);
}

// ---- dates ----

void GetDate(sqlite3_context* ctx, int, sqlite3_value**) {
  // Reads the process clock on every call, which is why RegisterTsqlFunctions registers this
  // function as not deterministic.
  ResultText(ctx, FormatDateTimeText(common::CurrentClock().Now()));
}

bool ValueToDateTime(sqlite3_value* v, common::LocalTime& t) {
  int type = sqlite3_value_type(v);
  // Texts go through the shared parser, and NULL and BLOB values give false.
  if (type == SQLITE_TEXT) return ParseDateTimeText(TextArg(v), t);
  if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
    // A number is a count of days since 1900-01-01, as SQL Server converts it.
    double days = sqlite3_value_double(v);
    // floor keeps negative day counts on the right side of midnight. Example: 1.5 is day 1 plus
    // 43200000 ms, i.e. 12:00:00.000 on the second day.
    long long whole = static_cast<long long>(std::floor(days));
    CivilFromDays(whole, t.year, t.month, t.day);
    long long ms = std::llround((days - whole) * 86400000.0);
    t.hour = static_cast<int>(ms / 3600000);
    t.minute = static_cast<int>(ms / 60000 % 60);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.millisecond = static_cast<int>(ms % 1000);
    return true;
  }
  return false;
}

// Milliseconds since the day-0 epoch; the hour and the smaller fields are widened so the sum is
// done in 64 bits.
long long ToMillis(const common::LocalTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * 86400000LL + t.hour * 3600000LL +
         t.minute * 60000LL + t.second * 1000LL + t.millisecond;
}

common::LocalTime FromMillis(long long ms) {
  common::LocalTime t;
  // This is floor division, so times before the epoch still get a rest in 0..86399999. Example: ms
  // = -1 gives days = -1 and rest = 86399999, i.e. 23:59:59.999 on the day before day 0.
  long long days = ms >= 0 ? ms / 86400000LL : -((-ms + 86399999LL) / 86400000LL);
  long long rest = ms - days * 86400000LL;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600000);
  t.minute = static_cast<int>(rest / 60000 % 60);
  t.second = static_cast<int>(rest / 1000 % 60);
  t.millisecond = static_cast<int>(rest % 1000);
  return t;
}

void DateError(sqlite3_context* ctx, sqlite3_value* v) {
  std::string msg = "Conversion failed when converting date and/or time from character string";
  // The offending text is quoted in the message only when the value was a text; numbers never
  // reach here from ValueToDateTime.
  if (sqlite3_value_type(v) == SQLITE_TEXT) msg += " '" + std::string(TextArg(v)) + "'";
  sqlite3_result_error(ctx, msg.c_str(), -1);
}

void DateAdd(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  common::LocalTime t;
  // The date is checked before the datepart, so a bad date fails even when the datepart is one
  // this code does not know.
  if (!ValueToDateTime(argv[2], t)) return DateError(ctx, argv[2]);
  std::string_view part = TextArg(argv[0]);
  long long n = sqlite3_value_int64(argv[1]);
  // Calendar parts move the month count and then clamp the day to the new month's length. Example:
  // 2024-01-31 plus 1 month gives total month 2024*12+1, i.e. February 2024, and the leap-year
  // rule clamps the day to 29.
  if (part == "year" || part == "quarter" || part == "month") {
    long long months = part == "year" ? n * 12 : part == "quarter" ? n * 3 : n;
    long long total = t.year * 12LL + (t.month - 1) + months;
    t.year = static_cast<int>(total / 12);
    t.month = static_cast<int>(total % 12) + 1;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int dim = kDays[t.month - 1];
    if (t.month == 2 && ((t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0)) dim = 29;
    if (t.day > dim) t.day = dim;
    ResultText(ctx, FormatDateTimeText(t));
    return;
  }
  // Every other part is a fixed span added to the millisecond count. Dayofyear and weekday act as
  // day, and any unnamed part, millisecond included, counts as 1 ms.
  long long unit = part == "week"                                                ? 7 * 86400000LL
                   : (part == "day" || part == "dayofyear" || part == "weekday") ? 86400000LL
                   : part == "hour"                                              ? 3600000LL
                   : part == "minute"                                            ? 60000LL
                   : part == "second"                                            ? 1000LL
                                                                                 : 1LL;
  ResultText(ctx, FormatDateTimeText(FromMillis(ToMillis(t) + n * unit)));
}

void DateDiff(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  common::LocalTime a, b;
  // Both dates are checked before the datepart is read; each failure reports the argument that
  // failed.
  if (!ValueToDateTime(argv[1], a)) return DateError(ctx, argv[1]);
  if (!ValueToDateTime(argv[2], b)) return DateError(ctx, argv[2]);
  std::string_view part = TextArg(argv[0]);
  long long result;
  // SQL Server counts the boundaries crossed between the two times.
  if (part == "year") {
    // Only the year fields are compared, so 2023-12-31 to 2024-01-01 gives 1, and 2024-01-01 to
    // 2024-12-31 gives 0.
    result = b.year - a.year;
  } else if (part == "quarter") {
    // Quarters are numbered in one running sequence (year*4 + quarter index), so a quarter
    // boundary crossed across a year counts too.
    result = (b.year * 4LL + (b.month - 1) / 3) - (a.year * 4LL + (a.month - 1) / 3);
  } else if (part == "month") {
    result = (b.year * 12LL + b.month) - (a.year * 12LL + a.month);
  } else if (part == "day" || part == "dayofyear" || part == "weekday") {
    result = DaysFromCivil(b.year, b.month, b.day) - DaysFromCivil(a.year, a.month, a.day);
  } else if (part == "week") {
    // Weeks start on Sunday; 1900-01-01 was a Monday.
    auto week = [](const common::LocalTime& t) {
      // Adding 1 moves the boundaries to Sundays, since day 0 is a Monday: Sunday, day -1, becomes
      // 0. The division below is floor division, so weeks before the epoch are counted too.
      long long d = DaysFromCivil(t.year, t.month, t.day) + 1;
      return d >= 0 ? d / 7 : -((-d + 6) / 7);
    };
    result = week(b) - week(a);
  } else {
    long long unit = part == "hour"     ? 3600000LL
                     : part == "minute" ? 60000LL
                     : part == "second" ? 1000LL
                                        : 1LL;
    // Rounding both ends down to whole units makes this count the unit boundaries crossed, not
    // whole spans. Example: 10:59 to 11:01 gives 1 hour.
    auto floor_div = [](long long x, long long u) { return x >= 0 ? x / u : -((-x + u - 1) / u); };
    result = floor_div(ToMillis(b), unit) - floor_div(ToMillis(a), unit);
  }
  sqlite3_result_int64(ctx, result);
}

void DatePartFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  common::LocalTime t;
  // The value is checked before the datepart; a part name not listed below returns the millisecond
  // field.
  if (!ValueToDateTime(argv[1], t)) return DateError(ctx, argv[1]);
  std::string_view part = TextArg(argv[0]);
  long long r = 0;
  if (part == "year")
    r = t.year;
  else if (part == "quarter")
    r = (t.month - 1) / 3 + 1;
  else if (part == "month")
    r = t.month;
  else if (part == "day")
    r = t.day;
  else if (part == "dayofyear")
    r = DaysFromCivil(t.year, t.month, t.day) - DaysFromCivil(t.year, 1, 1) + 1;
  else if (part == "weekday")
    r = (DaysFromCivil(t.year, t.month, t.day) + 1) % 7 + 1;
  else if (part == "week") {
    // Week 1 is the week holding January 1, and weeks start on Sunday. Example: if Jan 1 is a
    // Saturday, wd is 6, and Jan 2 (a Sunday) gives (1 + 6) / 7 + 1 = 2.
    long long jan1 = DaysFromCivil(t.year, 1, 1);
    long long wd = (jan1 + 1) % 7;  // 0 = Sunday
    r = (DaysFromCivil(t.year, t.month, t.day) - jan1 + wd) / 7 + 1;
  } else if (part == "hour")
    r = t.hour;
  else if (part == "minute")
    r = t.minute;
  else if (part == "second")
    r = t.second;
  else
    r = t.millisecond;
  sqlite3_result_int64(ctx, r);
}

// ---- numbers and texts ----

bool ParseNumber(std::string_view s, double& d, long long& i, bool& is_int) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // Only spaces and tabs around the number are trimmed. An empty text counts as the integer 0, so
  // callers that must refuse blanks, such as IsNumeric, check for them first.
  if (s.empty()) {
    d = 0;
    i = 0;
    is_int = true;  // SQL Server converts '' to 0
    return true;
  }
  std::string buf(s);
  char* end = nullptr;
  // errno is cleared so an out-of-range integer (ERANGE) is told apart from a good one. Such a
  // value then falls through to strtod and comes back as a double.
  errno = 0;
  long long iv = std::strtoll(buf.c_str(), &end, 10);
  // The integer is taken only when strtoll used the whole text, so '12.5' and '1e3' go on to
  // strtod.
  if (end && *end == '\0' && errno == 0) {
    i = iv;
    d = static_cast<double>(iv);
    is_int = true;
    return true;
  }
  double dv = std::strtod(buf.c_str(), &end);
  if (!end || *end != '\0' || buf == "." || std::isnan(dv) || std::isinf(dv)) return false;
  // strtod also accepts hex floats and nan/inf spellings. Any x or n in the text rules those out,
  // so the only exponent form that passes is with e.
  if (buf.find_first_of("xXnN") != std::string::npos) return false;  // hex, nan, inf
  d = dv;
  is_int = false;
  return true;
}

// Reads a value as a number; false (with an error set) when a text is not numeric.
bool NumberArg(sqlite3_context* ctx, sqlite3_value* v, double& d, long long& i, bool& is_int,
               const char* target) {
  // target only names the data type in the error message. On false, the error is already set on
  // ctx, and the caller must return without setting a result.
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      i = sqlite3_value_int64(v);
      d = static_cast<double>(i);
      is_int = true;
      return true;
    case SQLITE_FLOAT:
      d = sqlite3_value_double(v);
      is_int = false;
      return true;
    // Every type other than INTEGER and FLOAT is parsed as text, blobs included. Callers catch
    // NULL before calling.
    default: {
      std::string_view s = TextArg(v);
      if (ParseNumber(s, d, i, is_int)) return true;
      std::string msg = "Conversion failed when converting the varchar value '" + std::string(s) +
                        "' to data type " + target + ".";
      sqlite3_result_error(ctx, msg.c_str(), -1);
      return false;
    }
  }
}

void Add(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int ta = sqlite3_value_type(argv[0]), tb = sqlite3_value_type(argv[1]);
  if (ta == SQLITE_NULL || tb == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  // Blobs count as text here, so two byte strings are joined like two texts.
  bool text_a = ta == SQLITE_TEXT || ta == SQLITE_BLOB;
  bool text_b = tb == SQLITE_TEXT || tb == SQLITE_BLOB;
  // Text plus text is concatenation, as '+' is for strings in SQL Server.
  if (text_a && text_b) {
    std::string_view a = TextArg(argv[0]);
    std::string_view b = TextArg(argv[1]);
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a).append(b);
    ResultText(ctx, out);
    return;
  }
  // A date-time text plus a number adds days.
  common::LocalTime t;
  // Only a date text on the left adds days. Fractions are kept: '2024-01-01' + 0.5 gives noon of
  // the same day.
  if (text_a && !text_b && ParseDateTimeText(TextArg(argv[0]), t)) {
    long long ms = ToMillis(t) + std::llround(sqlite3_value_double(argv[1]) * 86400000.0);
    ResultText(ctx, FormatDateTimeText(FromMillis(ms)));
    return;
  }
  double da, db;
  long long ia, ib;
  bool ia_int, ib_int;
  // The error message names numeric when either operand is a float, else int.
  const char* target = (ta == SQLITE_FLOAT || tb == SQLITE_FLOAT) ? "numeric" : "int";
  if (!NumberArg(ctx, argv[0], da, ia, ia_int, target)) return;
  if (!NumberArg(ctx, argv[1], db, ib, ib_int, target)) return;
  long long sum;
  // The sum stays exact when both are integers, and becomes a double only when the 64-bit add
  // overflows or either side was not an integer.
  if (ia_int && ib_int && !__builtin_add_overflow(ia, ib, &sum)) {
    sqlite3_result_int64(ctx, sum);
  } else {
    sqlite3_result_double(ctx, da + db);
  }
}

void Subtract(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  common::LocalTime a, b;
  // ValueToDateTime also takes a number as a day count, so a numeric first operand goes down the
  // date branches.
  bool oka = ValueToDateTime(argv[0], a);
  // Two date texts differ by a span, given back as a date-time counted from day 0. Example: one
  // day and six hours apart gives day 1 at 06:00.
  if (oka && sqlite3_value_type(argv[1]) == SQLITE_TEXT && ValueToDateTime(argv[1], b)) {
    // date - date: the difference as a date-time counted from 1900-01-01.
    ResultText(ctx, FormatDateTimeText(FromMillis(ToMillis(a) - ToMillis(b))));
    return;
  }
  // A date minus a number subtracts that many days, fractions included.
  if (oka) {
    ResultText(ctx, FormatDateTimeText(FromMillis(
                        ToMillis(a) - std::llround(sqlite3_value_double(argv[1]) * 86400000.0))));
    return;
  }
  sqlite3_result_double(ctx, sqlite3_value_double(argv[0]) - sqlite3_value_double(argv[1]));
}

// Counts every byte that is not a 10xxxxxx continuation byte, i.e. the lead bytes. This matches
// what NextCodePoint steps over for well-formed text.
size_t CountChars(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Byte offset of the character `chars` characters into s (or s.size()).
size_t CharOffset(std::string_view s, long long chars) {
  // Stops at s.size() when s has fewer characters, so callers may pass a count past the end.
  size_t i = 0;
  while (chars > 0 && i < s.size()) {
    NextCodePoint(s, i);
    --chars;
  }
  return i;
}

void Len(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  // Trailing blanks are trimmed before counting, so LEN('ab  ') is 2, while a leading blank
  // counts.
  sqlite3_result_int64(ctx,
                       static_cast<long long>(CountChars(TrimTrailingBlanks(TextArg(argv[0])))));
}

// tsql_fits(value, length, wide, table, column): true when the value fits the declared
// length of its text column as SQL Server counts it, else the statement fails with SQL
// Server's truncation error naming table and column. char and varchar count bytes of the
// GBK code page (one per ASCII character, two per any other), nchar and nvarchar UTF-16 code
// units (two for a character beyond the BMP); blanks beyond the length do not count, as SQL
// Server cuts them without an error. NULL fits.
void Fits(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // limit is read for every call, but it is only used when the value is not NULL.
  const int type = sqlite3_value_type(argv[0]);
  const long long limit = sqlite3_value_int64(argv[1]);
  std::string number;
  std::string_view v;
  if (type == SQLITE_NULL) {
    sqlite3_result_int(ctx, 1);
    return;
  } else if (type == SQLITE_INTEGER) {
    number = std::to_string(sqlite3_value_int64(argv[0]));
    v = number;
  } else if (type == SQLITE_FLOAT) {
    char buf[32];
    // Numbers are checked through their text form: integers in full, floats to 15 significant
    // digits.
    std::snprintf(buf, sizeof buf, "%.15g", sqlite3_value_double(argv[0]));
    number = buf;
    v = number;
  } else {
    // Text or bytes: no conversion needed to read them.
    if (type == SQLITE_BLOB) {
      const void* p = sqlite3_value_blob(argv[0]);
      v = std::string_view(static_cast<const char*>(p), sqlite3_value_bytes(argv[0]));
    } else {
      v = TextArg(argv[0]);
    }
  }
  // The UTF-8 length bounds both counts from above.
  if (static_cast<long long>(v.size()) > limit) {
    const bool wide = sqlite3_value_int(argv[2]) != 0;
    std::string_view t = TrimTrailingBlanks(v);
    long long units = 0;
    for (size_t i = 0; i < t.size();) {
      const uint32_t cp = NextCodePoint(t, i);
      units += wide ? (cp > 0xFFFF ? 2 : 1) : (cp < 0x80 ? 1 : 2);
    }
    if (units > limit) {
      const std::string message = "String or binary data would be truncated in table '" +
                                  std::string(TextArg(argv[3])) + "', column '" +
                                  std::string(TextArg(argv[4])) + "'.";
      // The error length is passed explicitly, and SQLite copies the message, so the local string
      // may go away.
      sqlite3_result_error(ctx, message.c_str(), static_cast<int>(message.size()));
      return;
    }
  }
  sqlite3_result_int(ctx, 1);
}

void DataLength(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  // For a number, sqlite3_value_bytes gives the length of its text form, and for a blob, its size.
  // Trailing blanks count, unlike in Len.
  sqlite3_result_int64(ctx, sqlite3_value_bytes(argv[0]));
}

void Left(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string_view s = TextArg(argv[0]);
  long long n = sqlite3_value_int64(argv[1]);
  if (n < 0) {
    sqlite3_result_error(ctx, "Invalid length parameter passed to the left function.", -1);
    return;
  }
  // A length past the end returns the whole text.
  ResultText(ctx, s.substr(0, CharOffset(s, n)));
}

void Right(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string_view s = TextArg(argv[0]);
  long long n = sqlite3_value_int64(argv[1]);
  if (n < 0) {
    sqlite3_result_error(ctx, "Invalid length parameter passed to the right function.", -1);
    return;
  }
  long long total = static_cast<long long>(CountChars(s));
  // Skips all but the last n characters. Example: 'héllo' with n = 2 has 5 characters, so 3 are
  // skipped, leaving 'lo'. When n is at least the length, the whole text is returned.
  ResultText(ctx, s.substr(CharOffset(s, total > n ? total - n : 0)));
}

// Position (from 1) of `needle` in `hay` under the TSQL collation's case rule; 0 when absent.
void CharIndex(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // A start below 1 counts from 1, and a start past the end returns 0. An empty needle also
  // returns 0.
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string_view needle = TextArg(argv[0]);
  std::string_view hay = TextArg(argv[1]);
  long long start = argc == 3 ? sqlite3_value_int64(argv[2]) : 1;
  if (start < 1) start = 1;
  if (needle.empty()) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  // i is a byte offset, and pos is the matching character position reported to SQL.
  size_t i = CharOffset(hay, start - 1);
  long long pos = start;
  while (i < hay.size()) {
    size_t a = i, b = 0;
    bool match = true;
    while (b < needle.size()) {
      if (a >= hay.size()) {
        match = false;
        break;
      }
      // Each step compares one folded code point of each text, so CHARINDEX('B', 'abc') is 2.
      if (FoldCase(NextCodePoint(hay, a)) != FoldCase(NextCodePoint(needle, b))) {
        match = false;
        break;
      }
    }
    if (match) {
      sqlite3_result_int64(ctx, pos);
      return;
    }
    // Advances one character, not one byte, so pos stays a character count even in multi-byte
    // text.
    NextCodePoint(hay, i);
    ++pos;
  }
  sqlite3_result_int(ctx, 0);
}

void Replace(sqlite3_context* ctx, int, sqlite3_value** argv) {
  for (int k = 0; k < 3; ++k) {
    if (sqlite3_value_type(argv[k]) == SQLITE_NULL) {
      sqlite3_result_null(ctx);
      return;
    }
  }
  std::string_view s = TextArg(argv[0]);
  std::string_view from = TextArg(argv[1]);
  std::string_view to = TextArg(argv[2]);
  // An empty search text would match everywhere without advancing, so it returns the input
  // unchanged.
  if (from.empty()) {
    ResultText(ctx, s);
    return;
  }
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t a = i, b = 0;
    bool match = true;
    while (b < from.size()) {
      // Matching ignores case like the TSQL collation; REPLACE('aAa', 'a', 'x') gives 'xxx'.
      if (a >= s.size() || FoldCase(NextCodePoint(s, a)) != FoldCase(NextCodePoint(from, b))) {
        match = false;
        break;
      }
    }
    if (match) {
      // Matches do not overlap: the scan resumes after the matched text, so REPLACE('aaa', 'aa',
      // 'b') gives 'ba'.
      out.append(to);
      i = a;
    } else {
      // Unmatched text is copied one character at a time as its original bytes, so case and
      // malformed bytes pass through.
      size_t j = i;
      NextCodePoint(s, j);
      out.append(s.substr(i, j - i));
      i = j;
    }
  }
  ResultText(ctx, out);
}

void Replicate(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string_view s = TextArg(argv[0]);
  long long n = sqlite3_value_int64(argv[1]);
  // A negative count gives NULL, not an error.
  if (n < 0) {
    sqlite3_result_null(ctx);
    return;
  }
  // The size check is done in double so a huge count cannot overflow before it is compared.
  // Example: 'ab' repeated 20000 times is 40000 bytes, over the 32000-byte cap.
  if (static_cast<double>(n) * static_cast<double>(s.size()) > 8000.0 * 4) {
    sqlite3_result_error(ctx, "REPLICATE result is too long", -1);
    return;
  }
  std::string out;
  for (long long k = 0; k < n; ++k) out.append(s);
  ResultText(ctx, out);
}

void Space(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  long long n = sqlite3_value_int64(argv[0]);
  if (n < 0) {
    sqlite3_result_null(ctx);
    return;
  }
  // Counts above 8000 are cut to 8000 blanks.
  if (n > 8000) n = 8000;
  ResultText(ctx, std::string(static_cast<size_t>(n), ' '));
}

void Round(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  double d;
  long long i;
  bool is_int;
  // The third argument, when present and non-zero, truncates instead of rounding.
  if (!NumberArg(ctx, argv[0], d, i, is_int, "numeric")) return;
  long long places = sqlite3_value_int64(argv[1]);
  bool truncate = argc == 3 && sqlite3_value_int64(argv[2]) != 0;
  // Places are clamped to ±15 so pow stays finite and the scaled value keeps precision.
  if (places > 15) places = 15;
  if (places < -15) places = -15;
  double scale = std::pow(10.0, static_cast<double>(places));
  // Round half away from zero on the decimal text, not the binary fraction.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d * scale);
  double scaled = std::strtod(buf, nullptr);
  // The 1e-9 nudge rounds a half that is stored just below .5 up and away from zero. Example:
  // 2.675 at 2 places scales to 267.49999999999997, the nudge gives 268, so the result is 2.68.
  double r = truncate ? std::trunc(scaled) : std::round(scaled + (scaled >= 0 ? 1e-9 : -1e-9));
  double result = r / scale;
  // An integer with places ≥ 0 is already exact and is returned unchanged. With negative places it
  // is rounded and kept an integer: 1234 at -2 gives 1200.
  if (is_int && places >= 0) {
    sqlite3_result_int64(ctx, i);
  } else if (is_int) {
    sqlite3_result_int64(ctx, static_cast<long long>(result));
  } else {
    sqlite3_result_double(ctx, result);
  }
}

void FloorFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  double d;
  long long i;
  bool is_int;
  if (!NumberArg(ctx, argv[0], d, i, is_int, "numeric")) return;
  // Integers come back unchanged; only doubles are floored.
  if (is_int) return sqlite3_result_int64(ctx, i);
  sqlite3_result_double(ctx, std::floor(d));
}

void CeilingFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  double d;
  long long i;
  bool is_int;
  if (!NumberArg(ctx, argv[0], d, i, is_int, "numeric")) return;
  // As in FloorFn, integers pass unchanged, and only doubles go through ceil.
  if (is_int) return sqlite3_result_int64(ctx, i);
  sqlite3_result_double(ctx, std::ceil(d));
}

void IsNumeric(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int t = sqlite3_value_type(argv[0]);
  if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) return sqlite3_result_int(ctx, 1);
  // Blobs and NULL count as not numeric.
  if (t != SQLITE_TEXT) return sqlite3_result_int(ctx, 0);
  std::string_view s = TextArg(argv[0]);
  double d;
  long long i;
  bool is_int;
  // A blank text is refused here even though ParseNumber reads it as 0 for conversions.
  bool blank = s.find_first_not_of(" \t") == std::string_view::npos;
  sqlite3_result_int(ctx, !blank && ParseNumber(s, d, i, is_int) ? 1 : 0);
}

void NewId(sqlite3_context* ctx, int, sqlite3_value**) {
  unsigned char b[16];
  // 16 bytes from SQLite's random source. The next two lines set the version-4 and variant bits of
  // the standard random UUID layout, printed in upper-case hex.
  sqlite3_randomness(16, b);
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  char buf[40];
  std::snprintf(buf, sizeof buf,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  ResultText(ctx, buf);
}

// Object ids of the catalogue: a stable number from the upper-case name without schema.
void ObjectId(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // Everything up to the last '.' is dropped, then one pair of surrounding brackets. So
  // 'dbo.[Orders]' and 'ORDERS' give the same id.
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string_view s = TextArg(argv[0]);
  size_t dot = s.rfind('.');
  if (dot != std::string_view::npos) s = s.substr(dot + 1);
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  // A 32-bit xor-then-multiply hash over the upper-cased bytes. The same name always gives the
  // same id across connections.
  uint32_t h = 2166136261u;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 32);
    h = (h ^ u) * 16777619u;
  }
  // Masking to 31 bits keeps the id positive, and the OR with 1 makes it odd, so it is never 0.
  sqlite3_result_int64(ctx, static_cast<long long>(h & 0x7FFFFFFF) | 1);
}

void TranCount(sqlite3_context* ctx, int, sqlite3_value**) {
  // Answers 1 inside an explicit transaction and 0 under autocommit. Nested transactions are not
  // counted, so it never exceeds 1.
  sqlite3_result_int(ctx, sqlite3_get_autocommit(sqlite3_context_db_handle(ctx)) ? 0 : 1);
}

void TypeInfoFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  TypeInfo info = DescribeDeclaredType(TextArg(argv[0]));
  std::string_view what = TextArg(argv[1]);
  // argv[1] picks the field. A field name not listed returns NULL.
  if (what == "name") return ResultText(ctx, info.base);
  if (what == "xtype") return sqlite3_result_int(ctx, info.xtype);
  if (what == "length") return sqlite3_result_int(ctx, info.length);
  if (what == "prec") return sqlite3_result_int(ctx, info.precision);
  if (what == "scale") return sqlite3_result_int(ctx, info.scale);
  sqlite3_result_null(ctx);
}

// ---- convert ----

std::string FormatStyle(const common::LocalTime& t, long long style) {
  // Style numbers below 100 print a two-digit year, and the same style plus 100 prints four
  // digits. Styles 8/108, 14/114, 20/120 and 21/121/25 print the same either way.
  char buf[64];
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  switch (style) {
    case 1:
      std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", t.month, t.day, t.year % 100);
      break;
    case 101:
      std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", t.month, t.day, t.year);
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", t.year % 100, t.month, t.day);
      break;
    case 102:
      std::snprintf(buf, sizeof buf, "%04d.%02d.%02d", t.year, t.month, t.day);
      break;
    case 3:
      std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", t.day, t.month, t.year % 100);
      break;
    case 103:
      std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", t.day, t.month, t.year);
      break;
    case 4:
      std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", t.day, t.month, t.year % 100);
      break;
    case 104:
      std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", t.day, t.month, t.year);
      break;
    case 5:
      std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", t.day, t.month, t.year % 100);
      break;
    case 105:
      std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.day, t.month, t.year);
      break;
    case 10:
      std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", t.month, t.day, t.year % 100);
      break;
    case 110:
      std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.month, t.day, t.year);
      break;
    case 11:
      std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", t.year % 100, t.month, t.day);
      break;
    case 111:
      std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", t.year, t.month, t.day);
      break;
    case 12:
      std::snprintf(buf, sizeof buf, "%02d%02d%02d", t.year % 100, t.month, t.day);
      break;
    case 112:
      std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.year, t.month, t.day);
      break;
    case 8:
    case 108:
      std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
      break;
    case 14:
    case 114:
      std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d", t.hour, t.minute, t.second,
                    t.millisecond);
      break;
    case 20:
    case 120:
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                    t.hour, t.minute, t.second);
      break;
    case 21:
    case 121:
    case 25:
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                    t.hour, t.minute, t.second, t.millisecond);
      break;
    case 23:
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
      break;
    case 126:
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day,
                    t.hour, t.minute, t.second, t.millisecond);
      break;
    default: {
      // 0 / 100: "Jan  5 2026  8:05AM"
      int h12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
      std::snprintf(buf, sizeof buf, "%s %2d %04d %2d:%02d%s", kMonths[t.month - 1], t.day, t.year,
                    h12, t.minute, t.hour < 12 ? "AM" : "PM");
    }
  }
  return buf;
}

std::string NumberText(sqlite3_value* v) {
  // Integers print in full; doubles print to 15 significant digits, so 0.1 prints as '0.1'.
  if (sqlite3_value_type(v) == SQLITE_INTEGER) return std::to_string(sqlite3_value_int64(v));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", sqlite3_value_double(v));
  return buf;
}

// argv[2] is the style, or NULL when none was given. The target type is described once, and the
// branches below switch on its base name.
void Convert(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string_view type = TextArg(argv[0]);
  sqlite3_value* v = argv[1];
  int vt = sqlite3_value_type(v);
  if (vt == SQLITE_NULL) return sqlite3_result_null(ctx);
  bool has_style = sqlite3_value_type(argv[2]) != SQLITE_NULL;
  long long style = has_style ? sqlite3_value_int64(argv[2]) : 0;
  TypeInfo info = DescribeDeclaredType(type);
  std::string_view base = info.base;
  if (base == "char" || base == "varchar" || base == "nchar" || base == "nvarchar" ||
      base == "text" || base == "ntext" || base == "sysname") {
    std::string s;
    common::LocalTime t;
    // A date text is restyled only when a style is given. Otherwise the stored text form passes
    // through unchanged.
    if (vt == SQLITE_TEXT && has_style && ParseDateTimeText(TextArg(v), t)) {
      s = FormatStyle(t, style);
    } else if (vt == SQLITE_INTEGER || vt == SQLITE_FLOAT) {
      s = NumberText(v);
    } else {
      s = std::string(TextArg(v));
    }
    // A text target without a stated length gets 30 characters for char, varchar, nchar and
    // nvarchar. For text, ntext and sysname it stays unbounded (-1).
    bool sized =
        type.find('(') != std::string_view::npos && type.find("max") == std::string_view::npos;
    long long n = sized ? info.length
                  : (base == "char" || base == "varchar" || base == "nchar" || base == "nvarchar")
                      ? 30
                      : -1;
    // DescribeDeclaredType stores nchar and nvarchar lengths in bytes, two per character, so they
    // are halved back to characters here.
    if (base == "nchar" || base == "nvarchar") n = sized ? info.length / 2 : n;
    if (n >= 0) {
      size_t chars = CountChars(s);
      if (chars > static_cast<size_t>(n)) {
        // The result is cut at a character boundary, and only a sized char or nchar is padded.
        // CONVERT(char(5), 'ab') gives 'ab   '.
        s.resize(CharOffset(s, n));
      } else if ((base == "char" || base == "nchar") && sized) {
        s.append(static_cast<size_t>(n) - chars, ' ');
      }
    }
    return ResultText(ctx, s);
  }
  if (base == "datetime" || base == "smalldatetime" || base == "date" || base == "datetime2") {
    common::LocalTime t;
    if (!ValueToDateTime(v, t)) return DateError(ctx, v);
    // date keeps only the date part, in yyyy-mm-dd form.
    if (base == "date") {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
      return ResultText(ctx, buf);
    }
    if (base == "smalldatetime") {
      // smalldatetime rounds to the nearest minute. Example: 10:15:30 becomes 10:16:00, and
      // 10:15:29.500 becomes 10:15:00.
      if (t.second >= 30 || (t.second == 29 && t.millisecond >= 999)) {
        common::LocalTime r = FromMillis(ToMillis(t) + 60000);
        t = r;
      }
      t.second = 0;
      t.millisecond = 0;
    }
    return ResultText(ctx, FormatDateTimeText(t));
  }
  double d;
  long long i;
  bool is_int;
  if (base == "int" || base == "smallint" || base == "tinyint" || base == "bigint" ||
      base == "bit") {
    if (!NumberArg(ctx, v, d, i, is_int, std::string(base).c_str())) return;
    // bit is 1 for any non-zero number and 0 for zero.
    if (base == "bit") return sqlite3_result_int(ctx, (is_int ? i != 0 : d != 0) ? 1 : 0);
    if (!is_int) {
      // A text with a fraction fails, as SQL Server refuses '3.5' for int. A float is truncated
      // toward zero instead: 3.9 gives 3, and -3.9 gives -3.
      if (vt == SQLITE_TEXT) {
        std::string msg = "Conversion failed when converting the varchar value '" +
                          std::string(TextArg(v)) + "' to data type " + std::string(base) + ".";
        return sqlite3_result_error(ctx, msg.c_str(), -1);
      }
      i = static_cast<long long>(std::trunc(d));
    }
    return sqlite3_result_int64(ctx, i);
  }
  if (base == "numeric" || base == "decimal" || base == "money" || base == "smallmoney") {
    if (!NumberArg(ctx, v, d, i, is_int, std::string(base).c_str())) return;
    // money and smallmoney always keep 4 decimals; numeric and decimal use the declared scale.
    int scale = base == "money" || base == "smallmoney" ? 4 : info.scale;
    if (is_int) return sqlite3_result_int64(ctx, i);
    double f = std::pow(10.0, scale);
    // Rounds to the scale: 3.14159 as decimal(10,2) gives 3.14. With scale 0 the result becomes an
    // integer.
    double r = std::round(d * f) / f;
    if (scale == 0) return sqlite3_result_int64(ctx, static_cast<long long>(r));
    return sqlite3_result_double(ctx, r);
  }
  if (base == "float" || base == "real") {
    if (!NumberArg(ctx, v, d, i, is_int, "float")) return;
    return sqlite3_result_double(ctx, d);
  }
  // Binary targets hand the value's bytes over as a blob.
  if (base == "image" || base == "binary" || base == "varbinary") {
    return sqlite3_result_blob(ctx, sqlite3_value_blob(v), sqlite3_value_bytes(v),
                               SQLITE_TRANSIENT);
  }
  // Any other target, uniqueidentifier for example, returns the value unchanged.
  sqlite3_result_value(ctx, v);
}

// A value stored into a bit column: any non-zero number is 1, 'true'/'false' are accepted.
void ToBit(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  int t = sqlite3_value_type(v);
  if (t == SQLITE_NULL) return sqlite3_result_null(ctx);
  if (t == SQLITE_INTEGER) return sqlite3_result_int(ctx, sqlite3_value_int64(v) != 0 ? 1 : 0);
  if (t == SQLITE_FLOAT) return sqlite3_result_int(ctx, sqlite3_value_double(v) != 0 ? 1 : 0);
  std::string_view s = TextArg(v);
  std::string lower;
  // Only ASCII letters are lowered and only trailing spaces are trimmed, so ' true' does not
  // match. It then goes to the number parse, which trims spaces and tabs.
  for (char c : s) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  while (!lower.empty() && lower.back() == ' ') lower.pop_back();
  if (lower == "true") return sqlite3_result_int(ctx, 1);
  if (lower == "false") return sqlite3_result_int(ctx, 0);
  double d;
  long long i;
  bool is_int;
  // A text that is neither 'true', 'false' nor a number fails with a conversion error naming bit;
  // '' gives 0.
  if (!NumberArg(ctx, v, d, i, is_int, "bit")) return;
  sqlite3_result_int(ctx, (is_int ? i != 0 : d != 0) ? 1 : 0);
}

// A value stored into a date-time column: the stored text form; '' is 1900-01-01 as on SQL
// Server; a text that names no date-time fails.
void ToDateTime(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  int t = sqlite3_value_type(v);
  if (t == SQLITE_NULL) return sqlite3_result_null(ctx);
  common::LocalTime time;
  if (t == SQLITE_TEXT) {
    std::string_view s = TextArg(v);
    // A text of spaces alone, or an empty one, is stored as midnight of 1900-01-01, not refused.
    if (s.find_first_not_of(' ') == std::string_view::npos) {
      time = common::LocalTime{1900, 1, 1, 0, 0, 0, 0};
    } else if (!ParseDateTimeText(s, time)) {
      return DateError(ctx, v);
    }
  } else if (!ValueToDateTime(v, time)) {
    return DateError(ctx, v);
  }
  // argv[1] names the column's type. It only matters for smalldatetime and date; any other name
  // stores the parsed time as it is.
  std::string_view base = TextArg(argv[1]);
  if (base == "smalldatetime") {
    // Here only the seconds decide the rounding: 29.999 seconds rounds down, and 30 seconds up.
    if (time.second >= 30) time = FromMillis(ToMillis(time) + 60000);
    time.second = 0;
    time.millisecond = 0;
  } else if (base == "date") {
    time.hour = time.minute = time.second = time.millisecond = 0;
  }
  ResultText(ctx, FormatDateTimeText(time));
}

void Register(sqlite3* db, const char* name, int args,
              void (*fn)(sqlite3_context*, int, sqlite3_value**), bool deterministic = true) {
  // SQLITE_DETERMINISTIC lets SQLite treat equal calls as equal within a statement. Functions that
  // read the clock, random bytes or connection state pass false.
  int flags = SQLITE_UTF8 | (deterministic ? SQLITE_DETERMINISTIC : 0);
  sqlite3_create_function_v2(db, name, args, flags, nullptr, fn, nullptr, nullptr, nullptr);
}

}  // namespace

int CompareTsql(std::string_view a, std::string_view b) {
  // Trailing blanks are trimmed first, so 'a' and 'a  ' compare equal, as they do in SQL Server.
  a = TrimTrailingBlanks(a);
  b = TrimTrailingBlanks(b);
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    // Two ASCII bytes are compared directly after upper-casing. A non-ASCII byte on either side
    // decodes both sides as code points.
    if (ca < 0x80 && cb < 0x80) {
      // Fast path for ASCII.
      if (ca >= 'a' && ca <= 'z') ca = static_cast<unsigned char>(ca - 32);
      if (cb >= 'a' && cb <= 'z') cb = static_cast<unsigned char>(cb - 32);
      if (ca != cb) return ca < cb ? -1 : 1;
      ++i;
      ++j;
      continue;
    }
    uint32_t x = FoldCase(NextCodePoint(a, i));
    uint32_t y = FoldCase(NextCodePoint(b, j));
    if (x != y) return x < y ? -1 : 1;
  }
  // With equal prefixes, the longer text sorts after the shorter.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// Example: 'NVARCHAR(50)' gives base nvarchar, xtype 231 and length 100. 'decimal(10,2)' gives
// precision 10, scale 2 and length 9.
TypeInfo DescribeDeclaredType(std::string_view declared) {
  TypeInfo info;
  std::string lower;
  for (char c : declared) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  size_t paren = lower.find('(');
  // "datetime text": the SQL Server name is the first word.
  std::string base = lower.substr(0, lower.find_first_of("( "));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  int a = -1, b = -1;
  if (paren != std::string::npos) {
    // Reads up to two numbers after '('; a missing one stays -1.
    std::sscanf(lower.c_str() + paren, "(%d,%d", &a, &b);
    // '(max)' clears the length, so sized types get length -1 below.
    if (lower.find("max", paren) != std::string::npos) a = -1;
  }
  struct Known {
    const char* name;
    int xtype;
    int length;
  };
  static const Known kTypes[] = {
      {"image", 34, 16},        {"text", 35, 16},         {"uniqueidentifier", 36, 16},
      {"date", 40, 3},          {"tinyint", 48, 1},       {"smallint", 52, 2},
      {"int", 56, 4},           {"smalldatetime", 58, 4}, {"real", 59, 4},
      {"money", 60, 8},         {"datetime", 61, 8},      {"float", 62, 8},
      {"ntext", 99, 16},        {"bit", 104, 1},          {"decimal", 106, 17},
      {"numeric", 108, 17},     {"smallmoney", 122, 4},   {"bigint", 127, 8},
      {"varbinary", 165, 8000}, {"varchar", 167, 8000},   {"binary", 173, 8000},
      {"char", 175, 8000},      {"timestamp", 189, 8},    {"nvarchar", 231, 8000},
      {"nchar", 239, 8000},     {"datetime2", 42, 8}};
  // Names a table made outside the dialect may carry.
  if (base == "integer") base = "int";
  if (base == "blob") base = "image";
  if (base == "double") base = "float";
  // An empty declared type, and below any name not in the table, is described as varchar with
  // length 8000.
  if (base.empty()) base = "varchar";
  for (const Known& k : kTypes) {
    if (base == k.name) {
      info.base = k.name;
      info.xtype = k.xtype;
      info.length = k.length;
      break;
    }
  }
  if (info.base.empty()) {
    info.base = "varchar";
    info.xtype = 167;
    info.length = 8000;
  }
  std::string_view bn = info.base;
  if (bn == "char" || bn == "varchar" || bn == "binary" || bn == "varbinary") {
    // A stated positive length wins. Without parentheses, varchar and varbinary get 8000 while
    // char and binary get 1, and parentheses without a positive number, such as '(max)', give -1.
    info.length =
        a > 0
            ? a
            : (paren == std::string::npos ? (bn == "varchar" || bn == "varbinary" ? 8000 : 1) : -1);
  } else if (bn == "nchar" || bn == "nvarchar") {
    // nchar and nvarchar lengths are held in bytes, two per character.
    info.length = a > 0 ? a * 2 : (paren == std::string::npos ? 8000 : -1);
  } else if (bn == "numeric" || bn == "decimal") {
    // Precision defaults to 18 and scale to 0. The length is the storage size for the precision:
    // 5, 9, 13 or 17 bytes.
    info.precision = a > 0 ? a : 18;
    info.scale = b >= 0 ? b : 0;
    int p = info.precision;
    info.length = p <= 9 ? 5 : p <= 19 ? 9 : p <= 28 ? 13 : 17;
  } else if (bn == "int") {
    info.precision = 10;
  } else if (bn == "smallint") {
    info.precision = 5;
  } else if (bn == "tinyint") {
    info.precision = 3;
  } else if (bn == "bigint") {
    info.precision = 19;
  } else if (bn == "money") {
    info.precision = 19;
    info.scale = 4;
  } else if (bn == "smallmoney") {
    info.precision = 10;
    info.scale = 4;
  } else if (bn == "datetime") {
    info.precision = 23;
    info.scale = 3;
  } else if (bn == "smalldatetime") {
    info.precision = 16;
  } else if (bn == "float") {
    info.precision = 53;
  } else if (bn == "real") {
    info.precision = 24;
  } else if (bn == "bit") {
    info.precision = 1;
  }
  return info;
}

void RegisterTsqlFunctions(sqlite3* db) {
  // TSQL and TSQLDATE become collation names usable in column definitions and ORDER BY on this
  // connection.
  sqlite3_create_collation_v2(db, "TSQL", SQLITE_UTF8, nullptr, TsqlCollation, nullptr);
  sqlite3_create_collation_v2(db, "TSQLDATE", SQLITE_UTF8, nullptr, TsqlDateCollation, nullptr);
  // This replaces SQLite's own like() for both arities, so every LIKE in SQL, with or without
  // ESCAPE, uses the SQL Server rules in LikeMatch.
  Register(db, "like", 2, LikeFunction);
  Register(db, "like", 3, LikeFunction);
  // getdate, tsql_newid and tsql_trancount are registered as not deterministic because they read
  // the clock, random bytes or the connection's transaction state.
  Register(db, "getdate", 0, GetDate, false);
  Register(db, "tsql_add", 2, Add);
  Register(db, "tsql_subtract", 2, Subtract);
  Register(db, "tsql_len", 1, Len);
  Register(db, "tsql_datalength", 1, DataLength);
  // Called from the schema (the length checks of text columns): deterministic and innocuous.
  sqlite3_create_function_v2(db, "tsql_fits", 5,
                             SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, Fits,
                             nullptr, nullptr, nullptr);
  Register(db, "tsql_left", 2, Left);
  Register(db, "tsql_right", 2, Right);
  Register(db, "tsql_charindex", 2, CharIndex);
  Register(db, "tsql_charindex", 3, CharIndex);
  Register(db, "tsql_replace", 3, Replace);
  Register(db, "tsql_replicate", 2, Replicate);
  Register(db, "tsql_space", 1, Space);
  // Same-name functions with different argument counts are separate registrations in SQLite, and
  // they share one C function that checks argc.
  Register(db, "tsql_round", 2, Round);
  Register(db, "tsql_round", 3, Round);
  Register(db, "tsql_floor", 1, FloorFn);
  Register(db, "tsql_ceiling", 1, CeilingFn);
  Register(db, "tsql_isnumeric", 1, IsNumeric);
  Register(db, "tsql_newid", 0, NewId, false);
  Register(db, "tsql_object_id", 1, ObjectId);
  Register(db, "tsql_trancount", 0, TranCount, false);
  Register(db, "tsql_type_info", 2, TypeInfoFn);
  Register(db, "tsql_convert", 3, Convert);
  Register(db, "tsql_dateadd", 3, DateAdd);
  Register(db, "tsql_datediff", 3, DateDiff);
  Register(db, "tsql_datepart", 2, DatePartFn);
  Register(db, "tsql_bit", 1, ToBit);
  Register(db, "tsql_datetime", 2, ToDateTime);
}

}  // namespace db::embedded
