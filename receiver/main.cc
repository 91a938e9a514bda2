// Dockrecv, the file receiving service.
//
//   Dockrecv              the window (tray program), when built with windows
//   Dockrecv --headless   no window: listen at once, log each slot's lines to standard
//                         output, stop and save the settings on SIGTERM or SIGINT
//
// Settings: $XDG_CONFIG_HOME/Brellix/03020101.reg (see receiver/settings/service_settings.h).
//
// Test-only: DOCKRECV_TEST_CLOCK="yyyymmddhhmmss" fixes the service's clock at that local
// time for the whole run (dates on the wire, the stop time, log file names). Never set it
// in production.
#include <pthread.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "common/clock.h"
#include "common/daily_log.h"
#include "common/program_folder.h"
#include "receiver/core/service.h"
#include "receiver/core/unhandled_error.h"
#include "receiver/service_options.h"
#include "receiver/settings/service_settings.h"

#ifdef DOCKRECV_WITH_WINDOW
#include "receiver/gui/run_window.h"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: Dockrecv [--headless] [--help]\n"
    "\n"
    "Receives uploaded archives over TCP and unpacks them into the root folder.\n"
    "\n"
    "  --headless  run without a window: load the settings, start listening at once,\n"
    "              write every connection's log lines to standard output prefixed by\n"
    "              the slot's two-digit index; SIGTERM or SIGINT stops listening (ending\n"
    "              running connections), saves the settings and exits 0. A start-up\n"
    "              failure prints its message and exits 1.\n"
    "  --help      show this text\n"
    "\n"
    "Settings file: $XDG_CONFIG_HOME/Brellix/03020101.reg (default ~/.config/...).\n"
    "  \"AllowedNetworks\"=\"192.168.1.0/24, 10.8.0.7\" admits only clients of those\n"
    "  networks (empty, the default: every client).\n"
    "  \"MaxConnectionsPerAddress\"=dword:N lets one client address hold at most N\n"
    "  slots at once (0, the default: all but one).\n"
    "Log file: Levyhall<yymmdd>.log in the program's folder.\n";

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

int RunHeadless() {
  if (!InstallTestClock()) return 2;
  // Signals are taken by sigwait below; every thread started later inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  const std::string folder = common::ProgramFolder();
  if (::chdir(folder.c_str()) != 0) {
    std::fprintf(stderr, "cannot enter the program folder %s\n", folder.c_str());
  }
  const std::string settings_path = receiver::SettingsFilePath();
  receiver::ServiceSettings settings;
  const receiver::LoadOutcome loaded = receiver::LoadSettings(settings, settings_path);
  if (!loaded.complete) {
    std::fprintf(stderr, "settings %s: loading stopped at %s: %s\n", settings_path.c_str(),
                 loaded.stopped_at.c_str(), loaded.error.c_str());
  }
  const receiver::ServiceOptions options =
      receiver::ToServiceOptions(settings, common::ProgramFolder());

  StdoutObserver observer;
  receiver::ReceiverService service;
  service.SetObserver(&observer);
  const receiver::StartResult started = service.Start(options);
  if (!started.ok) {
    std::fprintf(stderr, "%s\n", started.message.c_str());
    receiver::SaveSettings(settings, settings_path);  // the program's exit always saves
    return 1;
  }
  const receiver::ServiceOptions in_force = service.Options();
  std::printf("Dockrecv listening on %s:%d, root folder %s\n", in_force.server_ip.c_str(),
              service.ListeningPort(), in_force.file_path.c_str());
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&signals, &signal_number);

  service.ForceStop();
  settings.ServerIP = in_force.server_ip;
  settings.FilePath = in_force.file_path;
  if (!receiver::SaveSettings(settings, settings_path)) {
    std::fprintf(stderr, "settings not saved to %s\n", settings_path.c_str());
  }
  std::printf("Dockrecv stopped\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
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
    if (headless) return RunHeadless();
#ifdef DOCKRECV_WITH_WINDOW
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
