/*
 * Parses an "h:m:s" text into seconds since midnight and compares a local time against it, with a
 * text that does not parse meaning no stop time.
 */
#include "receiver/core/time_of_day.h"

namespace receiver {

namespace {

bool ParsePart(std::string_view s, int max, int& out) {
  // Each part is one or two digits, so "7:5:9" reads but "007:00:00" does not.
  if (s.empty() || s.size() > 2) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

}  // namespace

std::optional<int> ReadStopTime(std::string_view text) {
  const size_t a = text.find(':');
  if (a == std::string_view::npos) return std::nullopt;
  // The seconds part is everything after the second colon, so "1:2:3:4" fails on "3:4".
  const size_t b = text.find(':', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  int h = 0, m = 0, s = 0;
  if (!ParsePart(text.substr(0, a), 23, h) || !ParsePart(text.substr(a + 1, b - a - 1), 59, m) ||
      !ParsePart(text.substr(b + 1), 59, s)) {
    return std::nullopt;
  }
  // For example, "23:59:59" gives 23*3600 + 59*60 + 59 = 86399.
  return h * 3600 + m * 60 + s;
}

bool IsPastStopTime(const common::LocalTime& now, std::string_view stop_time) {
  const std::optional<int> stop = ReadStopTime(stop_time);
  if (!stop) return false;
  // The comparison is strict: at exactly the stop second the result is still false.
  return now.hour * 3600 + now.minute * 60 + now.second > *stop;
}

}  // namespace receiver
