/*
 * Reads, writes and checks the [upLoadSet] values of configure.ini. A blank or out-of-range value
 * always falls back to the default in UploadSettings rather than failing. UploadSettingWarnings
 * applies the same ranges to report what the reader silently replaced.
 */
#include "uploader/upload_settings.h"

#include "common/ini_file.h"
#include "common/setting_checks.h"
#include "common/text_util.h"

namespace uploader {

namespace {

// The value is trimmed before the blank test, so "  " counts as absent.
std::string ReadOr(const std::string& path, const char* key, const std::string& fallback) {
  std::string v = common::Trim(common::ReadIniString(path, kSettingsSection, key, ""));
  return v.empty() ? fallback : v;
}

// Anything that is not a whole number from 1 to 65535 gives 211; for example "0" or "70000" gives
// 211.
uint16_t ReadPort(const std::string& path, const char* key) {
  long long v = 0;
  if (common::ParseInt(common::ReadIniString(path, kSettingsSection, key, ""), v) && v > 0 &&
      v <= 65535) {
    return static_cast<uint16_t>(v);
  }
  return 211;
}

void ReadReportSettings(const std::string& path, UploadSettings& s) {
  s.report_folder = ReadOr(path, "ReportFolder", s.report_folder);
  long long days = 0;
  if (common::ParseInt(common::ReadIniString(path, kSettingsSection, "ReportDays", ""), days) &&
      days > 0 && days <= 36500) {
    s.report_days = static_cast<int>(days);
  }
}

}  // namespace

UploadSettings ReadUploadSettings(const std::string& ini_path) {
  UploadSettings s;
  s.cp = ReadOr(ini_path, "cp", s.cp);
  s.upload_time = ReadOr(ini_path, "upLoadtime", s.upload_time);
  // Any value other than "2", including garbage, is stored as "1".
  if (ReadOr(ini_path, "wllx", "1") != "2")
    s.wllx = "1";
  else
    s.wllx = "2";
  long long minutes = 0;
  if (common::ParseInt(common::ReadIniString(ini_path, kSettingsSection, "sjsjjg", ""), minutes) &&
      minutes > 0 && minutes <= 24 * 60 * 365) {
    s.interval_minutes = static_cast<int>(minutes);
  }
  // The list keeps its blanks: each piece up to a "/" is one host, as written.
  std::string list = common::ReadIniString(ini_path, kSettingsSection, "CentralAddressList", "");
  // Blank-only text keeps the default, but non-blank text is stored untrimmed.
  if (!common::Trim(list).empty()) s.central_address_list = list;
  s.repair_port = ReadPort(ini_path, "RepairPort");
  s.after_sales_port = ReadPort(ini_path, "AfterSalesPort");
  // Only "1" turns it on: any other value keeps the list's order, the behaviour without it.
  s.spread_central_hosts = ReadOr(ini_path, "SpreadCentralHosts", "0") == "1";
  ReadReportSettings(ini_path, s);
  return s;
}

void SaveWindowSettings(const std::string& ini_path, const std::string& cp,
                        const std::string& upload_time, const std::string& wllx) {
  common::WriteIniValues(ini_path, {{kSettingsSection, "cp", cp},
                                    {kSettingsSection, "upLoadtime", upload_time},
                                    {kSettingsSection, "wllx", wllx}});
}

void WriteIntervalSetting(const std::string& ini_path, int minutes) {
  common::WriteIniString(ini_path, kSettingsSection, "sjsjjg", std::to_string(minutes));
}

std::vector<std::string> UploadSettingWarnings(const std::string& ini_path) {
  std::vector<std::string> warnings;
  const UploadSettings defaults;
  const struct {
    const char* key;
    long long min, max;
    std::string used;
  } checks[] = {
      {"RepairPort", 1, 65535, "211"},
      {"AfterSalesPort", 1, 65535, "211"},
      {"sjsjjg", 1, 24 * 60 * 365, std::to_string(defaults.interval_minutes)},
      {"SpreadCentralHosts", 0, 1, "0"},
  };
  for (const auto& c : checks) {
    if (auto w = common::CheckWholeNumberSetting(ini_path, kSettingsSection, c.key, c.min, c.max,
                                                 c.used))
      warnings.push_back(std::move(*w));
  }
  return warnings;
}

}  // namespace uploader
