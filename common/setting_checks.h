// Checks for settings whose unusable values the programs replace by a default: each such
// value is reported with the file, the key, the value and the default taken, so that a typing
// error in configure.ini is seen in the log and the journal instead of passing silently.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace common {

// A warning when [section] key of `ini_path` holds a text (after trimming) that is not a
// whole number from `min` to `max`:
//   "<ini_path>: [Transport] port=abc is not a whole number from 1 to 65535; using 211"
// An absent or empty key is no warning (the default is meant).
std::optional<std::string> CheckWholeNumberSetting(const std::string& ini_path,
                                                   const std::string& section,
                                                   const std::string& key, long long min,
                                                   long long max, const std::string& used);

// [Log] KeepDays: the days a daily log file is kept (0: for ever); default 90. A bad value
// adds its warning to `warnings` and gives the default.
int ReadLogRetentionSetting(const std::string& ini_path, std::vector<std::string>& warnings);

}  // namespace common
