/*
 * Judges each station row's state from its last completed upload, today's run stamps and its
 * upload interval. It also supplies the state names and the calendar arithmetic this needs,
 * converting civil dates to day counts and back by hand, so all times are read as the same local
 * clock. SelectRows filters and sorts pointers to judged rows. It reads state and lag_seconds, so
 * Judge must run first. CompareVersions orders uploader versions for both the sort and the HTML
 * "old" marking.
 */
#include "uploadview/station_status.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <tuple>

#include "common/text_util.h"

namespace uploadview {
namespace {

struct StateName {
  UploadState state;
  std::string_view key;
  std::string_view label;
};
// This one table drives StateKey, StateLabel and ParseStateKey, so keys and labels stay paired. A
// new state also needs entries in kAllStates and Severity.
constexpr std::array<StateName, 4> kStateNames = {{
    {UploadState::kUpToDate, "ok", "正常"},
    {UploadState::kLate, "late", "滞后"},
    {UploadState::kIncomplete, "failed", "未完成"},
    {UploadState::kNever, "never", "从未上传"},
}};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counting years from March puts a leap day at the end of the year. For example, 2024-02-29
  // becomes month 2 of year 2023, with a day of year of 337 + 29 - 1 = 365, the last day.
  y -= m <= 2;
  // This is floor division, so years before 0 fall into the right 400-year era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // This traces 1970-01-01 to 0: year 1969, era 4, year of era 369, day of year 306, day of era
  // 135080, and 4 * 146097 + 135080 = 719468.
  return era * 146097 + doe - 719468;
}

// The civil date of a day count since 1970-01-01 (inverse of DaysFromCivil).
common::LocalTime CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  common::LocalTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
  t.hour = t.minute = t.second = t.millisecond = 0;
  return t;
}

// Milliseconds are ignored. Both times are read on the same calendar with no time zone or daylight
// rules, so a difference is the plain wall-clock difference.
int64_t SecondsOf(const common::LocalTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// The char is cast to unsigned char, since isdigit needs a non-negative value. An empty string
// counts as all digits.
bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The caller must already have checked that positions at to at+n are digits inside s.
int Digits(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// Sort rank of a state: the ones that need attention first.
int Severity(UploadState s) {
  switch (s) {
    case UploadState::kIncomplete:
      return 0;
    case UploadState::kLate:
      return 1;
    case UploadState::kNever:
      return 2;
    case UploadState::kUpToDate:
      return 3;
  }
  return 4;
}

}  // namespace

// An unknown value gives "".
std::string_view StateKey(UploadState state) {
  for (const auto& n : kStateNames) {
    if (n.state == state) return n.key;
  }
  return "";
}

std::string_view StateLabel(UploadState state) {
  for (const auto& n : kStateNames) {
    if (n.state == state) return n.label;
  }
  return "";
}

// The match is exact and case-sensitive, so "FAILED" gives nullopt.
std::optional<UploadState> ParseStateKey(std::string_view key) {
  for (const auto& n : kStateNames) {
    if (n.key == key) return n.state;
  }
  return std::nullopt;
}

int64_t SecondsBetween(const common::LocalTime& a, const common::LocalTime& b) {
  return SecondsOf(b) - SecondsOf(a);
}

// A negative count moves forward instead.
std::string DayBefore(const common::LocalTime& t, int days) {
  return common::FormatDate8(CivilFromDays(DaysFromCivil(t.year, t.month, t.day) - days));
}

// The text is trimmed first. Anything other than exactly 14 digits with month, day, hour, minute
// and second in range gives nullopt.
std::optional<common::LocalTime> ParseStamp14(std::string_view text) {
  text = common::TrimView(text);
  if (text.size() != 14 || !AllDigits(text)) return std::nullopt;
  common::LocalTime t;
  t.year = Digits(text, 0, 4);
  t.month = Digits(text, 4, 2);
  t.day = Digits(text, 6, 2);
  t.hour = Digits(text, 8, 2);
  t.minute = Digits(text, 10, 2);
  t.second = Digits(text, 12, 2);
  t.millisecond = 0;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
      t.second > 59) {
    return std::nullopt;
  }
  return t;
}

// The raw text is returned for a non-stamp, so callers that write HTML must escape it.
std::string ShowStamp14(std::string_view text) {
  auto t = ParseStamp14(text);
  return t ? common::FormatSqlDateTime(*t) : std::string(text);
}

// A negative lag, from a last upload after now, is clamped to 0 and shows "0秒". Only the two
// largest units are shown. For example, 90061 seconds gives 1 day and 1 hour, and the remaining 61
// seconds are dropped.
std::string LagText(const std::optional<int64_t>& seconds) {
  if (!seconds) return "";
  int64_t s = std::max<int64_t>(0, *seconds);
  const int64_t d = s / 86400, h = s % 86400 / 3600, m = s % 3600 / 60;
  if (d > 0) return std::to_string(d) + "天" + std::to_string(h) + "小时";
  if (h > 0) return std::to_string(h) + "小时" + std::to_string(m) + "分";
  if (m > 0) return std::to_string(m) + "分";
  return std::to_string(s) + "秒";
}

