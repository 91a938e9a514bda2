/*
 * Converts between LocalTime and milliseconds by reading the fields as UTC through timegm and
 * gmtime_r, so no time zone or daylight shift enters the timers' arithmetic. RunningClock adds the
 * steady clock's elapsed time, scaled by its speed, to its start, and ParseTestClock turns the
 * --test-clock text into that start and speed.
 */
#include "appserver/host/host_clock.h"

#include <ctime>

#include "common/text_util.h"

namespace appserver {

int64_t ToMillis(const common::LocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return static_cast<int64_t>(timegm(&tm)) * 1000 + t.millisecond;
}

// Floors toward negative infinity: -1 ms gives secs 0 and rest -1, which becomes rest 999 and secs
// -1, read as 1969-12-31 23:59:59.999.
common::LocalTime FromMillis(int64_t ms) {
  int64_t secs = ms / 1000;
  int64_t rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    --secs;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  common::LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.millisecond = static_cast<int>(rest);
  return t;
}

RunningClock::RunningClock(common::LocalTime start, double speed)
    : start_ms_(ToMillis(start)), speed_(speed), origin_(std::chrono::steady_clock::now()) {}

// With speed 60, two real seconds after construction add 120000 ms, so a clock started at 01:59:58
// reads 02:01:58.
common::LocalTime RunningClock::Now() const {
  const auto real = std::chrono::steady_clock::now() - origin_;
  const double ms = std::chrono::duration<double, std::milli>(real).count() * speed_;
  return FromMillis(start_ms_ + static_cast<int64_t>(ms));
}

std::optional<TestClockSpec> ParseTestClock(const std::string& text) {
  // The stamp is the text before the first 'x', or the whole text when there is none;
  // "20260101120000x60" gives stamp "20260101120000" and speed 60.
  const std::string stamp = text.substr(0, text.find('x'));
  if (stamp.size() != 14 || stamp.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  auto num = [&](size_t at, size_t n) { return std::stoi(stamp.substr(at, n)); };
  TestClockSpec spec;
  // The fields are read by position: year from 0..3, then two digits each for month, day, hour,
  // minute and second; milliseconds start at 0.
  spec.start = {num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2), 0};
  if (spec.start.month < 1 || spec.start.month > 12 || spec.start.day < 1 || spec.start.day > 31 ||
      spec.start.hour > 23 || spec.start.minute > 59 || spec.start.second > 59) {
    return std::nullopt;
  }
  if (stamp.size() < text.size()) {
    long long speed = 0;
    if (!common::ParseInt(text.substr(stamp.size() + 1), speed) || speed < 1 || speed > 1000) {
      return std::nullopt;
    }
    spec.speed = static_cast<double>(speed);
  }
  return spec;
}

}  // namespace appserver
