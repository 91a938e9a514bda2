// Dockrecv, the file receiving service.
//
//   Dockrecv              the window (tray program), when built with windows
//   Dockrecv --headless   no window: listen at once, log each slot's lines to standard
//                         output, stop on SIGTERM or SIGINT and write back the settings
//                         that changed
//   Dockrecv --headless --metrics-port N [--metrics-address A]
//                         also serve /metrics and /healthz (see common/metrics/endpoint.h)
//
// Settings: $XDG_CONFIG_HOME/Brellix/03020101.reg (see receiver/settings/service_settings.h).
//
// Test-only: DOCKRECV_TEST_CLOCK="yyyymmddhhmmss" fixes the service's clock at that local
// time for the whole run (dates on the wire, the stop time, log file names). Never set it
// in production.
#include <pthread.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/daily_log.h"
#include "common/display.h"
#include "common/metrics/endpoint.h"
#include "common/program_folder.h"
#include "common/program_version.h"
#include "common/service_manager.h"
#include "receiver/core/service.h"
#include "receiver/core/unhandled_error.h"
#include "receiver/service_options.h"
#include "receiver/settings/reg_file.h"
#include "receiver/settings/service_settings.h"

#ifdef DOCKRECV_WITH_WINDOW
#include "receiver/gui/run_window.h"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: Dockrecv [--headless [--metrics-port N] [--metrics-address A]] [--help]\n"
    "\n"
    "Receives uploaded archives over TCP and unpacks them into the root folder.\n"
    "\n"
    "  --headless  run without a window: load the settings, start listening at once,\n"
    "              write every connection's log lines to standard output prefixed by\n"
    "              the slot's two-digit index; SIGTERM or SIGINT stops listening (ending\n"
    "              running connections), writes back the settings that changed\n"
    "              while it ran and exits 0. A start-up failure prints its message and\n"
    "              exits 1; a settings file that cannot be read prints file, line and\n"
    "              problem and exits 2 (the file is left as it is).\n"
    "  --version   print the version and end\n"
    "  --help      show this text\n"
    "\n"
    "With --headless:\n"
    "  --metrics-port N      serve /metrics and /healthz on port N (default: the setting\n"
    "                        \"MetricsPort\", else off; 0 picks a free port, printed at start)\n"
    "  --metrics-address A   address of that port (default: \"MetricsAddress\", else\n"
    "                        127.0.0.1)\n"
    "\n"
    "Settings file: $XDG_CONFIG_HOME/Brellix/03020101.reg (default ~/.config/...).\n"
    "  \"AllowedNetworks\"=\"192.168.1.0/24, 10.8.0.7\" admits only clients of those\n"
    "  networks (empty, the default: every client).\n"
    "  \"MaxConnectionsPerAddress\"=dword:N lets one client address hold at most N\n"
    "  slots at once (0, the default: all but one).\n"
    "Log file: Levyhall<yymmdd>.log in the program's folder ($WORKSHOP_DATA_DIR when set, which\n"
    "also holds the default root folder UpFiles/ and the work folders); files older than 90\n"
    "days are removed. SIGHUP does not end it. Under systemd (Type=notify) it reports\n"
    "readiness and watchdog pings.\n";

