// sockserv: the socket server, every remote class of the machine on one port.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/metrics/endpoint.h"
#include "common/metrics/metrics.h"
#include "common/program_version.h"
#include "common/service_manager.h"
#include "common/text_util.h"
#include "remote/registry.h"
#include "remote/sockserv/link_protocol.h"
#include "remote/sockserv/socket_server.h"

namespace {

const char kUsage[] =
    "Usage: sockserv [options]\n"
    "\n"
    "The socket server: clients reach every remote class of this machine on one port. Each\n"
    "connection's hello names a class; the connection is passed to the process that serves\n"
    "the class (it announces itself on the link socket), and a registered class that no\n"
    "process serves is started from its registered executable with --automation.\n"
    "\n"
    "Options:\n"
    "  --port N              TCP port (default 211; 0 = any free port)\n"
    "  --address A           address to listen on (default 0.0.0.0)\n"
    "  --link PATH           link socket for serving processes (default\n"
    "                        $WORKSHOP_SOCKSERV_SOCKET, else $XDG_RUNTIME_DIR/workshop/\n"
    "                        sockserv.sock, else /run/workshop/sockserv.sock)\n"
    "  --registry PATH       class registration file (default $WORKSHOP_CLASSES_FILE, else\n"
    "                        $XDG_CONFIG_HOME/workshop/classes.ini)\n"
    "  --hello-timeout MS    time a client has to send its hello (default 30000)\n"
    "  --start-timeout MS    time a started server has to announce its class (default 15000);\n"
    "                        one that has not is ended, and its class is not started again\n"
    "                        for 1 s, doubling with each further failure up to a minute\n"
    "  --max-pending-per-address N  connections one client address may have waiting for\n"
    "                        their hello (default 256); beyond it its oldest is closed\n"
    "  --version             print the version and end\n"
    "  --metrics-port N      serve /metrics and /healthz on port N (default off; 0 picks a\n"
    "                        free port, printed at start)\n"
    "  --metrics-address A   address of that port (default 127.0.0.1)\n"
    "  --help                this text\n"
    "\n"
    "Under systemd socket activation the listening sockets come from the service manager\n"
    "(LISTEN_FDS) and --port and --address are not used. Stops on SIGTERM or SIGINT; prints\n"
    "\"listening on <address>:<port>\" once ready (and tells the service manager, Type=notify).\n"
    "SIGHUP is ignored.\n";

// Exit code 2 marks a usage error, apart from the 1 that main returns when the server fails at run
// time.
[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "sockserv: " << message << "\n(see sockserv --help)" << std::endl;
  std::exit(2);
}

// Accepts 0 to max inclusive; anything else, including a negative or non-numeric text, ends the
// program through Fail.
int ParseNumber(const std::string& text, long long max, const std::string& what) {
  long long v = 0;
  if (!common::ParseInt(text, v) || v < 0 || v > max) Fail("bad " + what + " '" + text + "'");
  return static_cast<int>(v);
}

// Descriptors passed by the service manager (sd_listen_fds without libsystemd).
std::vector<int> InheritedSockets() {
  // The descriptors are claimed only when LISTEN_PID is this process's pid, so a process that
  // merely inherited the environment ignores them.
  std::vector<int> fds;
  const char* pid = std::getenv("LISTEN_PID");
  const char* count = std::getenv("LISTEN_FDS");
  long long p = 0, n = 0;
  if (pid == nullptr || count == nullptr || !common::ParseInt(pid, p) ||
      !common::ParseInt(count, n) || p != ::getpid())
    return fds;
  // Passed descriptors start at 3; e.g. LISTEN_FDS=2 gives descriptors 3 and 4.
  for (int fd = 3; fd < 3 + n; ++fd) fds.push_back(fd);
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  return fds;
}

// The server's statistics, read at every scrape.
void CollectStats(const remote::sockserv::SocketServer& server, metrics::Snapshot& s) {
  // Stats() is called once per scrape, and every metric of that scrape is read from this one copy.
  const remote::sockserv::SocketServerStats st = server.Stats();
  s.Counter("sockserv_accepted_total", "Connections accepted.", static_cast<double>(st.accepted));
  s.Counter("sockserv_handovers_total", "Connections taken over by a serving process.",
            static_cast<double>(st.handed_over));
  s.Counter("sockserv_refused_total", "Connections refused.", static_cast<double>(st.refused));
  s.Counter("sockserv_automation_starts_total", "Serving processes started for a class.",
            static_cast<double>(st.started));
  s.Gauge("sockserv_pending_connections", "Connections waiting for their hello or hand-over.",
          static_cast<double>(st.pending));
  s.Gauge("sockserv_serving_processes", "Serving processes linked now.",
          static_cast<double>(st.serving_processes));
}

}  // namespace