// An interval of 0 or below falls back to the default. lag_seconds is reset first, so a second
// call on the same row leaves no stale lag.
void Judge(StationRow& row, const common::LocalTime& now, const StateRules& rules) {
  const int interval =
      row.interval_minutes > 0 ? row.interval_minutes : rules.default_interval_minutes;
  row.lag_seconds.reset();
  if (row.last_upload) row.lag_seconds = SecondsBetween(*row.last_upload, now);
  std::optional<common::LocalTime> run;
  // A run counts only on today's date. latest_run is used, and first_run only when latest_run does
  // not parse.
  row.ran_today = row.run_day == common::FormatDate8(now);
  if (row.ran_today) {
    run = ParseStamp14(row.latest_run);
    if (!run) run = ParseStamp14(row.first_run);
  }
  // This check comes first, so a station that is also late shows as failed once it has run today.
  // For example, a last upload at 11:40 and a run at 11:55:01 are 901 seconds apart, which is more
  // than 15 * 60, so the row is incomplete.
  if (run && (!row.last_upload || SecondsBetween(*row.last_upload, *run) >
                                      int64_t{rules.incomplete_grace_minutes} * 60)) {
    row.state = UploadState::kIncomplete;
  } else if (!row.last_upload) {
    row.state = UploadState::kNever;
  } else if (*row.lag_seconds > int64_t{rules.late_intervals} * interval * 60) {
    row.state = UploadState::kLate;
  } else {
    row.state = UploadState::kUpToDate;
  }
}

bool IsSortKey(std::string_view key) {
  // At most one "-" is stripped, so "--lag" is rejected.
  if (!key.empty() && key[0] == '-') key.remove_prefix(1);
  for (std::string_view k : {"fwzh", "state", "lag", "last", "run", "version", "flag", "name"}) {
    if (k == key) return true;
  }
  return false;
}

// The result points into rows, so rows must stay alive and unchanged while it is used.
std::vector<const StationRow*> SelectRows(const std::vector<StationRow>& rows,
                                          const ListQuery& query) {
  std::vector<const StationRow*> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    if (!query.state || r.state == *query.state) out.push_back(&r);
  }
  std::string_view key = query.sort;
  // Descending swaps the comparison's arguments, which also reverses the station-number tie-break.
  // For example, "-fwzh" gives 04 03 02 01.
  const bool descending = !key.empty() && key[0] == '-';
  if (descending) key.remove_prefix(1);
  auto station = [](const StationRow* r) { return std::tie(r->fwzh, r->fc); };
  // Every key ends in the station number and branch, so equal values keep a stable order.
  auto less = [&](const StationRow* a, const StationRow* b) -> bool {
    if (key == "state") {
      return std::tuple(Severity(a->state), station(a)) <
             std::tuple(Severity(b->state), station(b));
    }
    if (key == "lag" || key == "last") {
      // No upload at all counts as the largest lag (the oldest last upload).
      const int64_t la = a->lag_seconds.value_or(INT64_MAX);
      const int64_t lb = b->lag_seconds.value_or(INT64_MAX);
      if (key == "lag") return std::tuple(la, station(a)) < std::tuple(lb, station(b));
      return std::tuple(-la, station(a)) < std::tuple(-lb, station(b));
    }
    if (key == "run") {
      // yyyyMMdd days and 14-digit stamps order by time when compared as text, and an empty day
      // sorts first.
      return std::tuple(a->run_day, a->latest_run, station(a)) <
             std::tuple(b->run_day, b->latest_run, station(b));
    }
    if (key == "version") {
      const int c = CompareVersions(a->version, b->version);
      return c != 0 ? c < 0 : station(a) < station(b);
    }
    if (key == "flag") {
      // A missing flag sorts before every flag of 0 or above.
      return std::tuple(a->request_flag.value_or(-1), station(a)) <
             std::tuple(b->request_flag.value_or(-1), station(b));
    }
    if (key == "name") return std::tuple(a->name, station(a)) < std::tuple(b->name, station(b));
    // "fwzh" and any unknown key land here.
    return station(a) < station(b);
  };
  // The ties are already broken by station, so stability matters only for rows with the same
  // number and branch.
  std::stable_sort(out.begin(), out.end(), [&](const StationRow* a, const StationRow* b) {
    return descending ? less(b, a) : less(a, b);
  });
  return out;
}

// Both texts are trimmed and compared group by group at the dots. When both groups are digits,
// leading zeros are dropped and the shorter number is smaller, so "0418" equals "418" and "9" is
// below "11". Other groups compare as plain text. The side whose groups run out first is lower, so
// "" is below any version.
int CompareVersions(std::string_view a, std::string_view b) {
  a = common::TrimView(a);
  b = common::TrimView(b);
  while (!a.empty() || !b.empty()) {
    auto take = [](std::string_view& s) {
      const size_t dot = s.find('.');
      std::string_view g = s.substr(0, dot);
      s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
      return g;
    };
    // This is checked before splitting, so "1.11.0418" is below "1.11.0418.1".
    if (a.empty()) return -1;
    if (b.empty()) return 1;
    std::string_view ga = take(a), gb = take(b);
    if (AllDigits(ga) && AllDigits(gb)) {
      while (ga.size() > 1 && ga[0] == '0') ga.remove_prefix(1);
      while (gb.size() > 1 && gb[0] == '0') gb.remove_prefix(1);
      if (ga.size() != gb.size()) return ga.size() < gb.size() ? -1 : 1;
    }
    // Equal-length digit groups compare correctly as text.
    if (ga != gb) return ga < gb ? -1 : 1;
  }
  return 0;
}

}  // namespace uploadview
