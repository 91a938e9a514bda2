// Settings of the upload service in configure.ini beside the program, section "upLoadSet".
//
//   key                 meaning                                              default
//   cp                  brands chosen in the window, each followed by "/"    "Tarvik"
//   upLoadtime          upload time text shown in the window                 "12:00"
//   wllx                network type: "1" 电信, "2" 网通                        "1"
//   sjsjjg              upload interval in minutes (written by every run)    30
//   CentralAddressList  hosts of the brand's central servers, each + "/"     "127.0.0.1/"
//   RepairPort          port of the central repair server (Ledgerwell)       211
//   AfterSalesPort      port of the after-sales server                       211
//   SpreadCentralHosts  1: each station starts at the host of the list its   0
//                       station number picks (central_hosts.h); 0: every
//                       station tries the hosts in the list's order
//   ReportFolder        folder of the run reports (relative: beside the      "reports"
//                       program)
//   ReportDays          days a run report is kept                            30
//
// Blank or absent values take the default; an interval that is not a positive integer is
// 30, as are report days that are not. The database keys are those of section DATABASE
// (common/connection_settings.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace uploader {

inline constexpr const char* kSettingsSection = "upLoadSet";
inline constexpr const char* kDefaultAddressList = "127.0.0.1/";
inline constexpr int kDefaultIntervalMinutes = 30;

struct UploadSettings {
  std::string cp = "Tarvik";
  std::string upload_time = "12:00";
  std::string wllx = "1";
  int interval_minutes = kDefaultIntervalMinutes;
  std::string central_address_list = kDefaultAddressList;
  uint16_t repair_port = 211;
  uint16_t after_sales_port = 211;
  bool spread_central_hosts = false;
  std::string report_folder = "reports";
  int report_days = 30;
};

// Reads the section; throws nothing (a missing file gives the defaults).
UploadSettings ReadUploadSettings(const std::string& ini_path);

// The window's "确定": cp, upLoadtime and wllx. Throws common::IniError.
void SaveWindowSettings(const std::string& ini_path, const std::string& cp,
                        const std::string& upload_time, const std::string& wllx);

// A run's interval, as decimal text under sjsjjg. Throws common::IniError.
void WriteIntervalSetting(const std::string& ini_path, int minutes);

// One line for each [upLoadSet] value the service cannot use (RepairPort, AfterSalesPort,
// sjsjjg, SpreadCentralHosts), naming the file, the key, the value and the default taken instead.
std::vector<std::string> UploadSettingWarnings(const std::string& ini_path);

}  // namespace uploader
