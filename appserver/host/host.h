// The Ledgerwell host core: everything the host does around the modules, for both faces.
//
// Start() runs the start-up steps that follow the connection strings: report settings and
// MachineIdentifier, Timer1's interval, Ledgerwell.ini, the start time, the database check on
// the host's own connection (Windows login first, then SQL login; both failing open the
// settings dialog, and the start-up goes on without waiting for it), the closing of login
// records left open by earlier runs, and the address-query listener (a port that cannot be
// opened is shown as an error and the host runs on). BackupTime is loaded here as well as whenever
// the window is shown, so a host whose window is never opened still makes its daily backup.
//
// Tick() is called by the loop several times per second of clock time and runs the timers
// that are due (see HostSchedule): the periodic report, every second the backup at BackupTime
// and at 02:00:00 the hand-over to the maintenance program (started from the program folder
// when it is there; then the host asks its face to end the program), and the upload-service
// watchdog every 120 s.
//
// The button and menu actions run on the loop thread too; the boxes and dialogs they open never
// hold the loop up, and their answers come back as events on the loop thread (HostUi).
// BackupTime may be set from another thread (the settings dialog); everything else belongs to
// the loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appserver/host/host_connection.h"
#include "appserver/host/host_schedule.h"
#include "appserver/host/host_ui.h"
#include "appserver/host/ip_report.h"
#include "appserver/host/upgrade.h"
#include "common/clock.h"

namespace appserver {

struct HostEnvironment {
  std::string program_folder;  // with trailing "/"; the maintenance program lies here
  // Where the backups go (db_backup/), with trailing "/"; empty: the program folder.
  std::string data_folder;
  std::string configure_ini;
  bool write_install_ini = true;  // Ledgerwell.ini with the program folder
  std::string machine_identifier;
  std::string upload_service = "Ferrysend";
  // The watchdog's arguments for the upload service ("--headless" for a host without window).
  std::vector<std::string> upload_service_args;
  std::string maintenance_program = "Wardenctl";
  const common::Clock* clock = nullptr;  // null: the process clock
  UpgradeEnvironment upgrade;
  std::function<void(std::string_view)> log;  // WriteLog
  std::function<bool(const std::string&)> is_process_running;
  std::function<int(const std::string&, const std::vector<std::string>&)> start_program;
  HttpGetter http_get;
  HostConnection::Opener open_database;
  // Opens the address-query listener; returns the bound port, throws with the cause.
  std::function<uint16_t()> open_listener;
  // Ends the program (after the hand-over).
  std::function<void()> quit;
};

class Host {
 public:
  Host(HostUi& ui, HostEnvironment env);

  // The start-up steps (see above). `sql_login` and `integrated` are the process's two
  // connection strings. Returns the listener's port, 0 when it could not be opened.
  uint16_t Start(const std::string& sql_login, const std::string& integrated);

  void Tick();

  // The window's actions.
  void WindowShown();      // loads BackupTime
  void SendIpClicked();    // "发送IP"
  void UpgradeClicked();   // "升级（&U）"
  void SettingsClicked();  // "设置（&S）", tray "设置"

  std::string backup_time() const;
  void set_backup_time(std::string hhmmss);

  const std::string& start_stamp() const { return start_stamp_; }
  int64_t report_interval_ms() const { return schedule_ ? schedule_->report_interval_ms() : 0; }
  const ReportSettings& report_settings() const { return report_; }
  HostConnection& connection() { return connection_; }
  bool handed_over() const { return handed_over_; }
  // Empty when the start-up database check connected (or has not run); otherwise the last
  // error text (the host serves on without a database, as the window would after its
  // settings dialog).
  std::string database_problem() const { return database_problem_.value_or(""); }
  // The start-up's database check opened the database (with either connection string).
  bool database_opened() const { return database_problem_ && database_problem_->empty(); }

  // Runs `action`, showing an error that escapes it in the program's standard error box.
  void Guarded(const std::function<void()>& action);

 private:
  const common::Clock& clock() const;
  void Log(const std::string& line);
  void CheckDatabase(const std::string& sql_login, const std::string& integrated);
  void CloseOpenLoginRecords();
  // Timer2 for one second; true when the program is being handed over.
  bool OnSecond(const common::LocalTime& t);
  void Watchdog();
  void RunBackupNow();

  HostUi& ui_;
  HostEnvironment env_;
  HostConnection connection_;
  ReportSettings report_;
  std::unique_ptr<HostSchedule> schedule_;
  std::string start_stamp_;
  bool handed_over_ = false;
  // Set by the start-up's database check: empty when it connected, else the error text.
  std::optional<std::string> database_problem_;
  mutable std::mutex backup_time_mutex_;
  std::string backup_time_;
};

// The title of the program's standard error box (errors no handler deals with).
inline constexpr const char* kProgramTitle = "Ledgerwell";

}  // namespace appserver
