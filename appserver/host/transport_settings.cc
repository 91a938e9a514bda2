/*
 * Reads two groups of settings from configure.ini: the transport server's limits and the folders
 * that backups may go to. ReadTransportLimits walks the table from remote::ServerLimits and
 * applies each non-blank [Transport] value through remote::SetServerLimit. A rejected value
 * becomes a message, or an exception when its limit has no getter. ReadBackupFolders splits the
 * ";" list, takes relative entries from the program folder and makes each one end in "/".
 */
#include "appserver/host/transport_settings.h"

#include <filesystem>

#include "common/ini_file.h"
#include "common/text_util.h"
#include "remote/transport/server_limits.h"

namespace appserver {

std::vector<std::string> ReadTransportLimits(const std::string& configure_ini,
                                             remote::ServerOptions& options) {
  std::vector<std::string> problems;
  for (const remote::ServerLimit& limit : remote::ServerLimits()) {
    // A limit with no setting name has no key in configure.ini and is skipped.
    if (limit.setting.empty()) continue;
    const std::string text =
        common::Trim(common::ReadIniString(configure_ini, "Transport", limit.setting, ""));
    // A blank value leaves the option as it is; the test's "MaxModules=" relies on this.
    if (text.empty()) continue;
    try {
      remote::SetServerLimit(limit, text, options);
    } catch (const std::invalid_argument& e) {
      const std::string where = "configure.ini [Transport] " + std::string(limit.setting);
      // A limit without a getter cannot name the value it keeps, so its bad value throws instead
      // of adding a message. Limits applied earlier in the loop stay applied to `options`.
      if (!limit.get) {
        throw TransportSettingsError(where + ": " + e.what() +
                                     "; not serving until the list is corrected");
      }
      // The message ends with the value still held in `options`, so "MaxModules=abc" reports
      // "using 4096".
      problems.push_back(where + ": " + e.what() + "; using " +
                         remote::ServerLimitText(limit, options));
    }
  }
  return problems;
}

std::vector<std::string> ReadBackupFolders(const std::string& configure_ini,
                                           const std::string& program_folder) {
  // The program's own folder always comes first; `program_folder` is joined by plain
  // concatenation, so it must already end in a separator.
  std::vector<std::string> folders{program_folder + "db_backup/"};
  const std::string list = common::ReadIniString(configure_ini, "dbbackup", "folders", "");
  size_t start = 0;
  // `<=` lets the text after the last ";" be read. For "a;b", the loop takes "a" (0..1), then "b"
  // (2..3), and stops at start 4. An empty list yields one empty entry, which is skipped.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = common::Trim(std::string_view(list).substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    std::filesystem::path path(entry);
    // Under "/opt/lw/", the entry "copies/../x/" becomes "/opt/lw/x/" after lexically_normal.
    // Duplicate entries are kept.
    if (path.is_relative()) path = std::filesystem::path(program_folder) / path;
    std::string folder = path.lexically_normal().string();
    if (folder.back() != '/') folder += '/';
    folders.push_back(folder);
  }
  return folders;
}

}  // namespace appserver
