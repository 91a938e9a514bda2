// The HTTP side of the status program: serves the station list and the station pages as HTML
// and JSON, read-only.
//
//   GET /                       station list (HTML); ?sort=<key>|-<key>,
//   ?state=ok|late|failed|never GET /stations/<no>          one station: its branches, last 30
//   uploads, central row counts GET /api/stations           the station list as JSON (same ?sort=
//   and ?state=) GET /api/stations/<no>      one station as JSON
//
// Only GET and HEAD are served; every other method is answered 405 before its body is read.
// A client outside the allowed networks (when a list is set) gets 403. Requests are handled
// by a fixed number of threads; request lines and headers are bounded by the HTTP library
// (8 KiB each), bodies to 1 KiB, idle connections end after 5 seconds.
//
// The station list is read in the background every `refresh_seconds` and kept as a snapshot,
// so a page costs no database work and any number of viewers cost the databases one read per
// interval; states and lags are judged again at every request against the clock. A station
// page reads the databases when it is asked for.
//
// Start() reads the list once, then binds and serves on a thread of its own; Stop() (also
// run by the destructor) ends both threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/clock.h"
#include "uploadview/station_status.h"
#include "uploadview/status_reader.h"

namespace httplib {
class Server;
}

namespace uploadview {

struct ServerSettings {
  std::string address = "127.0.0.1";
  int port = 0;                  // 0: any free port
  std::string allowed_networks;  // CIDR list; empty: every client
  int threads = 4;
  int refresh_seconds = 30;
  StateRules rules;
};

class StatusServer {
 public:
  using LogFn = std::function<void(const std::string&)>;

  StatusServer(ServerSettings settings, ReaderSettings reader, const common::Clock& clock,
               LogFn log = {});
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  // Reads the station list, binds and starts serving; returns the port. Throws
  // std::runtime_error ("cannot listen on <address>:<port>") or std::invalid_argument (a bad
  // network list).
  int Start();
  void Stop();
  int port() const { return port_; }

  // Reads the station list now (tests and the refresh thread).
  void Refresh();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace uploadview
