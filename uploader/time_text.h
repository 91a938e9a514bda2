// Date-time arithmetic and texts of the upload: window bounds, month prefixes, the date-time
// form of copied values.
//
// LocalTime is a wall-clock time without zone; arithmetic works on the calendar (minutes
// and months as a calendar counts them), so a window start of 00:05 minus 15 minutes is
// 23:50 of the day before and 31 March minus one month is 28 or 29 February.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace uploader {

common::LocalTime AddMinutes(const common::LocalTime& t, long long minutes);
// The same day and time `months` calendar months later (earlier when negative); the day is
// cut to the last day of the target month.
common::LocalTime AddMonths(const common::LocalTime& t, int months);

// "yyyyMM".
std::string FormatMonth6(const common::LocalTime& t);

// "yyyy-mm-ddThh:mm:ss.mmm": the form copied date-time values travel in. SQL Server reads it
// the same under every language and date-format setting (ISO 8601 with the "T"), and the
// embedded backend reads it too.
std::string FormatIsoDateTime(const common::LocalTime& t);

// Reads "yyyy-mm-dd[ hh:mm[:ss[.fff]]]" (also with "T", "/" or "." separators) and
// "yyyyMMdd[ hh:mm:ss]"; nullopt for anything else.
std::optional<common::LocalTime> ParseDateTime(std::string_view text);

}  // namespace uploader
