// uploadview: the centre's upload status program (headless; see status_server.h).
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <mutex>

#include "common/clock.h"
#include "common/metrics/endpoint.h"
#include "common/program_folder.h"
#include "uploadview/status_server.h"
#include "uploadview/view_options.h"

namespace {

// The static mutex keeps lines whole when the status server's threads log at the same time.
void Log(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cerr << common::FormatSqlDateTime(common::CurrentClock().Now()) << " uploadview: " << line
            << std::endl;
}

}  // namespace

// The order is: parse options, block the stop signals, start the metrics endpoint and then the
// status server, mark ready, and wait for a signal.
int main(int argc, char** argv) {
  uploadview::ViewOptions options;
  try {
    options = uploadview::ParseViewOptions(std::vector<std::string>(argv + 1, argv + argc),
                                           common::ProgramFolder() + "uploadview.ini");
  } catch (const std::exception& e) {
    std::cerr << "uploadview: " << e.what() << "\n" << uploadview::ViewUsage();
    // An exit status of 2 means the options were bad; the usage text follows the error.
    return 2;
  }
  if (options.help) {
    std::cout << uploadview::ViewUsage();
    return 0;
  }
  if (options.version) {
    std::cout << "uploadview " << UPLOADVIEW_VERSION << "\n";
    return 0;
  }
  // SIGINT and SIGTERM end the program; every thread started below inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // The signals are blocked before any thread starts, so none of them handles SIGINT or SIGTERM
  // and sigwait below receives both.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Ignoring SIGPIPE makes a write to a closed socket return an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  uploadview::ServerSettings server;
  server.address = options.address;
  server.port = options.port;
  server.allowed_networks = options.allowed_networks;
  server.threads = options.threads;
  server.refresh_seconds = options.refresh_seconds;
  server.rules = options.rules;
  uploadview::ReaderSettings reader;
  reader.after_sales = options.after_sales;
  reader.central = options.central;
  reader.command_timeout_s = options.command_timeout_s;
  // /metrics and /healthz: a port that cannot be bound is reported; the pages are still served.
  metrics::Endpoint endpoint;
  try {
    endpoint.Start(options.metrics);
    // Logged only when the endpoint reports a nonzero port.
    if (endpoint.port() != 0)
      Log("metrics on " + options.metrics.address + ":" + std::to_string(endpoint.port()));
  } catch (const std::exception& e) {
    Log(e.what());
  }
  uploadview::StatusServer status(server, reader, common::CurrentClock(), Log);
  try {
    const int port = status.Start();
    Log("listening on " + options.address + ":" + std::to_string(port));
  } catch (const std::exception& e) {
    Log(e.what());
    // If the status server cannot start, the program exits with 1, unlike a metrics failure.
    return 1;
  }
  // Ready is reported only after the pages are listening.
  endpoint.SetReady();
  int sig = 0;
  sigwait(&stop_signals, &sig);
  Log(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
  // Marked not ready before the server stops, so health checks see the shutdown first.
  endpoint.SetNotReady("stopping");
  status.Stop();
  return 0;
}
