/*
 * Implements the once and headless modes on top of UploadService. Both first report configuration
 * problems and build their ServiceConfig through BaseConfig. Once mode adds per-table and
 * per-station print callbacks, runs one upload and maps the summary to an exit code. Headless mode
 * blocks SIGTERM and SIGINT so that a dedicated thread receives them with sigwait, starts the
 * optional metrics endpoint, and then loops on a condition variable that wakes at least once a
 * second, calling Tick when an upload is due and Watch on every pass. On stopping, it marks the
 * endpoint not ready, stops and joins the service, then joins the signal thread.
 */
#include "uploader/headless.h"

#include <signal.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "common/connection_settings.h"
#include "common/daily_log.h"
#include "common/ini_file.h"
#include "common/process.h"
#include "common/program_folder.h"
#include "common/service_manager.h"
#include "common/setting_checks.h"
#include "uploader/run_report.h"
#include "uploader/upload_service.h"
#include "uploader/upload_settings.h"

namespace uploader {

namespace {

// Serialises writes to stdout and stderr from the run's thread and the main thread, so their lines
// do not interleave.
std::mutex g_out_mu;

void Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_out_mu);
  std::cout << line << std::endl;
}

// The service's WriteLog, echoed to standard output.
void LogAndEcho(std::string_view message) {
  try {
    common::WriteFerrysendLog(message);
  } catch (const common::LogError& e) {
    std::lock_guard<std::mutex> lock(g_out_mu);
    std::cerr << "Ferrysend: cannot write the log: " << e.what() << std::endl;
  }
  // The message is echoed even when the log write failed, so it still reaches standard output.
  Print(std::string(message));
}

std::string ProgramFile() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When /proc/self/exe cannot be read, the fixed name is used instead.
  return ec ? std::string("Ferrysend") : exe.filename().string();
}

ServiceConfig BaseConfig(std::function<void(std::string_view)> log) {
  ServiceConfig c;
  c.program_folder = common::DataFolder();  // where configure.ini lives
  c.program_file = ProgramFile();
  c.log = std::move(log);
  // A program that cannot be started leaves no line in the daily log; the reason goes to
  // standard error.
  c.start_program = [](const std::string& name, const std::vector<std::string>& args) {
    std::string error;
    const int pid = common::StartProgram(name, args, &error);
    // A negative pid means the start failed; it is still returned unchanged, so the caller also
    // sees the failure.
    if (pid < 0) {
      std::lock_guard<std::mutex> lock(g_out_mu);
      std::cerr << "Ferrysend: " << error << std::endl;
    }
    return pid;
  };
  return c;
}

// Reasons that degrade the service, on standard error (the journal) and in the day's log:
// a configure.ini that cannot be read, settings whose values cannot be used. Also takes the
// log retention from configure.ini.
void ReportStartProblems() {
  const std::string ini = common::ConfigureIniPath();
  std::vector<std::string> problems;
  if (std::string problem = common::ConfigureIniProblem(ini); !problem.empty()) {
    // The text is extended so the message states what follows from the unreadable file.
    problems.push_back(problem + "; every setting takes its default and there is no database");
  }
  for (auto& warning : UploadSettingWarnings(ini)) problems.push_back(std::move(warning));
  common::SetLogRetentionDays(common::ReadLogRetentionSetting(ini, problems));
  for (const std::string& problem : problems) {
    std::cerr << "Ferrysend: " << problem << std::endl;
    try {
      common::WriteFerrysendLog(problem);
    } catch (const common::LogError& e) {
      std::cerr << "Ferrysend: cannot write the log: " << e.what() << std::endl;
    }
  }
}

std::string StationName(const StationReport& s) {
  // For example, fwzh "370101" with an empty fc gives "370101/-".
  return s.fwzh + "/" + (s.fc.empty() ? "-" : s.fc);
}

}  // namespace

int RunOnceMode() {
  ReportStartProblems();
  ServiceConfig c = BaseConfig([](std::string_view m) {
    try {
      common::WriteFerrysendLog(m);
    } catch (const common::LogError& e) {
      std::cerr << "Ferrysend: cannot write the log: " << e.what() << std::endl;
    }
  });
  c.on_table = [](const StationReport& s, const TableReport& t) {
    Print(StationName(s) + " " + t.table + " (" + t.display + "): " + std::to_string(t.rows) +
          " rows, " + std::to_string(t.statements) + " statements in " + std::to_string(t.batches) +
          " batches" + (t.ok ? "" : " FAILED"));
  };
  c.on_station = [](const StationReport& s) {
    std::string line = "station " + StationName(s) + " as " + s.upload_number + ": ";
    if (s.completed) {
      line += "completed";
    } else {
      line += "not completed (" + s.note + ")";
      if (s.history_written) line += ", history written";
    }
    Print(line);
  };
  UploadService service(std::move(c));
  RunSummary summary = service.RunNow();
  int done = 0;
  // completed is a bool, so each station adds 0 or 1.
  for (const auto& s : summary.stations) done += s.completed;
  std::string last = "run: " + std::to_string(done) + " of " +
                     std::to_string(summary.stations.size()) + " stations completed";
  // For example, with 3 of 4 stations completed and an early end, this gives "run: 3 of 4 stations
  // completed; the run ended early: " followed by the reason.
  if (!summary.ran_to_end) last += "; the run ended early: " + summary.ended_by;
  Print(last);
  const nlohmann::json report = service.LastReport();
  if (!report.is_null()) {
    Print(
        FormatRunReportTable(report) + "report: " +
        (service.LastReportPath().empty() ? std::string("not written") : service.LastReportPath()));
  }
  return summary.AllCompleted() ? 0 : 1;
}

