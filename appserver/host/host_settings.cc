/*
 * Reads the host's settings from configure.ini and the machine, applying range checks and
 * defaults. Readers return a usable value, or the given fallback or built-in default, without
 * reporting anything. HostSettingWarnings performs the matching checks separately and turns each
 * unusable value into one message line, which the start-up prints.
 */
#include "appserver/host/host_settings.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "appserver/host/host_options.h"
#include "appserver/host/upgrade.h"
#include "common/ini_file.h"
#include "common/setting_checks.h"
#include "common/text_util.h"

namespace appserver {

namespace {

// A file that cannot be opened yields an empty line, so the caller moves on to the next source.
std::string ReadFirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return common::Trim(line);
}

}  // namespace

std::string ReadMachineIdentifier() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::string id = ReadFirstLine(path);
    if (!id.empty()) return id;
  }
  // Passing one byte less than the buffer keeps its final zero, so the name stays terminated even
  // when truncated.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0) return common::Trim(name);
  return {};
}

ReportSettings ReadReportSettings(const std::string& configure_ini,
                                  const std::string& machine_identifier) {
  ReportSettings s;
  s.proxy = common::Trim(common::ReadIniString(configure_ini, "DLFWQ", "fwqip", ""));
  // The default of 9999 minutes becomes 599940000 ms through ReportIntervalMs.
  s.interval_text = common::Trim(common::ReadIniString(configure_ini, "DLFWQ", "sjjg", "9999"));
  s.machine_identifier = common::Trim(machine_identifier);
  return s;
}

std::string ReadBackupTime(const std::string& configure_ini) {
  return common::Trim(common::ReadIniString(configure_ini, "dbbackup", "time", "123000"));
}

uint16_t ReadPortSetting(const std::string& configure_ini, const char* section, uint16_t fallback) {
  long long n = 0;
  // Zero and negative values are refused, so port 0 (any free port) can come only from the command
  // line.
  if (common::ParseInt(common::ReadIniString(configure_ini, section, "port", ""), n) && n > 0 &&
      n <= 65535) {
    return static_cast<uint16_t>(n);
  }
  return fallback;
}

size_t ReadAddressQueryLimit(const std::string& configure_ini, size_t fallback) {
  long long n = 0;
  if (common::ParseInt(
          common::Trim(common::ReadIniString(configure_ini, "AddressQuery", "MaxConnections", "")),
          n) &&
      n > 0 && n <= 1'000'000) {
    return static_cast<size_t>(n);
  }
  return fallback;
}

std::vector<std::string> HostSettingWarnings(const std::string& configure_ini) {
  std::vector<std::string> warnings;
  auto add = [&](std::optional<std::string> w) {
    if (w) warnings.push_back(std::move(*w));
  };
  // Each check returns a line only for a value it cannot use. The order of these calls is the
  // order of the warnings, which the tests compare exactly.
  add(common::CheckWholeNumberSetting(configure_ini, "Transport", "port", 1, 65535,
                                      std::to_string(kDefaultTransportPort)));
  add(common::CheckWholeNumberSetting(configure_ini, "AddressQuery", "port", 1, 65535,
                                      std::to_string(kDefaultAddressQueryPort)));
  add(common::CheckWholeNumberSetting(configure_ini, "Upgrade", "port", 1, 65535,
                                      std::to_string(kDefaultSiblingPort)));
  // Timer1 takes ten minutes for an interval that is not a decimal number.
  add(common::CheckWholeNumberSetting(configure_ini, "DLFWQ", "sjjg", 0, 1000000000, "10 minutes"));
  const std::string backup = ReadBackupTime(configure_ini);
  const bool six_digits =
      backup.size() == 6 && backup.find_first_not_of("0123456789") == std::string::npos;
  // An empty time gives no warning. std::stoi is reached only for six digits, so it cannot throw.
  // "2530" fails the length check and "240000" fails the hour check.
  if (!backup.empty() &&
      (!six_digits || std::stoi(backup.substr(0, 2)) > 23 || std::stoi(backup.substr(2, 2)) > 59 ||
       std::stoi(backup.substr(4, 2)) > 59)) {
    warnings.push_back(configure_ini + ": [dbbackup] time=" + backup +
                       " is not a time of day hhmmss; no daily backup runs");
  }
  return warnings;
}

std::string ReadDefaultUpgradeServers(const std::string& configure_ini) {
  std::string list = common::Trim(common::ReadIniString(configure_ini, "Upgrade", "servers", ""));
  // An empty or blank setting falls back to the built-in list.
  return list.empty() ? std::string(kDefaultUpgradeServers) : list;
}

}  // namespace appserver