int main(int argc, char** argv) {
  if (common::PrintVersionIfAsked(argc, argv, "sockserv")) return 0;
  remote::sockserv::SocketServerOptions options;
  metrics::EndpointOptions metrics_options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("--metrics-")) {
      // `args` drops argv[0], so argv index i is args index i - 1; setting i to at + 1 maps the
      // parser's position back, and the loop's ++i then moves past it.
      const std::vector<std::string> args(argv + 1, argv + argc);
      size_t at = static_cast<size_t>(i - 1);
      try {
        if (!metrics::ParseEndpointOption(args, at, metrics_options))
          Fail("unknown argument '" + arg + "'");
      } catch (const std::invalid_argument& e) {
        Fail(e.what());
      }
      i = static_cast<int>(at) + 1;
      continue;
    }
    std::string value;
    size_t eq = arg.find('=');
    // Only "--name=value" is split at '='; otherwise the value is the next argument, and --help
    // and -h take none.
    if (arg.starts_with("--") && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (arg != "--help" && arg != "-h") {
      // An option given as the last argument with no value is a usage error.
      if (i + 1 >= argc) Fail(arg + " needs a value");
      value = argv[++i];
    }
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--port") {
      // Port 0 is allowed and means any free port.
      options.port = static_cast<uint16_t>(ParseNumber(value, 65535, "port"));
    } else if (arg == "--address") {
      options.address = value;
    } else if (arg == "--link") {
      options.link_path = value;
    } else if (arg == "--registry") {
      options.registration_file = value;
    } else if (arg == "--hello-timeout") {
      // Both time-outs are capped at 3600000 ms, one hour.
      options.hello_timeout_ms = ParseNumber(value, 3600000, "time-out");
    } else if (arg == "--start-timeout") {
      options.start_timeout_ms = ParseNumber(value, 3600000, "time-out");
    } else if (arg == "--max-pending-per-address") {
      // A value of 0 is raised to 1, so each address may have at least one connection waiting.
      options.max_pending_per_address =
          static_cast<size_t>(std::max(1, ParseNumber(value, 10000000, "number")));
    } else {
      Fail("unknown argument '" + arg + "'");
    }
  }
  // When descriptors were inherited, --port and --address are not used.
  options.listen_fds = InheritedSockets();

  // Thousands of waiting clients each hold a descriptor.
  rlimit r{};
  // The soft limit is raised to the hard limit; if setrlimit fails, the server keeps the old
  // limit.
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
  // Blocked before any thread is started, so later threads inherit the mask and SIGTERM or SIGINT
  // stays pending for sigwait below instead of ending the process.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a client that has gone away then fails with EPIPE instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
  common::KeepRunningOnHangup();

  try {
    // A metrics port that cannot be bound is reported; the socket server still serves.
    metrics::Endpoint endpoint;
    // Caught on its own, so a metrics failure is only printed and the socket server still starts.
    try {
      endpoint.Start(metrics_options);
      // Prints only when a metrics port is in use.
      if (endpoint.port() != 0)
        std::cout << "metrics on " << metrics_options.address << ":" << endpoint.port()
                  << std::endl;
    } catch (const std::exception& e) {
      std::cerr << "sockserv: " << e.what() << std::endl;
    }
    // The collector is declared after the server, so it is destroyed first and its lambda never
    // sees a destroyed server.
    remote::sockserv::SocketServer server(options);
    metrics::ScopedCollector collector(
        [&server](metrics::Snapshot& s) { CollectStats(server, s); });
    server.Start();
    // Readiness is signalled only after Start has returned without throwing.
    endpoint.SetReady();
    std::cout << "listening on "
              << (options.listen_fds.empty() ? options.address : std::string("inherited socket"))
              << ":" << server.port() << " (link " << server.link_path() << ", classes "
              << (options.registration_file.empty() ? remote::DefaultRegistrationFile()
                                                    : options.registration_file)
              << ")" << std::endl;
    common::NotifyReady("listening on port " + std::to_string(server.port()) + ", link " +
                        server.link_path());
    int sig = 0;
    // Returns when one of the blocked stop signals arrives; there is no other way out of this
    // wait.
    sigwait(&stop_signals, &sig);
    endpoint.SetNotReady("stopping");
    std::cerr << "sockserv: stopping on " << (sig == SIGINT ? "SIGINT" : "SIGTERM") << std::endl;
    // After Stop, leaving the scope destroys the collector, the server and the endpoint in that
    // order.
    server.Stop();
  } catch (const std::exception& e) {
    // A failure to construct or start the server ends the program with exit code 1.
    std::cerr << "sockserv: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
