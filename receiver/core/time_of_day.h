// The daily stop time: "hh:mm:ss" on the 24-hour clock.
#pragma once

#include <optional>
#include <string_view>

#include "common/clock.h"

namespace receiver {

// Seconds since midnight of a "hh:mm:ss" text (also "h:m:s"; hours 0..23, minutes and
// seconds 0..59); nullopt when the text is not a time of day.
std::optional<int> ReadStopTime(std::string_view text);

// True when the time of day of `now` (whole seconds) is strictly later than `stop_time`;
// false when `stop_time` does not read as a time of day (the rule is then skipped).
bool IsPastStopTime(const common::LocalTime& now, std::string_view stop_time);

}  // namespace receiver
