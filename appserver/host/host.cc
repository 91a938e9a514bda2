/*
 * Host runs the program's start-up and its periodic work. Start reads the report and backup
 * settings, tries two connection strings, closes open login records and opens the listener; Tick
 * then advances the schedule and dispatches the report, per-second checks and the watchdog. Hooks
 * the environment leaves empty are given process and HTTP defaults in the constructor. The backup
 * time is kept behind a mutex, set at start and on each window show and read on each second.
 */
#include "appserver/host/host.h"

#include <filesystem>

#include "appserver/host/backup.h"
#include "appserver/host/host_settings.h"
#include "common/connection_settings.h"
#include "common/process.h"
#include "common/secret_mask.h"

namespace appserver {

Host::Host(HostUi& ui, HostEnvironment env)
    : ui_(ui), env_(std::move(env)), connection_(env_.open_database) {
  // Filling defaults here lets later calls invoke the hooks without null checks; the upgrade hook
  // copies the start_program chosen just above, so this order matters.
  if (!env_.is_process_running) env_.is_process_running = common::IsProcessRunning;
  if (!env_.start_program) {
    env_.start_program = [](const std::string& name, const std::vector<std::string>& args) {
      return common::StartProgram(name, args);
    };
  }
  if (!env_.http_get) {
    env_.http_get = [](const std::string& url, const std::string& accept) {
      return HttpGet(url, accept);
    };
  }
  if (!env_.upgrade.start_program) env_.upgrade.start_program = env_.start_program;
}

const common::Clock& Host::clock() const {
  return env_.clock ? *env_.clock : common::CurrentClock();
}

void Host::Log(const std::string& line) {
  if (env_.log) env_.log(line);
}

void Host::Guarded(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    ui_.ShowMessage(kProgramTitle, e.what(), BoxIcon::kError);
  }
}

uint16_t Host::Start(const std::string& sql_login, const std::string& integrated) {
  // Proxy settings, MachineIdentifier and Timer1's interval.
  report_ = ReadReportSettings(env_.configure_ini, env_.machine_identifier);
  const common::LocalTime now = clock().Now();
  // Tick returns early until this schedule exists, so Start must run first.
  schedule_ = std::make_unique<HostSchedule>(now, ReportIntervalMs(report_.interval_text));
  set_backup_time(ReadBackupTime(env_.configure_ini));
  if (env_.write_install_ini) {
    try {
      common::WriteInstallPathIni(env_.program_folder);
    } catch (const std::exception& e) {
      Log(e.what());
    }
  }
  start_stamp_ = common::FormatStamp14(now);
  // Order matters: the login records are closed on the connection CheckDatabase left open, and
  // only then is it released.
  CheckDatabase(sql_login, integrated);
  CloseOpenLoginRecords();
  connection_.Disconnect();
  if (!env_.open_listener) return 0;
  try {
    return env_.open_listener();
  } catch (const std::exception& e) {
    ui_.ShowMessage(kProgramTitle, e.what(), BoxIcon::kError);
    return 0;
  }
}

void Host::CheckDatabase(const std::string& sql_login, const std::string& integrated) {
  connection_.SetConnectionString(integrated);
  try {
    connection_.Connect();
    Log("数据库连接成功。");
    database_problem_ = "";
    return;
  } catch (const std::exception& e) {
    Log(std::string("数据库连接错误：") + e.what());
    Log(common::MaskConnectionPassword(integrated));
  }
  // The integrated string is tried first; only when it fails is the SQL login used, and only when
  // both fail are database_problem_ set and the settings dialog opened.
  connection_.SetConnectionString(sql_login);
  try {
    connection_.Connect();
    database_problem_ = "";
  } catch (const std::exception& e) {
    // An empty error message still yields a non-empty problem text, so an empty database_problem_
    // means success.
    database_problem_ = *e.what() != '\0' ? e.what() : "cannot connect";
    Log(std::string("数据库连接错误：") + e.what());
    Log(common::MaskConnectionPassword(sql_login));
    // The start-up goes on while the dialog is open: the listener and the timers must not
    // wait for someone at the screen.
    ui_.RunSettingsDialog({});
  }
}

void Host::CloseOpenLoginRecords() {
  // Each record with an empty exit time gets this start's stamp.
  const std::string sql = "update T_CZRZ set tcsj='" + start_stamp_ + "' where tcsj='' ";
  try {
    connection_.Execute(sql);
  } catch (const std::exception& e) {
    Log(e.what());
    Log(sql);
  }
}

void Host::Tick() {
  // After the hand-over no timer work runs again.
  if (!schedule_ || handed_over_) return;
  const DueTimers due = schedule_->Advance(clock().Now());
  if (due.report) SendPeriodicReport(report_, env_.http_get);
  for (const common::LocalTime& t : due.seconds) {
    // True means the program handed over, so the remaining seconds and the watchdog are skipped.
    if (OnSecond(t)) return;
  }
  if (due.watchdog) Watchdog();
}

bool Host::OnSecond(const common::LocalTime& t) {
  const std::string hhmmss = common::FormatTime6(t);
  // Each second the schedule reports is checked, so the backup time is met even when a tick covers
  // several seconds.
  if (hhmmss == backup_time()) RunBackupNow();
  if (hhmmss != "020000") return false;
  const std::string maintenance = env_.program_folder + env_.maintenance_program;
  std::error_code ec;
  // Without the maintenance program file the host keeps running past 02:00:00.
  if (!std::filesystem::exists(maintenance, ec)) return false;
  env_.start_program(maintenance, {});
  handed_over_ = true;
  if (env_.quit) env_.quit();
  return true;
}

void Host::Watchdog() {
  if (!env_.is_process_running(env_.upload_service)) {
    env_.start_program(env_.upload_service, env_.upload_service_args);
  }
}

void Host::RunBackupNow() {
  BackupEnvironment b;
  // Backups go below data_folder when it is set, otherwise below the program folder.
  b.program_folder = env_.data_folder.empty() ? env_.program_folder : env_.data_folder;
  b.configure_ini = env_.configure_ini;
  b.clock = env_.clock;
  b.log = env_.log;
  RunBackup(connection_, b);
}

void Host::WindowShown() {
  // Rereading here makes a backup time changed in configure.ini take effect the next time the
  // window is shown.
  set_backup_time(ReadBackupTime(env_.configure_ini));
}

void Host::SendIpClicked() {
  // Guarded turns an exception into an error box instead of letting it leave the click handler.
  Guarded([&] { SendReportFromButton(report_, env_.http_get, ui_); });
}

void Host::UpgradeClicked() {
  Guarded([&] {
    // RunUpgrade gets a runner that wraps each step it passes in Guarded as well.
    RunUpgrade(connection_, ui_, env_.upgrade,
               [this](const std::function<void()>& step) { Guarded(step); });
  });
}

void Host::SettingsClicked() {
  ui_.RunSettingsDialog({});
}

std::string Host::backup_time() const {
  std::lock_guard lock(backup_time_mutex_);
  return backup_time_;
}

void Host::set_backup_time(std::string hhmmss) {
  std::lock_guard lock(backup_time_mutex_);
  backup_time_ = std::move(hhmmss);
}

}  // namespace appserver
