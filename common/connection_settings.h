// The six DATABASE keys of configure.ini and the connection strings composed from them.
#pragma once

#include <string>

namespace common {

struct ConnectionSettings {
  std::string driver;    // OLE DB provider name, after "Provider="
  std::string server;    // after "Data Source="
  std::string database;  // after "Initial Catalog="
  std::string username;  // after "User ID="
  std::string password;  // after "Password="
  std::string psi;       // after "Persist Security Info="
};

// "configure.ini" in the program's data folder (DataFolder(): the program folder unless the
// installed service names another).
std::string ConfigureIniPath();

// Empty when `ini_path` can be read; otherwise the reason, naming the file and the system's
// error text ("cannot read <path>: No such file or directory"). Every key of a file that
// cannot be read takes its default, so the programs report this at start.
std::string ConfigureIniProblem(const std::string& ini_path);

// Reads section DATABASE of `ini_path`; every absent key is empty. Values are taken verbatim.
ConnectionSettings ReadConnectionSettings(const std::string& ini_path);

// "Provider=..;Password=..;Persist Security Info=..;User ID=..;Initial Catalog=..;Data Source=.."
std::string SqlLoginConnectionString(const ConnectionSettings& s);
// SqlLoginConnectionString + ";Integrated Security=SSPI"
std::string IntegratedConnectionString(const ConnectionSettings& s);

// The upload service's pair: "Provider=..;Data Source=..;Initial Catalog=..;User ID=..;
// Password=..;Persist Security Info=..;" (ending with ";") and that text followed by
// "Integrated Security=SSPI".
std::string UploadFallbackConnectionString(const ConnectionSettings& s);
std::string UploadConnectionString(const ConnectionSettings& s);

// The application server's process-wide pair, composed once at start-up and read-only
// afterwards (set before any remote data module exists).
struct ProcessConnectionStrings {
  std::string sql_login;
  std::string integrated;
};
void SetProcessConnectionStrings(ProcessConnectionStrings strings);
const ProcessConnectionStrings& GetProcessConnectionStrings();

// Writes Ledgerwell.ini (section "set", key "path" = program folder) into the folder that
// stands for the Windows directory. Throws IniError on failure.
void WriteInstallPathIni(const std::string& program_folder);

}  // namespace common
