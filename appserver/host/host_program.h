// What both faces of the Ledgerwell program do around the host core: the process start-up
// (class registration, "应用程序启动", the connection strings), the transport server, and the
// host environment on the real machine.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "appserver/host/host.h"
#include "appserver/host/host_loop.h"
#include "appserver/host/host_options.h"
#include "common/connection_settings.h"
#include "common/metrics/endpoint.h"
#include "remote/registry.h"
#include "remote/sockserv/serving_link.h"
#include "remote/transport/server.h"

namespace appserver {

struct ProcessStart {
  std::string configure_ini;
  common::ConnectionSettings settings;
  common::ProcessConnectionStrings strings;
  double clock_speed = 1;
};

// Start-up before the host core: the test clock when asked for, the class in the process's
// class map and the registration file (the switches register or unregister and end: the exit
// code is returned in `exit_code`), "应用程序启动", the connection strings, the repair
// procedures for embedded databases.
ProcessStart StartProcess(const HostOptions& options, remote::RegistrationFile& registration,
                          std::optional<int>& exit_code);

// The transport server and, when the options ask for the socket server, the link that
// announces the class there and takes the connections it hands over.
struct RemoteServing {
  std::unique_ptr<remote::Server> server;
  std::unique_ptr<remote::sockserv::ServingLink> link;
  // Closes the link first (hand-overs not yet taken go back to the socket server), then the
  // server with every session.
  void Stop();
};

// Creates and starts the transport server serving the module class (and its socket-server
// link). Throws when it cannot listen. This is the one place the host creates its server.
RemoteServing StartRemoteServer(const HostOptions& options, const ProcessStart& process,
                                const remote::RegistrationFile& registration);

// Starts the metrics endpoint when the options or configure.ini [Metrics] ask for it and
// prints "Ledgerwell: metrics on A:P". A port it cannot listen on, or a bad setting, is
// reported (standard error and the log) and the program goes on without the endpoint.
void StartMetricsEndpoint(const HostOptions& options, const ProcessStart& process,
                          metrics::Endpoint& endpoint);

// The host environment of this machine: program folder, configure.ini, MachineIdentifier,
// the log, the listener on `loop`, the upgrade settings. `quit` ends the program.
HostEnvironment MakeHostEnvironment(const HostOptions& options, const ProcessStart& process,
                                    HostLoop& loop, std::function<void()> quit);

// How often the loop ticks for a clock running `speed` times as fast as the real one.
std::chrono::milliseconds TickPeriod(double speed);

// The line both faces print once the transport listens (tests read the port from it).
std::string ServingLine(const HostOptions& options, const ProcessStart& process, uint16_t port);

// The line both faces print when the host's start-up has ended, naming the address-query
// listener ("Ledgerwell: started; address queries on A:P" or "...; no address queries").
std::string StartedLine(const HostOptions& options, uint16_t address_query_port);

// The status line the service manager shows: where the host serves and what degrades it
// ("serving on 0.0.0.0:211 and the socket server; address queries on 0.0.0.0:212" or
// "...; database unreachable: <error>").
std::string ServiceStatusLine(const HostOptions& options, uint16_t transport_port,
                              uint16_t address_query_port, const std::string& database_problem);

}  // namespace appserver
