#include "appserver/host/host_settings.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "appserver/host/upgrade.h"
#include "common/ini_file.h"
#include "common/text_util.h"

namespace appserver {

namespace {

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
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0) return common::Trim(name);
  return {};
}

ReportSettings ReadReportSettings(const std::string& configure_ini,
                                  const std::string& machine_identifier) {
  ReportSettings s;
  s.proxy = common::Trim(common::ReadIniString(configure_ini, "DLFWQ", "fwqip", ""));
  s.interval_text = common::Trim(common::ReadIniString(configure_ini, "DLFWQ", "sjjg", "9999"));
  s.machine_identifier = common::Trim(machine_identifier);
  return s;
}

std::string ReadBackupTime(const std::string& configure_ini) {
  return common::Trim(common::ReadIniString(configure_ini, "dbbackup", "time", "123000"));
}

uint16_t ReadPortSetting(const std::string& configure_ini, const char* section, uint16_t fallback) {
  long long n = 0;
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

std::string ReadDefaultUpgradeServers(const std::string& configure_ini) {
  std::string list = common::Trim(common::ReadIniString(configure_ini, "Upgrade", "servers", ""));
  return list.empty() ? std::string(kDefaultUpgradeServers) : list;
}

}  // namespace appserver
