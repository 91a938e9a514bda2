// The database settings dialog's logic without any toolkit: the fields it shows, "连接(&C)"
// (list the databases of the server typed in), "确定(&O)" (check, save to configure.ini, test)
// and Cancel (nothing to do: the dialog closes and nothing is written).
//
// Contract:
//  - Show() fills the fields from configure.ini: server (default "(Local)"), the stored
//    database as the list's only entry, selected (empty list when blank), user (default "sa"),
//    password, proxy address and interval (default "9999", both untrimmed), the backup time
//    as "hh:mm" from the first four digits of `dbbackup` / `time` (default "123000"), and
//    MachineIdentifier.
//  - ListDatabases() ("连接(&C)") logs "ccccccc" + the SQL-login test string, tries it, then
//    logs "dddd" + the Windows-login string and tries that; lists the server's databases
//    (trimmed, sorted by name), keeps the selected name selected when the server has it (case
//    ignored), and answers with the "可以正确连接" or "不能正确连接" box. With configure.ini's
//    driver "SQLite" (embedded) or "PostgreSQL" the test strings use that driver instead of
//    "SQLOLEDB.1", so the configured server's databases are listed; on PostgreSQL they are
//    read from its database "postgres" (SQL Server's and the embedded one's is "master").
//  - Ok() ("确定(&O)", also Enter in the time field) refuses an empty database name and a time
//    that is not H:MM or HH:MM (hours 0-23, minutes 0-59; blank means 12:30), hands the time
//    as "hhmm00" to the running host, writes server, database, user, password, proxy,
//    interval and time in that order, then tests the SQL-login string and, when it fails, the
//    Windows-login string (shown in an information box and logged). True when a test
//    connected (the dialog closes); false keeps the dialog open. A failed write shows the
//    error and keeps the dialog open, the keys written before it keeping their values.
//  - Connection strings reach the log and the boxes with their password masked.
//  - Its boxes are the dialog's own (ModalBoxes): the model runs on the window's thread and
//    goes on when a box has closed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "appserver/host/backup_time_field.h"
#include "appserver/host/host_ui.h"
#include "database/connection.h"

namespace appserver {

namespace settings_text {
inline constexpr const char* kCaption = "数据库服务器设置";
inline constexpr const char* kInfoTitle = "系统信息";
inline constexpr const char* kErrorTitle = "出错信息";
inline constexpr const char* kConnected = "可以正确连接到数据库，请选择数据库名。";
inline constexpr const char* kCannotConnect =
    "不能正确连接到数据库，请检查用户名、口令、网络配置等。";
inline constexpr const char* kNoDatabase = "数据库名不能为空，请正确连接后再选择数据库名。";
inline constexpr const char* kBadTime = "时间输入有误，请重新输入。   ";
inline constexpr const char* kRestartHint1 = "提示：改变数据库服务器信息，";
inline constexpr const char* kRestartHint2 = "要重启应用程序才能产生效果。";
inline constexpr const char* kDatabaseList = "select name from sysdatabases order by name";
// The title of the box that shows an unexpected error (a failed write of configure.ini).
inline constexpr const char* kProgramTitle = "Ledgerwell";
}  // namespace settings_text

struct SettingsFields {
  std::string server;                  // server_edt
  std::string user;                    // user_edt
  std::string password;                // password_edt
  std::vector<std::string> databases;  // db_cmb's list
  int database_index = -1;             // its selection; -1 none
  std::string proxy;                   // dlfwq_edt
  std::string machine_identifier;      // tzm_edt, read-only
  std::string interval;                // gxsj_edt, minutes
  std::string backup_time;             // medtBackupTime, "hh:mm"

  std::string DatabaseText() const {
    return database_index >= 0 && database_index < static_cast<int>(databases.size())
               ? databases[static_cast<size_t>(database_index)]
               : std::string();
  }
};

struct SettingsEnvironment {
  std::string configure_ini;
  std::string machine_identifier;
  // Hands the new backup time ("hhmmss") to the running host.
  std::function<void(const std::string&)> set_backup_time;
  std::function<void(std::string_view)> log;
  // Opens a test connection with a 1-second connect and command time-out (default
  // db::Connection::Open); throws db::Error.
  std::function<std::unique_ptr<db::Connection>(const std::string&)> open;
};

class SettingsFormModel {
 public:
  SettingsFormModel(ModalBoxes& ui, SettingsEnvironment env);

  void Show();
  void ListDatabases();
  bool Ok();

  SettingsFields& fields() { return fields_; }
  const SettingsFields& fields() const { return fields_; }
  // True after Ok() refused the time: the dialog puts the focus on the time field and selects
  // its text.
  bool time_field_needs_focus() const { return time_field_needs_focus_; }

 private:
  std::unique_ptr<db::Connection> Open(const std::string& connection_string);
  void Log(const std::string& line);
  bool TestSaved(const std::string& driver, const std::string& psi);

  ModalBoxes& ui_;
  SettingsEnvironment env_;
  SettingsFields fields_;
  bool time_field_needs_focus_ = false;
};

}  // namespace appserver
