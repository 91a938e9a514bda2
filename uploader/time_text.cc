/*
 * Converts between wall-clock LocalTime values, calendar arithmetic and text. AddMinutes turns a
 * time into a count of minutes from the std::chrono epoch day, shifts it and splits it back into
 * date and time. AddMonths works on a month index and then clamps the day. The parser trims
 * spaces, reads a separated or compact date, then an optional time, and checks the calendar date
 * and time ranges last, so callers get nullopt instead of an impossible value. Both additions
 * carry seconds and milliseconds through unchanged.
 */
#include "uploader/time_text.h"

#include <chrono>
#include <cstdio>

namespace uploader {

namespace {

using Days = std::chrono::sys_days;

// Days since 1970-01-01 for the date part only; hour and minute are added by the caller.
Days ToDays(const common::LocalTime& t) {
  return Days(std::chrono::year(t.year) / std::chrono::month(static_cast<unsigned>(t.month)) /
              std::chrono::day(static_cast<unsigned>(t.day)));
}

// Reads exactly n digits; a short text or any non-digit fails without touching out, so "2011"
// gives 2011 and "20a1" fails.
bool Digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Reads 1 or 2 digits at `at`; advances `at`.
bool SmallNumber(std::string_view s, size_t& at, int& out) {
  int v = 0;
  size_t n = 0;
  while (at < s.size() && n < 2 && s[at] >= '0' && s[at] <= '9') {
    v = v * 10 + (s[at] - '0');
    ++at;
    ++n;
  }
  out = v;
  // A longer run of digits stops after two, so "123" gives 12 and leaves at on "3" for the
  // caller's next check; with no digit at all it fails and at stays where it was.
  return n > 0;
}

// True only when the day exists in that month and year: 2011-02-30 and month 13 fail, 2012-02-29
// passes.
bool ValidDate(const common::LocalTime& t) {
  return std::chrono::year_month_day(std::chrono::year(t.year),
                                     std::chrono::month(static_cast<unsigned>(t.month)),
                                     std::chrono::day(static_cast<unsigned>(t.day)))
      .ok();
}

}  // namespace

common::LocalTime AddMinutes(const common::LocalTime& t, long long minutes) {
  // Minutes from the epoch day's midnight: 2011-04-18 10:00 minus 15 is that day's count times
  // 1440, plus 585.
  long long total = (static_cast<long long>(ToDays(t).time_since_epoch().count()) * 24 * 60) +
                    t.hour * 60LL + t.minute + minutes;
  // Floor division keeps rest in 0..1439 even for a negative total: -10 gives days -1 and rest
  // 1430, that is 23:50 of the day before.
  long long days = total >= 0 ? total / 1440 : -((-total + 1439) / 1440);
  long long rest = total - days * 1440;
  std::chrono::year_month_day ymd{Days(std::chrono::days(days))};
  common::LocalTime out = t;
  out.year = static_cast<int>(ymd.year());
  out.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  out.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  out.hour = static_cast<int>(rest / 60);
  out.minute = static_cast<int>(rest % 60);
  return out;
}

common::LocalTime AddMonths(const common::LocalTime& t, int months) {
  // The index counts months from year 0: 2011-01 minus one is 2011*12 + 0 - 1 = 24131, which gives
  // year 2010 and month 12.
  int index = t.year * 12 + (t.month - 1) + months;
  common::LocalTime out = t;
  out.year = index / 12;
  out.month = index % 12 + 1;
  std::chrono::year_month_day_last last{std::chrono::year(out.year) /
                                        std::chrono::month(static_cast<unsigned>(out.month)) /
                                        std::chrono::last};
  const int last_day = static_cast<int>(static_cast<unsigned>(last.day()));
  // For 2011-03-31 minus one month the target is 2011-02, whose last day is 28, so the day becomes
  // 28; in 2012 it becomes 29.
  if (out.day > last_day) out.day = last_day;
  return out;
}

std::string FormatMonth6(const common::LocalTime& t) {
  char buf[16];
  // Zero-padded year and month, e.g. 2011-02 gives "201102".
  std::snprintf(buf, sizeof buf, "%04d%02d", t.year, t.month);
  return buf;
}

std::string FormatIsoDateTime(const common::LocalTime& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return buf;
}

std::optional<common::LocalTime> ParseDateTime(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  common::LocalTime t{};
  size_t at = 0;
  // The text always starts with four year digits, so "18.04.2011" fails here.
  if (!Digits(s, 0, 4, t.year)) return std::nullopt;
  at = 4;
  // The separator found after the year must also follow the month, and month and day may have one
  // or two digits, so "2011-4-8" reads as 8 April.
  if (at < s.size() && (s[at] == '-' || s[at] == '/' || s[at] == '.')) {
    const char sep = s[at++];
    if (!SmallNumber(s, at, t.month) || at >= s.size() || s[at++] != sep) return std::nullopt;
    if (!SmallNumber(s, at, t.day)) return std::nullopt;
  } else {
    // Otherwise exactly yyyyMMdd must follow, e.g. "20110418".
    if (!Digits(s, 4, 2, t.month) || !Digits(s, 6, 2, t.day)) return std::nullopt;
    at = 8;
  }
  t.hour = t.minute = t.second = t.millisecond = 0;
  if (at < s.size()) {
    // Anything after the date must start with a space or "T". After a run of these, hh:mm is
    // required, and seconds are optional.
    if (s[at] != ' ' && s[at] != 'T') return std::nullopt;
    while (at < s.size() && (s[at] == ' ' || s[at] == 'T')) ++at;
    if (!SmallNumber(s, at, t.hour) || at >= s.size() || s[at++] != ':') return std::nullopt;
    if (!SmallNumber(s, at, t.minute)) return std::nullopt;
    if (at < s.size() && s[at] == ':') {
      ++at;
      if (!SmallNumber(s, at, t.second)) return std::nullopt;
      if (at < s.size() && s[at] == '.') {
        ++at;
        int ms = 0, n = 0;
        // Digits past the third are consumed but ignored, and fewer are scaled up: ".5" gives 500
        // ms and ".1234" gives 123.
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
          if (n < 3) ms = ms * 10 + (s[at] - '0');
          ++n;
          ++at;
        }
        if (n == 0) return std::nullopt;
        for (int k = n; k < 3; ++k) ms *= 10;
        t.millisecond = ms;
      }
    }
    // Any text left after the time rejects the whole value.
    if (at != s.size()) return std::nullopt;
  }
  // Ranges are checked after parsing succeeds, so "2011-04-18 24:00:00" and "2011-02-30" give
  // nullopt.
  if (!ValidDate(t) || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return t;
}

}  // namespace uploader
