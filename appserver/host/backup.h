// The daily database backup into "db_backup/" below the program folder.
//
//   1. `dbbackup` / `need` of configure.ini: 0 switches the backup off (nothing else happens);
//      any other integer, a text that is not a number or no key at all leave it on.
//   2. The backup folder is created when missing (a failure shows in the statement's error).
//   3. Regular files named "*.bak" in the folder are counted (anything else — other
//      extensions, folders, links, sockets — is neither counted nor deleted); when there are
//      more than five, the one with the oldest last-write time (two-second resolution, the
//      first found winning a tie) is deleted. At most one file per backup; a failed delete is
//      ignored.
//   4. "backup database <name> to disk='<folder><yyyyMMddhhmmss>.bak'" runs on the host's
//      connection with its 10-second command time-out. <name> is the database configure.ini
//      names (section DATABASE, key database), bracketed; quotes in the path are doubled.
//   5. A failure is logged as "数据库备份出错：" + the error text; success is not logged.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "appserver/host/host_connection.h"
#include "common/clock.h"

namespace appserver {

struct BackupEnvironment {
  std::string program_folder;  // with trailing "/"
  std::string configure_ini;
  const common::Clock* clock = nullptr;  // null: the process clock
  std::function<void(std::string_view)> log;
};

// Reads `dbbackup` / `need`: false only for an integer equal to 0.
bool BackupNeeded(const std::string& configure_ini);

// Deletes the oldest of more than `keep` "*.bak" regular files in `folder`; returns the path
// deleted, or empty.
std::string PruneBackups(const std::string& folder, size_t keep = 5);

// "backup database [<name>] to disk='<path>'".
std::string BackupStatement(const std::string& database, const std::string& path);

// Runs one backup (steps 1 to 5 above).
void RunBackup(HostConnection& connection, const BackupEnvironment& env);

}  // namespace appserver
