/*
 * Backs the database settings dialog: Show loads the fields from configure.ini, ListDatabases logs
 * in with the entered credentials to fill the database list, and Ok checks the fields, saves them
 * in one write and tests the saved login. Every box goes through ModalBoxes, so each call returns
 * after its box has closed. Connections go through Open, which an injected opener replaces,
 * otherwise with one-second time-outs, and logged connection strings have their password masked
 * first.
 */
#include "appserver/host/settings_form_model.h"

#include "appserver/host/backup_time_field.h"

#include "common/ini_file.h"
#include "common/secret_mask.h"
#include "common/text_util.h"

namespace appserver {

namespace {

// One second for both the connect and each command, so a wrong server fails fast.
constexpr int kTestTimeoutS = 1;

// Where "连接(&C)" reads the server's database list: the configured driver when it is one of
// the backends that are no SQL Server (the embedded one, PostgreSQL), else the SQL Server
// provider; and the server's own database, which PostgreSQL calls "postgres".
struct DatabaseListSource {
  std::string provider;
  std::string catalog;
};

// The trimmed name is kept as written, so " postgresql " gives provider "postgresql" on
// "postgres"; an empty or any other driver gives SQLOLEDB.1 on master.
DatabaseListSource DatabaseListSourceFor(const std::string& driver) {
  const std::string name = common::Trim(driver);
  if (common::EqualsIgnoreCase(name, "SQLite")) return {name, "master"};
  if (common::EqualsIgnoreCase(name, "PostgreSQL")) return {name, "postgres"};
  return {"SQLOLEDB.1", "master"};
}

}  // namespace

SettingsFormModel::SettingsFormModel(ModalBoxes& ui, SettingsEnvironment env)
    : ui_(ui), env_(std::move(env)) {}

void SettingsFormModel::Show() {
  const std::string& ini = env_.configure_ini;
  // Reset first so a list or index from an earlier showing doesn't survive.
  fields_ = {};
  fields_.server = common::ReadIniString(ini, "DATABASE", "server", "(Local)");
  const std::string database = common::Trim(common::ReadIniString(ini, "DATABASE", "database", ""));
  // An empty database setting leaves the list empty rather than holding a blank entry.
  if (!database.empty()) {
    fields_.databases = {database};
    fields_.database_index = 0;
  }
  fields_.user = common::ReadIniString(ini, "DATABASE", "username", "sa");
  fields_.password = common::ReadIniString(ini, "DATABASE", "password", "");
  fields_.proxy = common::ReadIniString(ini, "DLFWQ", "fwqip", "");
  fields_.interval = common::ReadIniString(ini, "DLFWQ", "sjjg", "9999");
  const std::string time =
      common::Trim(common::ReadIniString(ini, "dbbackup", "time", "123000")).substr(0, 4);
  // Only hours and minutes are shown: "123000" becomes "1230", then "12:30"; up to two characters
  // stay as they are.
  fields_.backup_time = time.size() > 2 ? time.substr(0, 2) + ":" + time.substr(2) : time;
  fields_.machine_identifier = env_.machine_identifier;
  time_field_needs_focus_ = false;
}

std::unique_ptr<db::Connection> SettingsFormModel::Open(const std::string& connection_string) {
  // An injected opener is used as is, without the time-outs below.
  if (env_.open) return env_.open(connection_string);
  auto con = db::Connection::Open(connection_string, kTestTimeoutS);
  con->SetCommandTimeout(kTestTimeoutS);
  return con;
}

void SettingsFormModel::Log(const std::string& line) {
  if (env_.log) env_.log(line);
}

void SettingsFormModel::ListDatabases() {
  try {
    const std::string driver = common::ReadIniString(env_.configure_ini, "DATABASE", "driver", "");
    const DatabaseListSource source = DatabaseListSourceFor(driver);
    const std::string sql_login = "Provider=" + source.provider + ";Password=" + fields_.password +
                                  ";Persist Security Info=True;User ID=" + fields_.user +
                                  ";Initial Catalog=" + source.catalog +
                                  ";Data Source=" + fields_.server;
    Log("ccccccc" + common::MaskConnectionPassword(sql_login));
    std::unique_ptr<db::Connection> con;
    // SQL login first; on failure the same string with Integrated Security=SSPI, and if that fails
    // too con stays null.
    try {
      con = Open(sql_login);
    } catch (const std::exception&) {
      const std::string integrated = sql_login + ";Integrated Security=SSPI";
      Log("dddd" + common::MaskConnectionPassword(integrated));
      try {
        con = Open(integrated);
      } catch (const std::exception&) {
        // Passed over: listing the databases below reports it.
      }
    }
    // Taken before the list is cleared so the old choice can be found again, case-insensitively,
    // in the fresh list; if it is absent the index stays -1.
    const std::string selected = fields_.DatabaseText();
    fields_.databases.clear();
    fields_.database_index = -1;
    // Throwing here lands in the outer catch and its cannot-connect box; the list is already empty
    // by then.
    if (!con) throw db::Error("not connected");
    const db::ResultSet rs = con->Query(settings_text::kDatabaseList);
    for (const auto& row : rs.rows) fields_.databases.push_back(common::Trim(row.at(0).ToText()));
    // Closed before the modal box so no connection stays open while it waits.
    con.reset();
    if (!selected.empty()) {
      for (size_t i = 0; i < fields_.databases.size(); ++i) {
        if (common::EqualsIgnoreCase(fields_.databases[i], selected)) {
          fields_.database_index = static_cast<int>(i);
          break;
        }
      }
    }
    ui_.ShowMessage(settings_text::kInfoTitle, settings_text::kConnected, BoxIcon::kInformation);
  } catch (const std::exception&) {
    ui_.ShowMessage(settings_text::kErrorTitle, settings_text::kCannotConnect, BoxIcon::kError);
  }
}

// True only when the fields pass, the write succeeds and one of the test logins opens; every false
// comes after a box.
bool SettingsFormModel::Ok() {
  time_field_needs_focus_ = false;
  const std::string database = fields_.DatabaseText();
  if (common::Trim(database).empty()) {
    ui_.ShowMessage(settings_text::kInfoTitle, settings_text::kNoDatabase, BoxIcon::kInformation);
    return false;
  }
  const std::string hhmm = ParseBackupTimeField(fields_.backup_time);
  if (hhmm.empty()) {
    ui_.ShowMessage(settings_text::kInfoTitle, settings_text::kBadTime, BoxIcon::kInformation);
    time_field_needs_focus_ = true;
    return false;
  }
  // Seconds are stored as 00, so only whole minutes can be set.
  const std::string time = hhmm + "00";
  // This runs before the write below, so the host takes the new time even if saving fails.
  if (env_.set_backup_time) env_.set_backup_time(time);

  const std::string& ini = env_.configure_ini;
  // driver and psi come from the file, not the form, and are not written back.
  const std::string driver = common::ReadIniString(ini, "DATABASE", "driver", "");
  const std::string psi = common::ReadIniString(ini, "DATABASE", "psi", "");
  try {
    // One write: a reader or another writer sees all the dialog's values or none.
    common::WriteIniValues(ini, {{"DATABASE", "server", fields_.server},
                                 {"DATABASE", "database", database},
                                 {"DATABASE", "username", fields_.user},
                                 {"DATABASE", "password", fields_.password},
                                 {"DLFWQ", "fwqip", fields_.proxy},
                                 {"DLFWQ", "sjjg", fields_.interval},
                                 {"dbbackup", "time", time}});
  } catch (const std::exception& e) {
    ui_.ShowMessage(settings_text::kProgramTitle, e.what(), BoxIcon::kError);
    return false;
  }
  try {
    return TestSaved(driver, psi);
  } catch (const std::exception&) {
    ui_.ShowMessage(settings_text::kErrorTitle, settings_text::kCannotConnect, BoxIcon::kError);
    return false;
  }
}

bool SettingsFormModel::TestSaved(const std::string& driver, const std::string& psi) {
  const std::string head = "Provider=" + driver + ";Password=" + fields_.password +
                           ";Persist Security Info=" + psi + ";User ID=" + fields_.user;
  const std::string sql_login =
      head + ";Initial Catalog=" + fields_.DatabaseText() + ";Data Source=" + fields_.server;
  try {
    // Opening is the whole test; the connection is dropped at once.
    Open(sql_login);
    return true;
  } catch (const db::Error&) {
    Log(common::MaskConnectionPassword(sql_login));
  }
  const std::string integrated =
      head + ";Data Source=" + fields_.server + ";Integrated Security=SSPI";
  const std::string shown = common::MaskConnectionPassword(integrated);
  // The masked integrated string is shown in a box and logged before the attempt.
  ShowInfoBox(ui_, shown);
  Log(shown);
  try {
    Open(integrated);
    return true;
  } catch (const db::Error&) {
    ui_.ShowMessage(settings_text::kErrorTitle, settings_text::kCannotConnect, BoxIcon::kError);
    return false;
  }
}

}  // namespace appserver
