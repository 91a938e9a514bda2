/*
 * Turns the command line into HostOptions and works out the ports and the metrics endpoint from
 * those options and configure.ini. For the transport and address-query ports, a command-line value
 * wins over the file, and the file wins over the built-in default. ParseHostOptions throws
 * std::invalid_argument on an unknown argument, a missing value or a bad value, and HostUsage
 * builds the help text.
 */
#include "appserver/host/host_options.h"

#include <stdexcept>

#include "appserver/host/host_clock.h"
#include "appserver/host/host_settings.h"
#include "common/ini_file.h"
#include "common/text_util.h"

namespace appserver {

namespace {

// Accepts "--name", "-name" or "/name" with case ignored, so "/RegServer" matches "regserver"; a
// bare "regserver" does not.
bool IsSwitch(const std::string& arg, std::string_view name) {
  std::string_view a = arg;
  if (a.starts_with("--")) {
    a.remove_prefix(2);
  } else if (a.starts_with("-") || a.starts_with("/")) {
    a.remove_prefix(1);
  } else {
    return false;
  }
  return common::EqualsIgnoreCase(a, name);
}

// Accepts 0 to 65535, where 0 asks for a free port; "70000" or "abc" throws with the text quoted.
int ParsePort(const std::string& text) {
  long long n = 0;
  if (!common::ParseInt(text, n) || n < 0 || n > 65535) {
    throw std::invalid_argument("not a port number: '" + text + "'");
  }
  return static_cast<int>(n);
}

}  // namespace

// Arguments are read in order, so a repeated option keeps its last value. value() advances i past
// the consumed argument, so "--port 8080" takes two slots.
HostOptions ParseHostOptions(const std::vector<std::string>& args) {
  HostOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* name) {
      // A value option given last, such as a trailing "--port", throws here.
      if (i + 1 >= args.size()) throw std::invalid_argument(std::string(name) + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h" || a == "/?") {
      o.help = true;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--port") {
      o.port = ParsePort(value("--port"));
    } else if (a.starts_with("--port=")) {
      o.port = ParsePort(a.substr(7));
    } else if (a == "--address") {
      o.address = value("--address");
    } else if (a.starts_with("--address=")) {
      o.address = a.substr(10);
    } else if (a == "--getip-port") {
      o.address_query_port = ParsePort(value("--getip-port"));
    } else if (a.starts_with("--getip-port=")) {
      o.address_query_port = ParsePort(a.substr(13));
    } else if (a == "--upload-service") {
      o.upload_service = value("--upload-service");
      // The name must be non-empty and contain no '/', so it cannot be a path.
      if (o.upload_service.empty() || o.upload_service.find('/') != std::string::npos) {
        throw std::invalid_argument("--upload-service needs a program name without '/'");
      }
    } else if (a == "--test-clock") {
      o.test_clock = value("--test-clock");
      if (!ParseTestClock(o.test_clock)) {
        throw std::invalid_argument("--test-clock needs yyyymmddhhmmss[x<speed>], got '" +
                                    o.test_clock + "'");
      }
    } else if (a == "--service") {
      o.service_registration = true;
    } else if (a == "--without-procedures") {
      o.repair_procedures = false;
    } else if (metrics::ParseEndpointOption(args, i, o.metrics)) {
    } else if (remote::sockserv::ParseServingOption(args, i, o.serving)) {
      // Serving automation turns on headless; headless never turns off once set.
      o.headless = o.headless || o.serving.automation;
    } else if (IsSwitch(a, "regserver") || IsSwitch(a, "unregserver")) {
      // Stored as typed, so the later --service check goes through IsSwitch again.
      o.registration_switch = a;
    } else {
      throw std::invalid_argument("unknown argument '" + a + "' (see --help)");
    }
  }
  // Checked after the loop, so "--service --regserver" in either order is accepted, while
  // "--service" alone or with "--unregserver" throws.
  if (o.service_registration && !IsSwitch(o.registration_switch, "regserver")) {
    throw std::invalid_argument("--service goes with --regserver");
  }
  return o;
}

