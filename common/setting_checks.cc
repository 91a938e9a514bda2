/*
 * Validates whole-number settings read from an INI file. When the trimmed text is not a number in
 * range, it builds a warning naming the file, section, key, text and the fallback used.
 * ReadLogRetentionSetting runs that check on [Log] KeepDays and reads the key again to get the
 * number only when the check passes.
 */
#include "common/setting_checks.h"

#include "common/daily_log.h"
#include "common/ini_file.h"
#include "common/text_util.h"

namespace common {

namespace {

constexpr long long kMaxRetentionDays = 36500;

}  // namespace

std::optional<std::string> CheckWholeNumberSetting(const std::string& ini_path,
                                                   const std::string& section,
                                                   const std::string& key, long long min,
                                                   long long max, const std::string& used) {
  const std::string text = Trim(ReadIniString(ini_path, section, key, ""));
  // An absent key and a blank one both arrive as empty text; this means the default is wanted and
  // produces no warning.
  if (text.empty()) return std::nullopt;
  long long n = 0;
  // With min 1 and max 65535, "0" and "70000" fail the range and "abc" fails ParseInt; each falls
  // through to the warning.
  if (ParseInt(text, n) && n >= min && n <= max) return std::nullopt;
  return ini_path + ": [" + section + "] " + key + "=" + text + " is not a whole number from " +
         std::to_string(min) + " to " + std::to_string(max) + "; using " + used;
}

int ReadLogRetentionSetting(const std::string& ini_path, std::vector<std::string>& warnings) {
  if (auto w = CheckWholeNumberSetting(ini_path, "Log", "KeepDays", 0, kMaxRetentionDays,
                                       std::to_string(kDefaultLogRetentionDays))) {
    warnings.push_back(*w);
    return kDefaultLogRetentionDays;
  }
  long long n = 0;
  // Reached with an absent key or a number from 0 to 36500, which fits in int; if the parse does
  // not succeed, the default is returned.
  if (ParseInt(Trim(ReadIniString(ini_path, "Log", "KeepDays", "")), n)) return static_cast<int>(n);
  return kDefaultLogRetentionDays;
}

}  // namespace common
