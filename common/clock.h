// Local wall-clock time and the time texts the three programs write.
//
// Behaviour that depends on the date or time (daily files, schedules, dates
// on the wire) takes a Clock so tests can set the time.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace common {

// A broken-down local time. Month 1..12, day 1..31, hour 0..23.
struct LocalTime {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  auto operator<=>(const LocalTime&) const = default;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() const = 0;
};

// The machine's local time.
class SystemClock final : public Clock {
 public:
  LocalTime Now() const override;
};

// A clock that stays where it is set; tests move it by hand.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(LocalTime t) : now_(t) {}
  LocalTime Now() const override;
  void Set(LocalTime t);

 private:
  mutable std::mutex mutex_;
  LocalTime now_;
};

// The process-wide clock: the system clock unless a test replaced it.
const Clock& CurrentClock();
// Replaces the process-wide clock; nullptr restores the system clock.
void SetCurrentClock(std::shared_ptr<const Clock> clock);

LocalTime ToLocalTime(std::chrono::system_clock::time_point tp);

// "yyyymmddHHmmss": 14 digits, login records, backup files, upload times.
std::string FormatStamp14(const LocalTime& t);
// "yyMMdd": six-digit day of the daily log files.
std::string FormatDate6(const LocalTime& t);
// "yyyyMMdd": eight-digit day.
std::string FormatDate8(const LocalTime& t);
// "yy-mm-dd hh:mm:ss": the application server's log stamp.
std::string FormatLogStamp(const LocalTime& t);
// "hhmmss": daily schedule times and the upload service's log lines.
std::string FormatTime6(const LocalTime& t);
// "yyyy-mm-dd hh:mm:ss": inside SQL conditions and history rows.
std::string FormatSqlDateTime(const LocalTime& t);

}  // namespace common
