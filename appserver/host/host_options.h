// Command line of the Ledgerwell program.
//
//   Ledgerwell --headless [--port N] [--address A] [--without-procedures]
//                                                    serve clients without a window
//   Ledgerwell [--port N] [--address A] [--getip-port N] ...  the window in the tray
//   Ledgerwell --regserver | --unregserver           register or unregister the class, end
//   Ledgerwell --regserver --service                 register it for the installed service
//   Ledgerwell --help
//
// The transport port comes from --port, else configure.ini [Transport] port, else 211; the
// address-query port from --getip-port, else configure.ini [AddressQuery] port, else 212.
// Both listen on --address. The metrics endpoint (off by default) takes --metrics-port and
// --metrics-address, else configure.ini [Metrics] port and address.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/metrics/endpoint.h"
#include "remote/sockserv/serving_link.h"

namespace appserver {

inline constexpr int kDefaultTransportPort = 211;

struct HostOptions {
  bool help = false;
  bool headless = false;
  std::string registration_switch;  // "--regserver" / "--unregserver" as given, or empty
  // --regserver --service: registers the class with no executable to start, for a machine
  // where a service manager keeps Ledgerwell running; the socket server then waits for the
  // service to announce the class instead of starting a second server.
  bool service_registration = false;
  std::optional<int> port;  // 0: any free port
  std::string address = "0.0.0.0";
  // Embedded databases get the repair database's stored procedures from this process;
  // false serves them as a database without the procedures (for trying the fallbacks).
  bool repair_procedures = true;
  // Socket server: --sockserv, --no-listen, --automation (implies --headless), --linger.
  remote::sockserv::ServingMode serving;
  std::optional<int> address_query_port;  // 0: any free port
  // The upload service the watchdog keeps running.
  std::string upload_service = "Ferrysend";
  // /metrics and /healthz; off unless a port is given here or in configure.ini [Metrics].
  metrics::EndpointOptions metrics;
  // Testing: the clock starts at this "yyyymmddhhmmss[x<speed>]" (see ParseTestClock).
  std::string test_clock;
};

// Parses the arguments (without the program name). Throws std::invalid_argument with a
// message for the user on anything it does not understand.
HostOptions ParseHostOptions(const std::vector<std::string>& args);

std::string HostUsage();

// The port to listen on: the option, else configure.ini [Transport] port when it is a valid
// port number, else 211.
int TransportPort(const HostOptions& options, const std::string& configure_ini);

// The address-query port: the option, else configure.ini [AddressQuery] port, else 212.
int AddressQueryPort(const HostOptions& options, const std::string& configure_ini);

// The metrics endpoint's options: the command line's, completed from configure.ini [Metrics]
// port and address. A port setting that is no port is added to `problems`.
metrics::EndpointOptions MetricsOptions(const HostOptions& options,
                                        const std::string& configure_ini,
                                        std::vector<std::string>& problems);

}  // namespace appserver