int RunHeadlessMode(const metrics::EndpointOptions& metrics_given) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // The signals are blocked before any thread is started, so every later thread inherits the mask
  // and the signals stay pending until sigwait takes them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A write to a closed pipe or socket then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  common::KeepRunningOnHangup();
  ReportStartProblems();

  ServiceConfig config = BaseConfig(LogAndEcho);
  config.exit_for_restart = common::UnderServiceManager();
  UploadService service(std::move(config));
  // /metrics and /healthz: ready once the service has read its settings and its timers run.
  metrics::EndpointOptions metrics_options = metrics_given;
  // Command-line values are kept in metrics_options and the configure.ini values are passed
  // alongside; a non-empty result is only logged and does not stop startup.
  const std::string problem = metrics::ApplyEndpointSettings(
      common::ReadIniString(service.ini_path(), "Metrics", "port", ""),
      common::ReadIniString(service.ini_path(), "Metrics", "address", ""), metrics_options);
  if (!problem.empty()) LogAndEcho(problem);
  metrics::Endpoint endpoint;
  // If the endpoint cannot start, the error is reported and the service keeps running without it.
  try {
    endpoint.Start(metrics_options);
    if (endpoint.port() != 0)
      Print("Ferrysend: metrics on " + metrics_options.address + ":" +
            std::to_string(endpoint.port()));
  } catch (const std::exception& e) {
    std::cerr << "Ferrysend: " << e.what() << std::endl;
    LogAndEcho(e.what());
  }
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  // Waits for one of the blocked signals, then sets stopping under mu and wakes the loop.
  std::thread signals([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    std::lock_guard<std::mutex> lock(mu);
    stopping = true;
    cv.notify_all();
  });

  const auto interval = std::chrono::milliseconds(service.UploadIntervalMs());
  Print("Ferrysend " + std::string(kUploaderVersion) + ": upload every " +
        std::to_string(service.settings().interval_minutes) + " minutes; central servers " +
        service.settings().central_address_list +
        (service.settings().spread_central_hosts ? " (each station starts at its own host)" : ""));
  common::NotifyReady("upload every " + std::to_string(service.settings().interval_minutes) +
                      " minutes to " + service.settings().central_address_list);
  // The first upload is due one interval after start, not immediately.
  auto next_upload = std::chrono::steady_clock::now() + interval;
  endpoint.SetReady();
  std::unique_lock<std::mutex> lock(mu);
  while (!stopping) {
    // Waking at least once a second keeps Watch and the watchdog ping on a one-second cadence;
    // with a 30-minute interval, every wait lasts 1 s until next_upload is less than a second
    // away.
    auto next = std::min(next_upload, std::chrono::steady_clock::now() + std::chrono::seconds(1));
    cv.wait_until(lock, next, [&] { return stopping; });
    if (stopping) break;
    // The mutex is released while Tick and Watch run, so the signal thread can set stopping in the
    // meantime.
    lock.unlock();
    try {
      if (std::chrono::steady_clock::now() >= next_upload) {
        // Advancing from the previous due time rather than from now keeps the schedule fixed: a
        // pass due at 10:00 but checked at 10:00:01 makes the next one due at 10:30.
        next_upload += interval;
        service.Tick();
      }
      service.Watch();
      common::NotifyWatchdog();
    } catch (const std::exception& e) {
      service.OnUnhandledError(e.what());
    }
    lock.lock();
    // A restart request leaves the loop without any signal, so stopping remains false.
    if (service.RestartExitRequested()) break;
  }
  // stopping is read while the lock is still held.
  const bool signalled = stopping;
  lock.unlock();
  endpoint.SetNotReady("stopping");
  Print("Ferrysend: stopping after the statement batch in flight");
  common::NotifyStopping();
  service.RequestStop();
  service.Join();
  if (!signalled) {
    // The signal thread waits in sigwait: wake it so it can be joined.
    ::kill(::getpid(), SIGTERM);
  }
  signals.join();
  // A signal-driven stop returns 0; only a restart request returns kRestartExitCode.
  return service.RestartExitRequested() ? kRestartExitCode : 0;
}

}  // namespace uploader
