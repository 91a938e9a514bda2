/*
 * Turns system-clock instants into broken-down local time, keeps one process-wide clock that tests
 * can swap, and renders a LocalTime as fixed-width digit texts. CurrentClock hands out the
 * installed clock when one is set and otherwise a function-local SystemClock, with g_clock_mutex
 * guarding the swap. Every formatter is built from Digits, which fills three zero-padded fields at
 * a time.
 */
#include "common/clock.h"

#include <cstdio>
#include <ctime>

namespace common {

namespace {

std::mutex g_clock_mutex;
// Empty means "use the system clock"; it is only read or written under g_clock_mutex.
std::shared_ptr<const Clock> g_clock;

// Each pattern passed here takes exactly three ints; 32 bytes is ample for the zero-padded fields
// used below.
std::string Digits(const char* fmt, int a, int b, int c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

}  // namespace

LocalTime ToLocalTime(std::chrono::system_clock::time_point tp) {
  // Truncated to whole seconds for to_time_t; the cut-off part becomes the millisecond field
  // below.
  const auto secs = std::chrono::time_point_cast<std::chrono::seconds>(tp);
  const std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  // Uses the machine's time zone; tm_year counts from 1900 and tm_mon from 0, so 2009-04-15
  // arrives as 109 and 3.
  localtime_r(&tt, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  // For an instant at 07:03:05.250, secs is 07:03:05 and this yields 250.
  t.millisecond =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(tp - secs).count());
  return t;
}

LocalTime SystemClock::Now() const {
  return ToLocalTime(std::chrono::system_clock::now());
}

LocalTime FixedClock::Now() const {
  // Locked so a concurrent Set is never seen half-written.
  std::lock_guard lock(mutex_);
  return now_;
}

void FixedClock::Set(LocalTime t) {
  std::lock_guard lock(mutex_);
  now_ = t;
}

const Clock& CurrentClock() {
  static const SystemClock system_clock;
  std::lock_guard lock(g_clock_mutex);
  if (g_clock) return *g_clock;
  return system_clock;
}

void SetCurrentClock(std::shared_ptr<const Clock> clock) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(clock);
}

std::string FormatStamp14(const LocalTime& t) {
  // Date and time run together with no separator: 20090415 followed by 070305.
  return Digits("%04d%02d%02d", t.year, t.month, t.day) + FormatTime6(t);
}

std::string FormatDate6(const LocalTime& t) {
  // Keeps only the last two digits of the year, so 2009 becomes 09.
  return Digits("%02d%02d%02d", t.year % 100, t.month, t.day);
}

std::string FormatDate8(const LocalTime& t) {
  return Digits("%04d%02d%02d", t.year, t.month, t.day);
}

std::string FormatLogStamp(const LocalTime& t) {
  return Digits("%02d-%02d-%02d", t.year % 100, t.month, t.day) + " " +
         Digits("%02d:%02d:%02d", t.hour, t.minute, t.second);
}

std::string FormatTime6(const LocalTime& t) {
  return Digits("%02d%02d%02d", t.hour, t.minute, t.second);
}

std::string FormatSqlDateTime(const LocalTime& t) {
  return Digits("%04d-%02d-%02d", t.year, t.month, t.day) + " " +
         Digits("%02d:%02d:%02d", t.hour, t.minute, t.second);
}

}  // namespace common
