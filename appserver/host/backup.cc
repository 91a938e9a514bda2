/*
 * Implements the backup steps in order: the ini switch, pruning of old .bak files, the backup
 * statement with the name and path escaped, and its run on the host connection, with any exception
 * sent to the log callback.
 */
#include "appserver/host/backup.h"

#include <filesystem>
#include <optional>

#include "common/connection_settings.h"
#include "common/ini_file.h"
#include "common/text_util.h"

namespace appserver {

namespace fs = std::filesystem;

bool BackupNeeded(const std::string& configure_ini) {
  return common::ReadIniSwitch(configure_ini, "dbbackup", "need", true);
}

namespace {

// "*.bak" as the backup folder's file system matches it: without regard to case.
bool IsBakName(const std::string& name) {
  // Names shorter than four characters cannot end in .bak; the comparison ignores case, so X.BAK
  // counts.
  return name.size() >= 4 &&
         common::EqualsIgnoreCase(std::string_view(name).substr(name.size() - 4), ".bak");
}

}  // namespace

std::string PruneBackups(const std::string& folder, size_t keep) {
  std::error_code ec;
  size_t count = 0;
  std::optional<fs::path> oldest;
  fs::file_time_type oldest_time;
  // Last-write times compared at two-second resolution, as the backup folder's rule says.
  auto two_seconds = [](fs::file_time_type t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count() / 2;
  };
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const fs::path& p = entry.path();
    // A link is skipped even when it points to a regular file, because is_regular_file follows the
    // link.
    if (!IsBakName(p.filename().string()) || !entry.is_regular_file(ec) || entry.is_symlink(ec)) {
      continue;
    }
    ++count;
    const fs::file_time_type t = entry.last_write_time(ec);
    // A file whose time cannot be read still counts toward keep but is never picked for deletion.
    if (ec) continue;
    // Strict less-than keeps the first file found on a tie: 100 s and 101 s both give 50, so the
    // earlier-listed file stays oldest.
    if (!oldest || two_seconds(t) < two_seconds(oldest_time)) {
      oldest = p;
      oldest_time = t;
    }
  }
  if (count <= keep || !oldest) return {};
  if (!fs::is_regular_file(*oldest, ec)) return {};
  fs::remove(*oldest, ec);
  return ec ? std::string() : oldest->string();
}

std::string BackupStatement(const std::string& database, const std::string& path) {
  std::string name;
  for (char c : database) {
    name += c;
    // Doubling ']' keeps the name inside its brackets: a]b becomes [a]]b].
    if (c == ']') name += ']';
  }
  std::string quoted;
  for (char c : path) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return "backup database [" + name + "] to disk='" + quoted + "'";
}

void RunBackup(HostConnection& connection, const BackupEnvironment& env) {
  if (!BackupNeeded(env.configure_ini)) return;
  const std::string folder = env.program_folder + "db_backup/";
  std::error_code ec;
  // Errors are ignored here; a missing folder makes the statement fail, and that failure is
  // logged.
  fs::create_directories(folder, ec);
  // Pruning runs before the new file is written, so six existing backups become five and then six
  // again.
  PruneBackups(folder);
  const common::Clock& clock = env.clock ? *env.clock : common::CurrentClock();
  const std::string database = common::ReadConnectionSettings(env.configure_ini).database;
  const std::string sql =
      BackupStatement(database, folder + common::FormatStamp14(clock.Now()) + ".bak");
  try {
    connection.Execute(sql);
  } catch (const std::exception& e) {
    if (env.log) env.log(std::string("数据库备份出错：") + e.what());
  }
}

}  // namespace appserver
