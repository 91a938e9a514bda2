// The host's settings beyond the database keys: what configure.ini and the machine tell the
// host at start-up and when its window is shown.
//
//   [DLFWQ] fwqip       proxy server of the public-IP report (trimmed, default empty)
//   [DLFWQ] sjjg        report interval in minutes (trimmed, default "9999")
//   [dbbackup] time     daily backup time "hhmmss" (trimmed, default "123000")
//   [AddressQuery] port port of the address-query listener (default 212)
//   [AddressQuery] MaxConnections  address-query connections open at once (default 256;
//                       beyond it the longest idle is closed)
//   [Upgrade] port      port of the sibling server's transport (default 211)
//   [Upgrade] servers   upgrade server list used where dm_cp has none (default built in)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "appserver/host/ip_report.h"

namespace appserver {

inline constexpr uint16_t kDefaultAddressQueryPort = 212;
inline constexpr uint16_t kDefaultSiblingPort = 211;

// MachineIdentifier: /etc/machine-id, else /var/lib/dbus/machine-id, else the host name;
// trimmed. Empty only when none of them can be read.
std::string ReadMachineIdentifier();

// Proxy address and interval text from configure.ini, with `machine_identifier`.
ReportSettings ReadReportSettings(const std::string& configure_ini,
                                  const std::string& machine_identifier);

// `dbbackup` / `time`, trimmed, default "123000".
std::string ReadBackupTime(const std::string& configure_ini);

// A port from configure.ini [section] port when it is 1..65535, else `fallback`.
uint16_t ReadPortSetting(const std::string& configure_ini, const char* section, uint16_t fallback);

// [AddressQuery] MaxConnections when it is 1..1000000, else `fallback`.
size_t ReadAddressQueryLimit(const std::string& configure_ini, size_t fallback);

// One line for each setting of configure.ini whose value the host cannot use, naming the
// file, the key, the value and the default taken instead: the ports of [Transport],
// [AddressQuery] and [Upgrade], [DLFWQ] sjjg, [dbbackup] time.
std::vector<std::string> HostSettingWarnings(const std::string& configure_ini);

// [Upgrade] servers, else the built-in default list.
std::string ReadDefaultUpgradeServers(const std::string& configure_ini);

}  // namespace appserver
