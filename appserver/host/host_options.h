// Command line of the Ledgerwell program.
//
//   Ledgerwell --headless [--port N] [--address A] [--without-procedures]
//                                                    serve clients without a window
//   Ledgerwell --regserver | --unregserver           register or unregister the class, end
//   Ledgerwell --help
//
// The transport port comes from --port, else configure.ini [Transport] port, else 211.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "remote/sockserv/serving_link.h"

namespace appserver {

inline constexpr int kDefaultTransportPort = 211;

struct HostOptions {
  bool help = false;
  bool headless = false;
  std::string registration_switch;  // "--regserver" / "--unregserver" as given, or empty
  std::optional<int> port;          // 0: any free port
  std::string address = "0.0.0.0";
  // Embedded databases get the repair database's stored procedures from this process;
  // false serves them as a database without the procedures (for trying the fallbacks).
  bool repair_procedures = true;
  // Socket server: --sockserv, --no-listen, --automation (implies --headless), --linger.
  remote::sockserv::ServingMode serving;
};

// Parses the arguments (without the program name). Throws std::invalid_argument with a
// message for the user on anything it does not understand.
HostOptions ParseHostOptions(const std::vector<std::string>& args);

std::string HostUsage();

// The port to listen on: the option, else configure.ini [Transport] port when it is a valid
// port number, else 211.
int TransportPort(const HostOptions& options, const std::string& configure_ini);

}  // namespace appserver
