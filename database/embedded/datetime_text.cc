/*
 * Reads and writes date-times as text in the stored form "YYYY-MM-DD hh:mm:ss.mmm", and converts
 * civil dates to and from a day count. ParseDateTimeText accepts a compact or separated date with
 * an optional time, fraction and AM/PM. It writes its result only on success. FormatDateTimeText
 * always gives that fixed layout for fields within range. DaysFromCivil and CivilFromDays are
 * inverses of each other.
 */
#include "database/embedded/datetime_text.h"

#include <cstdio>

namespace db::embedded {
namespace {

// Reads at least min and at most max digits from i, advancing i. The cap keeps "20240105" from
// reading past the year's four digits.
bool Digits(std::string_view s, size_t& i, int min, int max, int& out) {
  int n = 0;
  int v = 0;
  while (i < s.size() && n < max && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (s[i] - '0');
    ++i;
    ++n;
  }
  if (n < min) return false;
  out = v;
  return true;
}

// m must be 1 to 12. 1900 gives 28 days for February and 2000 gives 29.
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

}  // namespace

bool ParseDateTimeText(std::string_view s, common::LocalTime& out) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // Eight characters is the shortest date form, as in "20240105" or "2024-1-5".
  if (s.size() < 8) return false;
  common::LocalTime t;
  t.hour = t.minute = t.second = t.millisecond = 0;
  size_t i = 0;
  // A digit at index 4 selects the compact form of exactly 4, 2 and 2 digits. "2024-01-05" has '-'
  // there instead.
  if (s.size() >= 8 && s[4] >= '0' && s[4] <= '9') {
    // YYYYMMDD
    if (!Digits(s, i, 4, 4, t.year) || !Digits(s, i, 2, 2, t.month) || !Digits(s, i, 2, 2, t.day)) {
      return false;
    }
  } else {
    if (!Digits(s, i, 4, 4, t.year)) return false;
    // The same separator must repeat, so "2024/01-05" fails.
    if (i >= s.size() || (s[i] != '-' && s[i] != '/' && s[i] != '.')) return false;
    char sep = s[i++];
    if (!Digits(s, i, 1, 2, t.month)) return false;
    if (i >= s.size() || s[i] != sep) return false;
    ++i;
    if (!Digits(s, i, 1, 2, t.day)) return false;
  }
  // The month is checked before DaysInMonth indexes its table. "2023-02-29" fails and "2024-02-29"
  // passes.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month))
    return false;
  if (i < s.size()) {
    if (s[i] != ' ' && s[i] != 'T') return false;
    while (i < s.size() && (s[i] == ' ' || s[i] == 'T')) ++i;
    if (!Digits(s, i, 1, 2, t.hour)) return false;
    if (i >= s.size() || s[i] != ':') return false;
    ++i;
    if (!Digits(s, i, 1, 2, t.minute)) return false;
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!Digits(s, i, 1, 2, t.second)) return false;
      if (i < s.size() && (s[i] == '.' || s[i] == ':')) {
        ++i;
        int frac = 0;
        size_t start = i;
        if (!Digits(s, i, 1, 9, frac)) return false;
        size_t n = i - start;
        // Milliseconds from however many fraction digits were written.
        while (n < 3) {
          frac *= 10;
          ++n;
        }
        while (n > 3) {
          frac /= 10;
          --n;
        }
        t.millisecond = frac;
      }
    }
    while (i < s.size() && s[i] == ' ') ++i;
    if (i + 2 <= s.size() && (s[i] == 'A' || s[i] == 'a' || s[i] == 'P' || s[i] == 'p') &&
        (s[i + 1] == 'M' || s[i + 1] == 'm')) {
      // With AM/PM the hour must be 1 to 12: "12:30 AM" gives 0:30 and "1:05 pm" gives 13:05.
      bool pm = s[i] == 'P' || s[i] == 'p';
      if (t.hour < 1 || t.hour > 12) return false;
      if (pm && t.hour != 12) t.hour += 12;
      if (!pm && t.hour == 12) t.hour = 0;
      i += 2;
    }
    if (i != s.size()) return false;
    // The ranges are checked after the AM/PM conversion, so "24:00" is refused here.
    if (t.hour > 23 || t.minute > 59 || t.second > 59) return false;
  }
  out = t;
  return true;
}

std::string FormatDateTimeText(const common::LocalTime& t) {
  // Every stored date-time and every getdate() passes here: digits written directly, the
  // formatted form only for fields out of their ranges.
  if (t.year >= 0 && t.year <= 9999 && t.month >= 0 && t.month <= 99 && t.day >= 0 && t.day <= 99 &&
      t.hour >= 0 && t.hour <= 99 && t.minute >= 0 && t.minute <= 99 && t.second >= 0 &&
      t.second <= 99 && t.millisecond >= 0 && t.millisecond <= 999) {
    // Each two() call writes a two-digit pair, which is why every field is capped at 99 and the
    // year is split into two pairs.
    std::string out(23, ' ');
    auto two = [&](size_t at, int v) {
      out[at] = static_cast<char>('0' + v / 10);
      out[at + 1] = static_cast<char>('0' + v % 10);
    };
    two(0, t.year / 100);
    two(2, t.year % 100);
    out[4] = '-';
    two(5, t.month);
    out[7] = '-';
    two(8, t.day);
    two(11, t.hour);
    out[13] = ':';
    two(14, t.minute);
    out[16] = ':';
    two(17, t.second);
    out[19] = '.';
    out[20] = static_cast<char>('0' + t.millisecond / 100);
    two(21, t.millisecond % 100);
    return out;
  }
  // Values out of range fall back to printf widths, which are minimums, so the text can grow
  // longer than 23 characters.
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return buf;
}

// Counting Jan and Feb as the end of the previous year puts any leap day last. For example,
// 1900-03-01 gives 59: 31 days of January plus 28 of February.
long long DaysFromCivil(int y, int m, int d) {
  // Howard Hinnant's algorithm, shifted so that 1900-01-01 is day 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468 - (-25567);
}

// Adds back the same shifts that DaysFromCivil subtracts, so day 59 returns 1900-03-01.
void CivilFromDays(long long days, int& y, int& m, int& d) {
  long long z = days + (-25567) + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

}  // namespace db::embedded
