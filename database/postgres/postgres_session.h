// What a PostgreSQL session takes over from the process when it opens: the local time zone
// (so timestamps the server makes read as the process's local time) and the offset of the
// process clock from the system clock (so getdate() follows a clock set for tests).
#pragma once

#include <cstdint>
#include <string>

namespace db::postgres {

// The process's time zone by name: TZ (a name or a path below zoneinfo/), else
// /etc/timezone, else the zone /etc/localtime links to; empty when none can be told.
std::string LocalTimeZoneName();

// common::CurrentClock() minus the system clock, in milliseconds (0 for the system clock).
int64_t ClockOffsetMilliseconds();

}  // namespace db::postgres
