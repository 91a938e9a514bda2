/*
 * Reads the DATABASE section of configure.ini into ConnectionSettings and joins its fields into
 * connection strings in two key orders: the SQL-login order, and the upload order, whose text ends
 * with ";". The application server's pair is stored in a file-level global and handed back by
 * reference. The install path is written to Ledgerwell.ini in the configuration home.
 */
#include "common/connection_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/ini_file.h"
#include "common/program_folder.h"

namespace common {

namespace {
ProcessConnectionStrings g_strings;
}  // namespace

std::string ConfigureIniPath() {
  return DataFolder() + "configure.ini";
}

std::string ConfigureIniProblem(const std::string& ini_path) {
  // The file is opened only to learn whether it can be read, then closed unread; errno from open
  // supplies the reason text.
  const int fd = ::open(ini_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot read " + ini_path + ": " + std::strerror(errno);
  ::close(fd);
  return {};
}

ConnectionSettings ReadConnectionSettings(const std::string& ini_path) {
  ConnectionSettings s;
  s.driver = ReadIniString(ini_path, "DATABASE", "driver", "");
  s.server = ReadIniString(ini_path, "DATABASE", "server", "");
  s.database = ReadIniString(ini_path, "DATABASE", "database", "");
  s.username = ReadIniString(ini_path, "DATABASE", "username", "");
  s.password = ReadIniString(ini_path, "DATABASE", "password", "");
  s.psi = ReadIniString(ini_path, "DATABASE", "psi", "");
  return s;
}

// Values are joined verbatim. Empty settings still give every key and separator, as in
// "Provider=;Password=;...".
std::string SqlLoginConnectionString(const ConnectionSettings& s) {
  return "Provider=" + s.driver + ";Password=" + s.password + ";Persist Security Info=" + s.psi +
         ";User ID=" + s.username + ";Initial Catalog=" + s.database + ";Data Source=" + s.server;
}

std::string IntegratedConnectionString(const ConnectionSettings& s) {
  return SqlLoginConnectionString(s) + ";Integrated Security=SSPI";
}

std::string UploadFallbackConnectionString(const ConnectionSettings& s) {
  return "Provider=" + s.driver + ";Data Source=" + s.server + ";Initial Catalog=" + s.database +
         ";User ID=" + s.username + ";Password=" + s.password + ";Persist Security Info=" + s.psi +
         ";";
}

std::string UploadConnectionString(const ConnectionSettings& s) {
  // No separator is added, because the fallback text already ends with ";".
  return UploadFallbackConnectionString(s) + "Integrated Security=SSPI";
}

void SetProcessConnectionStrings(ProcessConnectionStrings strings) {
  g_strings = std::move(strings);
}

// Until SetProcessConnectionStrings has run, both strings are empty.
const ProcessConnectionStrings& GetProcessConnectionStrings() {
  return g_strings;
}

void WriteInstallPathIni(const std::string& program_folder) {
  WriteIniString(ConfigHomeFolder() + "Ledgerwell.ini", "set", "path", program_folder);
}

}  // namespace common
