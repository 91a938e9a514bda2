#include "appserver/host/headless_host.h"

#include <csignal>
#include <exception>
#include <iostream>

#include "appserver/host/headless_ui.h"
#include "appserver/host/host_program.h"
#include "common/daily_log.h"
#include "common/display.h"
#include "common/service_manager.h"

namespace appserver {

namespace {

int RunHeadless(const HostOptions& options, remote::RegistrationFile& registration,
                const ProcessStart& process) {
  metrics::Endpoint endpoint;
  StartMetricsEndpoint(options, process, endpoint);
  RemoteServing serving;
  try {
    serving = StartRemoteServer(options, process, registration);
  } catch (const std::exception& e) {
    std::cerr << "Ledgerwell: " << e.what() << "\n";
    return 1;
  }
  std::cout << ServingLine(options, process, serving.server->port()) << std::endl;

  HostLoop loop;
  HeadlessUi ui([](std::string_view line) { common::WriteLedgerwellLog(line); });
  HostEnvironment env = MakeHostEnvironment(options, process, loop, [&loop] {
    std::cout << "Ledgerwell: handed over to the maintenance program; ending" << std::endl;
    loop.Stop();
  });
  Host host(ui, env);
  const uint16_t query_port = host.Start(process.strings.sql_login, process.strings.integrated);
  // Ready: the transport listens (above) and the database opened.
  if (host.database_opened()) {
    endpoint.SetReady();
  } else {
    endpoint.SetNotReady("the database cannot be opened");
  }
  std::cout << StartedLine(options, query_port) << std::endl;
  // Under a service manager: ready once serving and announced; the status line shows a
  // database the host could not reach (it serves on: clients see the database errors).
  common::NotifyReady(
      ServiceStatusLine(options, serving.server->port(), query_port, host.database_problem()));
  loop.StopOnSignals([](int signal_number) {
    std::cout << "Ledgerwell: stopping (signal " << signal_number << ")" << std::endl;
    common::NotifyStopping();
  });
  loop.Run(
      [&host] {
        host.Tick();
        common::NotifyWatchdog();
      },
      TickPeriod(process.clock_speed));
  serving.Stop();
  return 0;
}

}  // namespace

#ifndef LEDGERWELL_WITH_WINDOW
int RunHostWindow(const HostOptions&) {
  std::cerr << "Ledgerwell: this build has no window; start it with --headless (see --help)\n";
  return 2;
}
#endif

int RunHost(const HostOptions& options) {
  if (options.help) {
    std::cout << HostUsage();
    return 0;
  }
  if (!options.headless && options.registration_switch.empty()) {
    // Without a display the window toolkit would abort the program: say what to do instead.
    if (!common::DisplayAvailable()) {
      std::cerr << common::kNoDisplayLine << std::endl;
      return common::kNoDisplayExitCode;
    }
    return RunHostWindow(options);
  }
  std::signal(SIGPIPE, SIG_IGN);
  common::KeepRunningOnHangup();
  remote::RegistrationFile registration;
  std::optional<int> exit_code;
  const ProcessStart process = StartProcess(options, registration, exit_code);
  if (exit_code) return *exit_code;
  return RunHeadless(options, registration, process);
}

}  // namespace appserver