// Prints each slot line as "NN line"; the leading line breaks of a connection's first line
// become an empty separator line.
class StdoutObserver final : public receiver::ServiceObserver {
 public:
  void OnSlotLogLine(int slot, const std::string& line) override {
    std::string text = line;
    bool separated = false;
    while (text.size() >= 2 && text.compare(0, 2, "\r\n") == 0) {
      text.erase(0, 2);
      separated = true;
    }
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%02d ", slot);
    std::lock_guard lock(mutex_);
    if (separated) std::fputs("\n", stdout);
    std::fputs(prefix, stdout);
    std::fputs(text.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
  }
  void OnSlotLogClear(int) override {}
  void OnStatusChanged(int, int) override {}

 private:
  std::mutex mutex_;
};

// The metrics endpoint's options: the command line's, completed from the settings file's
// "MetricsPort" (a DWORD or a text) and "MetricsAddress". Only read: the service's own
// settings procedures neither load nor save them, and a save keeps them as they are.
metrics::EndpointOptions MetricsOptions(metrics::EndpointOptions o,
                                        const std::string& settings_path) {
  std::string port_text, address;
  try {
    const std::optional<receiver::RegFile> file = receiver::ReadRegFile(settings_path);
    const receiver::RegKey* key = file ? file->FindKey(receiver::kSettingsKeyPath) : nullptr;
    if (key != nullptr) {
      if (const receiver::RegValue* v = key->Find("MetricsPort")) {
        port_text =
            v->kind == receiver::RegValue::Kind::kDword ? std::to_string(v->dword) : v->text;
      }
      if (const receiver::RegValue* v = key->Find("MetricsAddress")) address = v->text;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "settings %s: %s\n", settings_path.c_str(), e.what());
  }
  const std::string problem = metrics::ApplyEndpointSettings(port_text, address, o);
  if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
  return o;
}

bool InstallTestClock() {
  const char* text = std::getenv("DOCKRECV_TEST_CLOCK");
  if (!text || !*text) return true;
  common::LocalTime t;
  if (std::strlen(text) != 14 || std::sscanf(text, "%4d%2d%2d%2d%2d%2d", &t.year, &t.month, &t.day,
                                             &t.hour, &t.minute, &t.second) != 6) {
    std::fprintf(stderr, "DOCKRECV_TEST_CLOCK must be yyyymmddhhmmss\n");
    return false;
  }
  common::SetCurrentClock(std::make_shared<common::FixedClock>(t));
  return true;
}

int RunHeadless(const metrics::EndpointOptions& metrics_given) {
  if (!InstallTestClock()) return 2;
  // Signals are taken by sigwait below; every thread started later inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);  // noted; the log is opened anew for every line anyway
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // The data folder: the program folder unless the installed service names another.
  const std::string folder = common::DataFolder();
  if (::chdir(folder.c_str()) != 0) {
    std::fprintf(stderr, "cannot enter the folder %s: %s\n", folder.c_str(), std::strerror(errno));
  }
  const std::string settings_path = receiver::SettingsFilePath();
  receiver::ServiceSettings settings;
  const receiver::LoadOutcome loaded = receiver::LoadSettings(settings, settings_path);
  if (!loaded.usable()) {
    // Running on defaults would listen elsewhere and lose the operator's values at the next
    // save: stop, and leave the file as it is for the operator to mend.
    const std::string message = loaded.Message(settings_path);
    std::fprintf(stderr, "%s\n", message.c_str());
    common::WriteLevyhallLog(message);
    return 2;
  }
  // What the file held: only values that differ from it are written back at the end.
  const receiver::ServiceSettings as_loaded = settings;
  const receiver::ServiceOptions options = receiver::ToServiceOptions(settings, folder);

  metrics::Endpoint endpoint;
  const metrics::EndpointOptions metrics_options = MetricsOptions(metrics_given, settings_path);
  try {
    endpoint.Start(metrics_options);
    if (endpoint.port() != 0) {
      std::printf("Dockrecv metrics on %s:%d\n", metrics_options.address.c_str(), endpoint.port());
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    common::WriteLevyhallLog(e.what());
  }

  StdoutObserver observer;
  receiver::ReceiverService service;
  service.SetObserver(&observer);
  const receiver::StartResult started = service.Start(options);
  if (!started.ok) {
    // The window's text, then what the system said (address, port, error text).
    const std::string line =
        started.message + (started.reason.empty() ? "" : " (" + started.reason + ")");
    std::fprintf(stderr, "%s\n", line.c_str());
    common::WriteLevyhallLog(line);
    receiver::SaveChangedSettings(as_loaded, settings, settings_path);
    return 1;
  }
  endpoint.SetReady();
  const receiver::ServiceOptions in_force = service.Options();
  std::printf("Dockrecv listening on %s:%d, root folder %s\n", in_force.server_ip.c_str(),
              service.ListeningPort(), in_force.file_path.c_str());
  std::fflush(stdout);
  common::NotifyReady("listening on " + in_force.server_ip + ":" +
                      std::to_string(service.ListeningPort()) + ", root folder " +
                      in_force.file_path);

  // Until SIGTERM or SIGINT, pinging the service manager's watchdog while the listener runs.
  int signal_number = 0;
  const timespec second{1, 0};
  for (;;) {
    signal_number = sigtimedwait(&signals, nullptr, &second);
    if (signal_number == SIGTERM || signal_number == SIGINT) break;
    if (signal_number == SIGHUP) {
      std::fprintf(stderr, "SIGHUP: the log file is opened anew for every line\n");
      continue;
    }
    if (service.IsListening()) common::NotifyWatchdog();
  }
  common::NotifyStopping();

  endpoint.SetNotReady("stopping");
  service.ForceStop();
  settings.ServerIP = in_force.server_ip;
  settings.FilePath = in_force.file_path;
  const receiver::SaveOutcome saved =
      receiver::SaveChangedSettings(as_loaded, settings, settings_path);
  if (!saved.ok) {
    std::fprintf(stderr, "settings not saved: %s\n", saved.error.c_str());
    common::WriteLevyhallLog("settings not saved: " + saved.error);
  }
  std::printf("Dockrecv stopped\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (common::PrintVersionIfAsked(argc, argv, "Dockrecv")) return 0;
  bool headless = false;
  metrics::EndpointOptions metrics_options;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    bool metrics_option = false;
    try {
      metrics_option = metrics::ParseEndpointOption(args, i, metrics_options);
    } catch (const std::invalid_argument& e) {
      std::fprintf(stderr, "%s\n\n%s", e.what(), kUsage);
      return 2;
    }
    if (metrics_option) continue;
    if (arg == "--headless") {
      headless = true;
    } else {
#ifndef DOCKRECV_WITH_WINDOW
      std::fprintf(stderr, "unknown option %s\n\n%s", arg.c_str(), kUsage);
      return 2;
#endif
    }
  }
  try {
    if (headless) return RunHeadless(metrics_options);
#ifdef DOCKRECV_WITH_WINDOW
    // Without a display the window toolkit would abort the program: say what to do instead.
    if (!common::DisplayAvailable()) {
      std::fprintf(stderr, "%s\n", common::kNoDisplayLine);
      return common::kNoDisplayExitCode;
    }
    return RunDockrecvWindow(argc, argv);
#else
    std::fprintf(stderr, "this Dockrecv was built without windows; use --headless\n");
    return 2;
#endif
  } catch (...) {
    // The application-wide error handler's line, as the window writes it.
    const std::string line = receiver::UnhandledErrorLine(std::current_exception());
    common::WriteLevyhallLog(line);
    std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
  }
}
