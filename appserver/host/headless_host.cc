#include "appserver/host/headless_host.h"

#include <pthread.h>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>

#include "appserver/module/dms_identity.h"
#include "appserver/module/dms_remote_server.h"
#include "common/connection_settings.h"
#include "common/daily_log.h"
#include "common/program_folder.h"
#include "database/reference/reference.h"
#include "remote/registry.h"
#include "remote/transport/server.h"

namespace appserver {

namespace {

void AddClass(remote::ClassRegistry& classes) {
  classes.Add(DmsClassInfo(), [] { return std::make_unique<DMSRemoteServer>(); });
}

// Blocks SIGINT and SIGTERM in every thread started from now on; returns the set.
sigset_t BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

}  // namespace

int RunHost(const HostOptions& options) {
  if (options.help) {
    std::cout << HostUsage();
    return 0;
  }
  remote::ClassRegistry& classes = remote::ProcessClasses();
  AddClass(classes);

  // Step 1: register the class; the switches do only that and end the program.
  remote::RegistrationFile registration;
  if (!options.registration_switch.empty()) {
    try {
      remote::HandleRegistrationSwitch(options.registration_switch, classes, registration);
    } catch (const std::exception& e) {
      std::cerr << "Ledgerwell: " << e.what() << "\n";
      return 1;
    }
    return 0;
  }
  if (!options.headless) {
    std::cerr << "Ledgerwell: this build has no window; start it with --headless (see --help)\n";
    return 2;
  }
  try {
    registration.Register(DmsClassInfo());
  } catch (const std::exception& e) {
    std::cerr << "Ledgerwell: cannot register the class (" << e.what() << "); continuing\n";
  }

  // Step 2 and 3.
  common::WriteLedgerwellLog("应用程序启动");
  const std::string ini = common::ConfigureIniPath();
  const common::ConnectionSettings settings = common::ReadConnectionSettings(ini);
  common::SetProcessConnectionStrings(
      {common::SqlLoginConnectionString(settings), common::IntegratedConnectionString(settings)});

  // On the embedded backend the station database's stored procedures run in this process.
  if (options.repair_procedures) db::reference::RegisterRepairProcedures();

  const sigset_t stop_signals = BlockStopSignals();
  remote::ServerOptions server_options;
  server_options.address = options.address;
  server_options.port = static_cast<uint16_t>(TransportPort(options, ini));
  server_options.classes = &classes;
  server_options.registration_file = registration.path();
  server_options.log = [](std::string_view line) {
    std::cerr << "Ledgerwell: " << line << std::endl;
  };
  server_options.listen = options.serving.listen || !options.serving.sockserv;
  remote::Server server(server_options);
  try {
    server.Start();
  } catch (const std::exception& e) {
    std::cerr << "Ledgerwell: cannot listen on " << options.address << ":" << server_options.port
              << ": " << e.what() << "\n";
    return 1;
  }
  // Socket server mode: announce the class and take the connections handed over.
  auto link = remote::sockserv::StartServingLink(options.serving, server, {DmsClassInfo()},
                                                 server_options.log);
  std::cout << "Ledgerwell " << kServerVersion << " serving " << kProgId << " on "
            << options.address << ":" << server.port() << " (database " << settings.database
            << " at " << settings.server << ")" << std::endl;

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  std::cout << "Ledgerwell: stopping (signal " << signal_number << ")" << std::endl;
  link.reset();
  server.Stop();
  return 0;
}

}  // namespace appserver