std::string HostUsage() {
  return std::string(
             "Usage: Ledgerwell [--headless] [--port N] [--address A] [--getip-port N] "
             "[options]\n") +
         "       Ledgerwell --regserver | --unregserver\n"
         "\n"
         "The repair application server. Every client connection gets its own\n"
         "Ledgerwell.DMSRemoteServer module with its own connection to the database named in\n"
         "configure.ini beside the program (section DATABASE). Around them the host answers\n"
         "address queries (GETIP), backs the database up daily into db_backup/, reports the\n"
         "machine to the proxy server, keeps the upload service running and hands over to\n"
         "Wardenctl at 02:00:00 when that program lies beside it.\n"
         "\n"
         "  (no --headless) the window: tray icon, main window, settings dialog\n"
         "  --headless      no window: serve until SIGTERM or SIGINT (Ctrl-C); what a box would\n"
         "                  show goes to the log and standard output\n"
         "  --port N        transport port (default: configure.ini [Transport] port, else 211;\n"
         "                  0 picks a free port, printed at start)\n"
         "  --address A     address to listen on (default 0.0.0.0)\n"
         "  --getip-port N  address-query port (default: configure.ini [AddressQuery] port,\n"
         "                  else 212; 0 picks a free port, printed at start)\n"
         "  --upload-service NAME\n"
         "                  the upload service the watchdog keeps running (default Ferrysend)\n"
         "  --test-clock yyyymmddhhmmss[xS]\n"
         "                  testing: the clock starts there and runs S times as fast\n"
         "  --without-procedures\n"
         "                  serve embedded databases without the repair database's stored\n"
         "                  procedures (operations then answer their fallback values)\n" +
         metrics::EndpointUsage() +
         "                  (configure.ini [Metrics] port and address)\n"
         "  --regserver     register the class in the class registration file and end\n"
         "  --regserver --service\n"
         "                  register the class for the installed service: no executable is\n"
         "                  recorded, so the socket server waits for the service to announce\n"
         "                  the class instead of starting a second Ledgerwell\n"
         "  --unregserver   remove the class from the class registration file and end\n"
         "  --version       print the version and end\n"
         "  --help          show this text\n"
         "\n"
         "Through the socket server (one port for every class of the machine):\n" +
         remote::sockserv::ServingUsage() +
         "\n"
         "The log goes to Ledgerwell<yymmdd>.log beside the program ($WORKSHOP_DATA_DIR when\n"
         "set: configure.ini and db_backup/ are there too); files older than configure.ini\n"
         "[Log] KeepDays (default 90) are removed. Reasons that stop or degrade the program\n"
         "also go to standard error. SIGHUP does not end it (the log is opened for every line).\n"
         "Under systemd (Type=notify) it reports readiness, its status and watchdog pings.\n";
}

int TransportPort(const HostOptions& options, const std::string& configure_ini) {
  // A file value must be 1 to 65535 after trimming; "0" or an unreadable value falls back to the
  // default, whereas --port 0 picks a free port.
  if (options.port) return *options.port;
  const std::string text =
      common::Trim(common::ReadIniString(configure_ini, "Transport", "port", ""));
  long long n = 0;
  if (common::ParseInt(text, n) && n > 0 && n <= 65535) return static_cast<int>(n);
  return kDefaultTransportPort;
}

int AddressQueryPort(const HostOptions& options, const std::string& configure_ini) {
  if (options.address_query_port) return *options.address_query_port;
  // Only the command-line value is handled here; the file and the default go through
  // ReadPortSetting.
  return ReadPortSetting(configure_ini, "AddressQuery", kDefaultAddressQueryPort);
}

metrics::EndpointOptions MetricsOptions(const HostOptions& options,
                                        const std::string& configure_ini,
                                        std::vector<std::string>& problems) {
  // Starts from the command-line metrics options and passes the file's [Metrics] port and address
  // to ApplyEndpointSettings; a non-empty problem text is collected in problems instead of being
  // thrown, and o is returned either way.
  metrics::EndpointOptions o = options.metrics;
  const std::string problem = metrics::ApplyEndpointSettings(
      common::ReadIniString(configure_ini, "Metrics", "port", ""),
      common::ReadIniString(configure_ini, "Metrics", "address", ""), o);
  if (!problem.empty()) problems.push_back(problem);
  return o;
}

}  // namespace appserver
