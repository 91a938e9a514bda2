// Clock arithmetic for the host's timers, and the running clock tests start the program with.
//
// The timers measure their intervals on the process clock (common::CurrentClock), so a test
// that sets the clock steps through 02:00:00, backup times and the two-minute watchdog without
// waiting. Times are local wall-clock times taken as they read: a day has 86400 seconds here.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/clock.h"

namespace appserver {

// Milliseconds since 1970-01-01 00:00:00 of the time as it reads (no time zone applied).
int64_t ToMillis(const common::LocalTime& t);
common::LocalTime FromMillis(int64_t ms);

// A clock that starts at a given time and runs `speed` times as fast as the real one.
class RunningClock final : public common::Clock {
 public:
  RunningClock(common::LocalTime start, double speed);
  common::LocalTime Now() const override;

 private:
  int64_t start_ms_;
  double speed_;
  std::chrono::steady_clock::time_point origin_;
};

struct TestClockSpec {
  common::LocalTime start;
  double speed = 1;
};

// Parses "yyyymmddhhmmss" optionally followed by "x<speed>" (speed 1 to 1000), for example
// "20260101015958" or "20260101120000x60". nullopt when the text is not of that form.
std::optional<TestClockSpec> ParseTestClock(const std::string& text);

}  // namespace appserver
