/*
 * Decides which host timers are due from clock readings alone. The first two timers each keep the
 * time of their last firing in milliseconds and advance it by whole intervals, so their rhythm
 * survives late ticks. Timer2 keeps the last whole second it returned. The constructor sets all of
 * them to the start time, so nothing fires immediately. ReportIntervalMs turns the configured
 * minutes text into Timer1's interval.
 */
#include "appserver/host/host_schedule.h"

#include <string>

#include "appserver/host/host_clock.h"
#include "common/text_util.h"

namespace appserver {

HostSchedule::HostSchedule(const common::LocalTime& start, int64_t report_interval_ms)
    : report_interval_ms_(report_interval_ms),
      last_report_ms_(ToMillis(start)),
      last_watchdog_ms_(ToMillis(start)),
      last_second_(ToMillis(start) / 1000) {}

// Example with an interval of 60000: last=10:01:00 and now=10:02:10 gives last=10:02:00, so the
// next firing is at 10:03:00. After a jump to 23:00:00, last+interval is still far behind, so last
// becomes 23:00:00.
bool HostSchedule::Due(int64_t interval, int64_t now_ms, int64_t& last) {
  if (interval <= 0 || now_ms - last < interval) return false;
  last += interval;
  // Far behind (the clock was set forward) or set back: restart the rhythm from now.
  if (now_ms - last >= interval || now_ms < last - interval) last = now_ms;
  return true;
}

DueTimers HostSchedule::Advance(const common::LocalTime& now) {
  const int64_t now_ms = ToMillis(now);
  DueTimers due;
  due.report = Due(report_interval_ms_, now_ms, last_report_ms_);
  due.watchdog = Due(kWatchdogIntervalMs, now_ms, last_watchdog_ms_);
  const int64_t second = now_ms / 1000;
  // Up to 60 seconds of catch-up are returned one by one: 23:59:59 to 00:00:01 yields 00:00:00 and
  // 00:00:01. A larger jump, or a clock set back, yields only the current second.
  if (second > last_second_ && second - last_second_ <= kTimer2CatchUpSeconds) {
    for (int64_t s = last_second_ + 1; s <= second; ++s)
      due.seconds.push_back(FromMillis(s * 1000));
  } else if (second != last_second_) {
    due.seconds.push_back(FromMillis(second * 1000));
  }
  last_second_ = second;
  return due;
}

int64_t ReportIntervalMs(const std::string& minutes_text) {
  long long minutes = 0;
  const std::string_view t = minutes_text;
  // A decimal integer: digits with an optional sign, nothing else.
  bool decimal = !t.empty();
  for (size_t i = 0; i < t.size() && decimal; ++i) {
    const char c = t[i];
    decimal = (c >= '0' && c <= '9') || (i == 0 && (c == '-' || c == '+') && t.size() > 1);
  }
  // The character check rejects text like "1.5" or "-" before ParseInt is used. Values above
  // 1000000000 take the ten-minute default. For example, "9999" gives 9999*60000 = 599940000 ms.
  if (!decimal || !common::ParseInt(t, minutes) || minutes > 1000000000LL) return 600000;
  return minutes <= 0 ? 0 : minutes * 60000;
}

}  // namespace appserver
