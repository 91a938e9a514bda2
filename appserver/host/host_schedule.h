// When the host's three timers fire, decided from the clock alone.
//
//   Timer1  the public-IP report, every `report_interval_ms` (0: stopped)
//   Timer2  every second: the backup time and the 02:00:00 hand-over
//   Timer3  every 120 s: the upload-service watchdog
//
// Advance(now) is called often (several times a second of clock time) and returns what is due
// since the previous call. No timer fires at the start: each first fires one interval after the
// time given to the constructor. Timer2 returns every second passed since the previous call, in
// order, so a tick that came late (a long backup, a busy machine) does not skip 02:00:00 or the
// backup time; after a jump of more than a minute (the clock was set) only the current second
// is returned. Timer1 and Timer3 keep their rhythm: a late tick does not shift the next one,
// and after a jump they fire once and restart from the current time.
#pragma once

#include <cstdint>
#include <vector>

#include "common/clock.h"

namespace appserver {

inline constexpr int64_t kWatchdogIntervalMs = 120000;
inline constexpr int64_t kTimer2CatchUpSeconds = 60;

struct DueTimers {
  bool report = false;                     // Timer1
  std::vector<common::LocalTime> seconds;  // Timer2, one entry per whole second passed
  bool watchdog = false;                   // Timer3
};

class HostSchedule {
 public:
  HostSchedule(const common::LocalTime& start, int64_t report_interval_ms);

  DueTimers Advance(const common::LocalTime& now);

  int64_t report_interval_ms() const { return report_interval_ms_; }

 private:
  // True when a periodic timer whose last firing was at `last` is due at `now_ms`.
  static bool Due(int64_t interval, int64_t now_ms, int64_t& last);

  int64_t report_interval_ms_;
  int64_t last_report_ms_;
  int64_t last_watchdog_ms_;
  int64_t last_second_;
};

// The report interval in milliseconds from the report interval text (minutes): the text as a
// decimal integer times 60000, or 600000 when it is not a decimal integer. Zero or less stops
// the timer (0).
int64_t ReportIntervalMs(const std::string& minutes_text);

}  // namespace appserver
