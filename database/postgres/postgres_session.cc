/*
 * Finds the process's time-zone name from the TZ variable or system files, and measures how far
 * the process clock (common::CurrentClock) is from the system clock. The offset turns both local
 * times into milliseconds since 1970-01-01 as if they had no zone, so the zone cancels out of the
 * difference.
 */
#include "database/postgres/postgres_session.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/clock.h"
#include "common/text_util.h"

namespace db::postgres {
namespace {

// "Asia/Shanghai" from ".../zoneinfo/Asia/Shanghai"; the text itself when it names no path.
std::string ZoneFromPath(const std::string& path) {
  const std::string marker = "zoneinfo/";
  size_t at = path.rfind(marker);
  // The text after the last "zoneinfo/" is the zone: "/usr/share/zoneinfo/America/New_York" gives
  // "America/New_York".
  if (at != std::string::npos) return path.substr(at + marker.size());
  // An absolute path without that marker gives an empty name; a relative text is taken as the name
  // itself.
  if (path.find('/') == 0) return {};
  return path;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so that the leap day ends them: January and February belong to
  // the year before. Check: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 *
  // 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int64_t Milliseconds(const common::LocalTime& t) {
  int64_t days =
      DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
  // Example: 1970-01-02 00:00:01.500 gives 86400000 for the day plus 1000 plus 500, that is
  // 86401500.
  return ((days * 24 + t.hour) * 60 + t.minute) * 60000 + t.second * 1000 + t.millisecond;
}

}  // namespace

std::string LocalTimeZoneName() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string zone = tz;
    // A leading ':' is stripped, as POSIX allows it before a TZ value.
    if (zone[0] == ':') zone.erase(0, 1);
    zone = ZoneFromPath(zone);
    if (!zone.empty()) return zone;
  }
  std::ifstream in("/etc/timezone");
  std::string line;
  if (in && std::getline(in, line)) {
    line = common::Trim(line);
    if (!line.empty()) return line;
  }
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) return ZoneFromPath(target.string());
  return {};
}

int64_t ClockOffsetMilliseconds() {
  const common::Clock& clock = common::CurrentClock();
  // The system clock itself needs no measurement and gives exactly 0.
  if (dynamic_cast<const common::SystemClock*>(&clock) != nullptr) return 0;
  common::SystemClock system;
  return Milliseconds(clock.Now()) - Milliseconds(system.Now());
}

}  // namespace db::postgres
