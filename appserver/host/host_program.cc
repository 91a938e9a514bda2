/*
 * Start-up shared by both faces of the program around the host core. StartProcess runs first: it
 * sets the test clock, registers the class, collects configure.ini problems, and publishes the
 * connection strings. The ProcessStart it returns then feeds StartRemoteServer,
 * StartMetricsEndpoint and MakeHostEnvironment, which read their ports and limits from the same
 * configure.ini path. Problems found along the way go both to standard error and to the day's log.
 * The line builders at the end format status text from the options and the ports actually used.
 */
#include "appserver/host/host_program.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "appserver/host/host_clock.h"
#include "appserver/host/host_settings.h"
#include "appserver/host/transport_settings.h"
#include "appserver/module/dms_identity.h"
#include "appserver/module/dms_remote_server.h"
#include "common/daily_log.h"
#include "common/process.h"
#include "common/program_folder.h"
#include "common/setting_checks.h"
#include "database/embedded/embedded_connection.h"
#include "database/reference/reference.h"

namespace appserver {

ProcessStart StartProcess(const HostOptions& options, remote::RegistrationFile& registration,
                          std::optional<int>& exit_code) {
  ProcessStart p;
  // A test clock text that does not parse is ignored: the real clock stays and clock_speed stays
  // 1.
  if (!options.test_clock.empty()) {
    const auto spec = ParseTestClock(options.test_clock);
    if (spec) {
      common::SetCurrentClock(std::make_shared<RunningClock>(spec->start, spec->speed));
      p.clock_speed = spec->speed;
    }
  }
  remote::ClassRegistry& classes = remote::ProcessClasses();
  // Added to the class map before any registration, so the registration switch handler and the
  // server can find the class.
  classes.Add(DmsClassInfo(), [] { return std::make_unique<DMSRemoteServer>(); });

  // Step 1: register the class; the switches do only that and end the program.
  if (!options.registration_switch.empty()) {
    try {
      // For a service registration, LocalServer is set to an empty value, so the registration
      // names no executable to start.
      if (options.service_registration) {
        registration.Register(DmsClassInfo());
        registration.SetValue(DmsClassInfo().prog_id, "LocalServer", "");
      } else {
        remote::HandleRegistrationSwitch(options.registration_switch, classes, registration);
      }
      // With exit_code set, the caller ends the program; the returned ProcessStart carries no
      // configure.ini path or connection strings.
      exit_code = 0;
    } catch (const std::exception& e) {
      std::cerr << "Ledgerwell: " << e.what() << "\n";
      exit_code = 1;
    }
    return p;
  }
  // A normal start registers the class again each run; a failure is only reported and serving goes
  // on.
  try {
    registration.Register(DmsClassInfo());
  } catch (const std::exception& e) {
    std::cerr << "Ledgerwell: cannot register the class (" << e.what() << "); continuing\n";
  }

  // Steps 2 and 3.
  common::WriteLedgerwellLog("应用程序启动");
  p.configure_ini = common::ConfigureIniPath();
  // Reasons that degrade the program go to standard error (the journal) and the day's log.
  std::vector<std::string> problems;
  if (std::string problem = common::ConfigureIniProblem(p.configure_ini); !problem.empty()) {
    problems.push_back(problem + "; every setting takes its default and there is no database");
  }
  for (auto& warning : HostSettingWarnings(p.configure_ini)) problems.push_back(warning);
  // ReadLogRetentionSetting may add its own problem to the list, so the reporting loop comes after
  // it and prints every problem together.
  common::SetLogRetentionDays(common::ReadLogRetentionSetting(p.configure_ini, problems));
  for (const std::string& problem : problems) {
    std::cerr << "Ledgerwell: " << problem << std::endl;
    common::WriteLedgerwellLog(problem);
  }
  p.settings = common::ReadConnectionSettings(p.configure_ini);
  // Both strings come from the same settings: one with an SQL login, one with integrated security.
  p.strings = {common::SqlLoginConnectionString(p.settings),
               common::IntegratedConnectionString(p.settings)};
  common::SetProcessConnectionStrings(p.strings);
  // Where a client's `backup database` may write on the embedded backend.
  db::embedded::SetBackupFolders(ReadBackupFolders(p.configure_ini, common::DataFolder()));

  // On the embedded backend the station database's stored procedures run in this process.
  if (options.repair_procedures) db::reference::RegisterRepairProcedures();
  return p;
}

void RemoteServing::Stop() {
  // The link is destroyed before the server stops.
  link.reset();
  if (server) server->Stop();
}

RemoteServing StartRemoteServer(const HostOptions& options, const ProcessStart& process,
                                const remote::RegistrationFile& registration) {
  remote::ServerOptions o;
  o.address = options.address;
  o.port = static_cast<uint16_t>(TransportPort(options, process.configure_ini));
  o.classes = &remote::ProcessClasses();
  o.registration_file = registration.path();
  o.log = [](std::string_view line) { std::cerr << "Ledgerwell: " << line << std::endl; };
  // ReadTransportLimits fills the limits in `o` and returns a line for each setting it could not
  // use; each is printed and logged.
  for (const std::string& problem : ReadTransportLimits(process.configure_ini, o)) {
    o.log(problem);
    common::WriteLedgerwellLog(problem);
  }
  // Without the socket server the server always listens; with it, it listens only when listen is
  // set. So --sockserv alone accepts connections only through the socket server.
  o.listen = options.serving.listen || !options.serving.sockserv;
  auto server = std::make_unique<remote::Server>(o);
  // Start throws when it cannot listen; that happens before the link exists, so no class is
  // announced without a server behind it.
  server->Start();  // its error names the address and port already
  RemoteServing serving;
  serving.link =
      remote::sockserv::StartServingLink(options.serving, *server, {DmsClassInfo()}, o.log);
  serving.server = std::move(server);
  return serving;
}

void StartMetricsEndpoint(const HostOptions& options, const ProcessStart& process,
                          metrics::Endpoint& endpoint) {
  std::vector<std::string> problems;
  const metrics::EndpointOptions o = MetricsOptions(options, process.configure_ini, problems);
  try {
    endpoint.Start(o);
    // Nothing is printed when the endpoint reports port 0.
    if (endpoint.port() != 0)
      std::cout << "Ledgerwell: metrics on " << o.address << ":" << endpoint.port() << std::endl;
  } catch (const std::exception& e) {
    // A failed start is handled like a bad setting: it is reported, and the program goes on
    // without the endpoint.
    problems.push_back(e.what());
  }
  for (const std::string& problem : problems) {
    std::cerr << "Ledgerwell: " << problem << std::endl;
    common::WriteLedgerwellLog(problem);
  }
}

HostEnvironment MakeHostEnvironment(const HostOptions& options, const ProcessStart& process,
                                    HostLoop& loop, std::function<void()> quit) {
  HostEnvironment env;
  env.program_folder = common::ProgramFolder();
  env.data_folder = common::DataFolder();
  env.configure_ini = process.configure_ini;
  env.machine_identifier = ReadMachineIdentifier();
  env.upload_service = options.upload_service;
  // A host without a window keeps an upload service without a window.
  if (options.headless) env.upload_service_args = {"--headless"};
  env.log = [](std::string_view line) {
    common::WriteLedgerwellLog(line);
    std::cerr << "Ledgerwell: " << line << std::endl;  // the journal under a service manager
  };
  env.start_program = [](const std::string& name, const std::vector<std::string>& args) {
    std::string error;
    const int pid = common::StartProgram(name, args, &error);
    if (pid < 0) std::cerr << "Ledgerwell: " << error << std::endl;
    return pid;
  };
  // Address, port and limit are captured by value, but `loop` is captured by reference, so the
  // loop must outlive env.open_listener.
  const std::string address = options.address;
  const uint16_t port = static_cast<uint16_t>(AddressQueryPort(options, process.configure_ini));
  const size_t max_queries =
      ReadAddressQueryLimit(process.configure_ini, HostLoop::kDefaultMaxAddressQueries);
  env.open_listener = [&loop, address, port, max_queries] {
    return loop.OpenAddressListener(address, port, max_queries, [](std::string_view line) {
      std::cerr << "Ledgerwell: " << line << std::endl;
      common::WriteLedgerwellLog(line);
    });
  };
  env.quit = std::move(quit);
  env.upgrade.own_version = std::string(kServerVersion);
  std::error_code ec;
  // The executable's file name comes from the /proc/self/exe link; if that cannot be read,
  // "Ledgerwell" is used.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  env.upgrade.own_executable_name = ec ? "Ledgerwell" : self.filename().string();
  env.upgrade.default_servers = ReadDefaultUpgradeServers(process.configure_ini);
  // [Upgrade] port when it is 1..65535, else 211.
  env.upgrade.remote_port = ReadPortSetting(process.configure_ini, "Upgrade", kDefaultSiblingPort);
  return env;
}

// 200 ms divided by the speed, never less than 5 ms. Speeds below 1 count as 1. For example, speed
// 10 gives 20 ms, while speed 60 gives 3.33 ms, which is raised to 5 ms.
std::chrono::milliseconds TickPeriod(double speed) {
  const double ms = 200.0 / std::max(speed, 1.0);
  return std::chrono::milliseconds(std::max(5, static_cast<int>(ms)));
}

std::string ServingLine(const HostOptions& options, const ProcessStart& process, uint16_t port) {
  return "Ledgerwell " + std::string(kServerVersion) + " serving " + std::string(kProgId) + " on " +
         options.address + ":" + std::to_string(port) + " (database " + process.settings.database +
         " at " + process.settings.server + ")";
}

std::string StartedLine(const HostOptions& options, uint16_t address_query_port) {
  return "Ledgerwell: started; " +
         (address_query_port != 0
              ? "address queries on " + options.address + ":" + std::to_string(address_query_port)
              : std::string("no address queries"));
}

std::string ServiceStatusLine(const HostOptions& options, uint16_t transport_port,
                              uint16_t address_query_port, const std::string& database_problem) {
  std::string line = "serving";
  // The same rule as in StartRemoteServer. For example, --sockserv without listening yields
  // "serving through the socket server".
  const bool listens = options.serving.listen || !options.serving.sockserv;
  if (listens) line += " on " + options.address + ":" + std::to_string(transport_port);
  if (options.serving.sockserv)
    line += std::string(listens ? " and" : "") + " through the socket server";
  // A port of 0 means no address-query listener is open.
  line += address_query_port != 0
              ? "; address queries on " + options.address + ":" + std::to_string(address_query_port)
              : std::string("; no address queries");
  if (!database_problem.empty()) line += "; database unreachable: " + database_problem;
  return line;
}

}  // namespace appserver
