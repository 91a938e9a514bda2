// UploadService: the program shell's core, shared by the window, --headless and --once.
//
// It holds the process-wide values, composes the connection strings and reads the settings
// at start, and offers the two timer actions:
//
//  - Tick() (upload timer): logs "启动线程！！！！！   " and starts one upload run on a thread
//    of its own. While a run is still working, a tick starts nothing and logs that it
//    skipped: two runs on one station would interleave their delete and insert batches.
//  - Watch() (watch timer, every second): starts the updater when the after-sales server
//    publishes a newer version (versions compared group by group as numbers), else the
//    restarter when a run asked for a restart; after either it stays stopped. Under a service
//    manager (exit_for_restart) a restart ends the program with kRestartExitCode instead,
//    and the manager starts it again.
//
// RequestStop() makes the working run end after its statement batch in flight; Join()
// waits for it. Outside programs are started through a replaceable starter (tests record
// the command lines).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "uploader/run_metrics.h"
#include "uploader/shared_values.h"
#include "uploader/upload_run.h"
#include "uploader/upload_settings.h"

namespace uploader {

// Starts an outside program by name with arguments; returns the pid or -1.
using ProgramStarter =
    std::function<int(const std::string& name, const std::vector<std::string>& args)>;

struct ServiceConfig {
  std::string program_folder;                 // with trailing "/": configure.ini lives there
  std::string program_file;                   // file name of the running executable ("Ferrysend")
  std::function<void(std::string_view)> log;  // the service's WriteLog (and any echo)
  ProgramStarter start_program;               // default: common::StartProgram
  // Under a service manager: a restart is left to it. Instead of starting the restarter the
  // service asks its program to end with kRestartExitCode (see RestartExitRequested()).
  bool exit_for_restart = false;
  int connect_timeout_ms = 5000;
  // Progress of runs (optional).
  std::function<void(const StationReport&, const TableReport&)> on_table;
  std::function<void(const StationReport&)> on_station;
  std::function<void(const RunSummary&)> on_run_end;
  // Told everything each run does (the window's progress); not owned.
  std::vector<RunObserver*> observers;
};

enum class WatchAction { kNone, kUpdater, kRestarter, kStopped };

// The exit status with which Ferrysend asks its service manager for a restart.
inline constexpr int kRestartExitCode = 75;

class UploadService {
 public:
  explicit UploadService(ServiceConfig config);
  ~UploadService();
  UploadService(const UploadService&) = delete;
  UploadService& operator=(const UploadService&) = delete;

  const UploadSettings& settings() const { return settings_; }
  SharedValues& shared() { return shared_; }
  std::string ini_path() const { return config_.program_folder + "configure.ini"; }
  // Timer1's interval: sjsjjg minutes in milliseconds.
  long long UploadIntervalMs() const;
  const std::string& connection_string() const { return connection_string_; }

  // Runs one upload run on the calling thread.
  RunSummary RunNow();
  // The upload timer's tick; true when a run was started.
  bool Tick();
  bool RunWorking() const { return working_.load(); }
  WatchAction Watch();
  // The unhandled-error handler: logs `message` + "重启" and starts the restarter.
  void OnUnhandledError(std::string_view message);

  // True once a restart was asked for while exit_for_restart is set: the program ends with
  // kRestartExitCode.
  bool RestartExitRequested() const { return restart_exit_.load(); }

  void RequestStop() { stop_.store(true); }
  bool stop_requested() const { return stop_.load(); }
  // Waits for the run thread, if any.
  void Join();

  // The report of the last run that ended (null before the first) and the file it was
  // written to (empty when it could not be written; the log says why). Each run writes its
  // report into settings().report_folder (beside the program unless absolute) and removes
  // reports older than settings().report_days days.
  nlohmann::json LastReport() const;
  std::string LastReportPath() const;
  std::string ReportFolder() const;

  // The updater's arguments for `published` and `address`.
  static std::vector<std::string> UpdaterArguments(const std::string& published,
                                                   const std::string& address);

 private:
  RunOptions MakeRunOptions();
  RunSummary RunClaimed();
  void SaveReport(const nlohmann::json& report);
  void StartRestarter();

  ServiceConfig config_;
  UploadSettings settings_;
  SharedValues shared_;
  std::string connection_string_;
  std::string fallback_connection_string_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> working_{false};
  std::atomic<bool> watch_stopped_{false};
  std::atomic<bool> restart_exit_{false};
  std::mutex thread_mu_;
  std::thread run_thread_;
  RunMetrics metrics_;
  mutable std::mutex report_mu_;
  nlohmann::json last_report_;
  std::string last_report_path_;
};

}  // namespace uploader
