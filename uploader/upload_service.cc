/*
 * Builds the service's state once, at construction: the settings and both connection strings from
 * configure.ini, a restart request of "0" and an empty published version. Runs and the two timers
 * then work from that state. RunNow and Tick each claim working_ with a compare-exchange before a
 * run starts, and RunClaimed releases it after the run's report is saved, so at most one run works
 * at a time. Watch reads values the runs publish in shared_ and latches watch_stopped_ after its
 * first updater or restarter decision.
 */
#include "uploader/upload_service.h"

#include "common/connection_settings.h"
#include "common/process.h"
#include "uploader/run_report.h"

namespace uploader {

// A default starter and a no-op log are filled in when the caller gives none, so later calls
// through config_ need no null checks.
UploadService::UploadService(ServiceConfig config) : config_(std::move(config)) {
  if (!config_.start_program) {
    config_.start_program = [](const std::string& name, const std::vector<std::string>& args) {
      return common::StartProgram(name, args);
    };
  }
  if (!config_.log) config_.log = [](std::string_view) {};
  // Reset before the first run so that Watch does not act on a restart request until a run sets it
  // to "1".
  shared_.SetRestartRequest("0");
  const common::ConnectionSettings db = common::ReadConnectionSettings(ini_path());
  fallback_connection_string_ = common::UploadFallbackConnectionString(db);
  connection_string_ = common::UploadConnectionString(db);
  settings_ = ReadUploadSettings(ini_path());
  shared_.SetPublishedVersion("");
}

UploadService::~UploadService() {
  RequestStop();
  Join();
}

// The interval is widened before the multiply because the largest accepted interval, 525600
// minutes, gives 31536000000 ms, which is beyond a 32-bit int; 5 minutes gives 300000.
long long UploadService::UploadIntervalMs() const {
  return static_cast<long long>(settings_.interval_minutes) * 60000LL;
}

// The run gets pointers to shared_ and stop_, so a threaded run must end before the service does;
// the destructor's RequestStop and Join see to that.
RunOptions UploadService::MakeRunOptions() {
  RunOptions o;
  o.connection_string = connection_string_;
  o.fallback_connection_string = fallback_connection_string_;
  o.address_list = settings_.central_address_list;
  o.spread_central_hosts = settings_.spread_central_hosts;
  o.repair_port = settings_.repair_port;
  o.after_sales_port = settings_.after_sales_port;
  o.ini_path = ini_path();
  o.shared = &shared_;
  o.log = config_.log;
  o.stop = &stop_;
  o.connect_timeout_ms = config_.connect_timeout_ms;
  o.on_table = config_.on_table;
  o.on_station = config_.on_station;
  o.observers = config_.observers;
  return o;
}

RunSummary UploadService::RunNow() {
  bool expected = false;
  // Only one caller can turn working_ from false to true. A caller that loses gets a summary in
  // which only ended_by is filled in.
  if (!working_.compare_exchange_strong(expected, true)) {
    RunSummary busy;
    busy.ended_by = "another run is working";
    return busy;
  }
  return RunClaimed();
}

// Expects the caller to have claimed working_ already, and releases it on every path, because an
// exception from building or executing the run ends up in ended_by.
RunSummary UploadService::RunClaimed() {
  RunSummary summary;
  RunReporter reporter;
  try {
    RunOptions options = MakeRunOptions();
    // The reporter receives every observer event and, through the wrapped log, every log line; it
    // outlives the run object, which is destroyed at the end of the try block.
    options.observers.push_back(&metrics_);
    options.observers.push_back(&reporter);
    options.log = [&reporter, log = options.log](std::string_view line) {
      reporter.OnLog(line);
      log(line);
    };
    UploadRun run(std::move(options));
    summary = run.Execute();
  } catch (const std::exception& e) {
    summary.ended_by = e.what();
  }
  SaveReport(reporter.report());
  // Released only after SaveReport, so LastReport already holds this run's report by the time
  // RunWorking turns false.
  working_.store(false);
  if (config_.on_run_end) config_.on_run_end(summary);
  return summary;
}

std::string UploadService::ReportFolder() const {
  const std::string& folder = settings_.report_folder;
  // A leading "/" means absolute; anything else is appended to program_folder, so "/opt/fs/" +
  // "reports" gives "/opt/fs/reports".
  return !folder.empty() && folder[0] == '/' ? folder : config_.program_folder + folder;
}

void UploadService::SaveReport(const nlohmann::json& report) {
  if (report.is_null()) return;
  std::string path;
  const std::string folder = ReportFolder();
  try {
    path = WriteRunReport(report, folder);
    // Pruning runs only after a successful write. If the write fails, path stays empty and the
    // error is only logged, but the report still becomes the last one.
    PruneRunReports(folder, settings_.report_days, common::CurrentClock().Now());
  } catch (const std::exception& e) {
    config_.log(e.what());
  }
  std::lock_guard<std::mutex> lock(report_mu_);
  last_report_ = report;
  last_report_path_ = path;
}

nlohmann::json UploadService::LastReport() const {
  std::lock_guard<std::mutex> lock(report_mu_);
  return last_report_;
}

std::string UploadService::LastReportPath() const {
  std::lock_guard<std::mutex> lock(report_mu_);
  return last_report_path_;
}

bool UploadService::Tick() {
  if (stop_.load()) return false;
  bool expected = false;
  if (!working_.compare_exchange_strong(expected, true)) {
    config_.log("上传线程仍在运行，本次不启动新线程   ");
    return false;
  }
  config_.log("启动线程！！！！！   ");
  std::lock_guard<std::mutex> lock(thread_mu_);
  // The join must come first, since assigning to a joinable std::thread calls std::terminate.
  if (run_thread_.joinable()) run_thread_.join();  // the previous run has ended
  run_thread_ = std::thread([this] { RunClaimed(); });
  return true;
}

void UploadService::Join() {
  std::lock_guard<std::mutex> lock(thread_mu_);
  if (run_thread_.joinable()) run_thread_.join();
}

std::vector<std::string> UploadService::UpdaterArguments(const std::string& published,
                                                         const std::string& address) {
  return {"VelmoraDMS系统应用服务器",
          "Configure.ini",
          "VERSION",
          "VersionNo",
          "http://" + address + "/upgrade/FERRYSEND.rar",
          "Ledgerwell.rar",
          published,
          "Ferrysend.exe"};
}

void UploadService::StartRestarter() {
  if (config_.exit_for_restart) {
    config_.log("restart requested: ending with status " + std::to_string(kRestartExitCode) +
                " for the service manager to start the program again");
    restart_exit_.store(true);
    return;
  }
  try {
    config_.start_program("Rekindler", {config_.program_file});
  } catch (const std::exception&) {
    // Starting the restarter fails silently.
  }
}

WatchAction UploadService::Watch() {
  // The latch is set before either program is started, so a starter that throws still stops the
  // watch.
  if (watch_stopped_.load()) return WatchAction::kStopped;
  const std::string published = shared_.PublishedVersion();
  // A newer version takes precedence over a pending restart request, which later watches then
  // ignore because the watch is latched.
  if (!published.empty() && CompareVersions(published, kUploaderVersion) > 0) {
    watch_stopped_.store(true);
    try {
      config_.start_program("download", UpdaterArguments(published, shared_.AfterSalesAddress()));
    } catch (const std::exception&) {
    }
    return WatchAction::kUpdater;
  }
  if (shared_.RestartRequest() == "1") {
    watch_stopped_.store(true);
    StartRestarter();
    return WatchAction::kRestarter;
  }
  return WatchAction::kNone;
}

void UploadService::OnUnhandledError(std::string_view message) {
  // The log call is guarded so a throwing log cannot keep the restarter from starting; this path
  // does not check watch_stopped_.
  try {
    config_.log(std::string(message) + "重启");
  } catch (const std::exception&) {
  }
  StartRestarter();
}

}  // namespace uploader
