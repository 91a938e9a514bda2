// The transport's protective limits and the backup folders, as configure.ini gives them.
//
//   [Transport] HandshakeTimeoutMs, ReadTimeoutMs, MinBytesPerSecond, IdleTimeoutMinutes,
//               FirstCallTimeoutSeconds, MaxModules, MaxModulesPerAddress,
//               MaxPendingHandshakes, MaxPendingPerAddress, MaxInflightMiB,
//               MaxRequestElements, AllowedNetworks  (names, ranges and defaults:
//               remote/transport/server_limits.h)
//   [dbbackup]  folders                extra folders client backups may write to, ";"-separated
//
// An absent or empty key keeps the ServerOptions default. A bad number keeps the default and
// yields a message naming the key, the value and the rule. A bad AllowedNetworks is refused
// outright (TransportSettingsError): serving every network instead of the few the operator
// meant would open what the setting closes.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "remote/transport/server.h"

namespace appserver {

class TransportSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Applies the [Transport] limits of `configure_ini` to `options`; returns one message per
// value it could not use.
std::vector<std::string> ReadTransportLimits(const std::string& configure_ini,
                                             remote::ServerOptions& options);

// "<program folder>db_backup/" followed by each entry of [dbbackup] folders (blanks around
// entries removed, relative ones taken from `program_folder`, each ending in "/").
std::vector<std::string> ReadBackupFolders(const std::string& configure_ini,
                                           const std::string& program_folder);

}  // namespace appserver
