// SocketServer: every remote class of the machine on one TCP port.
//
// Accepts client connections on the transport port (default 211) or on sockets inherited
// from the service manager, reads each client's hello (nothing more), looks the class up in
// the class registration file (by ProgID or CLSID; only "Sockets" = "1" classes) and passes
// the connection, with the hello bytes already read, to a process that serves the class over
// the link (remote/sockserv/link_protocol.h). After the hand-over the session runs between the
// client and the serving process alone.
//
// Serving processes connect to the link socket and announce their classes: user-started
// servers for as long as they run, and processes this server started itself. When a class
// is asked for that no process serves, its registered "LocalServer" executable is started
// from its own folder with "--automation" (and WORKSHOP_SOCKSERV_SOCKET naming the link), and
// the client waits up to start_timeout_ms for it to announce the class. A class registered
// without an executable is never started here: its clients wait the same time for a process
// started elsewhere (a service) to announce it. A class that is
// unknown, not allowed through sockets, or cannot be started is refused with an error frame
// (the transport's refusal) and a log line.
//
// One thread runs an event loop: no client, serving process or start ever blocks it. A hello
// must arrive within hello_timeout_ms. At most max_pending connections wait for their hello
// or their hand-over at once, and at most max_pending_per_address of one client address wait
// for their hello: a newcomer beyond either closes the oldest connection still waiting for
// its hello (of its own address, or of the address with the most waiting), so that one
// address cannot lock the others out; only when no connection waits for its hello is the
// newcomer refused. A serving process that ends or dies before taking a connection handed to
// it gets that connection passed on again (up to two more times), then it is refused.
// Refusals and closings are logged once per episode with a count.
//
// A started process that has not announced its class within start_timeout_ms is ended
// (SIGTERM, then SIGKILL after kill_grace_ms), and the class is not started again for a
// while: 1 s after the first failed start, doubling with each further failure up to
// max_start_backoff_ms; clients asking for it meanwhile are refused. An announcement ends the
// back-off.
//
// Security: only processes of the server's own user (or root) may announce classes; the link
// socket is created with mode 0660.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace remote::sockserv {

struct SocketServerOptions {
  std::string address = "0.0.0.0";
  uint16_t port = 211;  // 0: any free port (see port())
  // Listening sockets inherited from the service manager; when given, address and port are
  // not bound. The server takes ownership.
  std::vector<int> listen_fds;
  std::string link_path;          // empty: DefaultLinkPath()
  std::string registration_file;  // empty: DefaultRegistrationFile()
  int hello_timeout_ms = 30000;
  int start_timeout_ms = 15000;     // automation start: time for the process to announce
  int handover_timeout_ms = 10000;  // time for a serving process to take a connection
  size_t max_pending = 8192;
  size_t max_pending_per_address = 256;
  int kill_grace_ms = 5000;  // SIGTERM to SIGKILL for a start that failed
  int max_start_backoff_ms = 60000;
  // One line per notable event. Null: standard error.
  std::function<void(std::string_view)> log;
};

struct SocketServerStats {
  uint64_t accepted = 0;
  uint64_t handed_over = 0;  // taken by a serving process
  uint64_t refused = 0;
  uint64_t started = 0;  // automation starts
  uint64_t evicted = 0;  // waiting connections closed to make room for newcomers
  uint64_t killed = 0;   // started processes ended for not announcing in time
  size_t pending = 0;    // connections waiting for their hello or hand-over
  size_t serving_processes = 0;
};

class SocketServer {
 public:
  explicit SocketServer(SocketServerOptions options);
  ~SocketServer();  // Stop()
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // Binds the port and the link socket and starts the event loop thread. Throws
  // std::runtime_error when either cannot be bound.
  void Start();
  // Stops accepting, closes the connections still waiting and the links (serving processes
  // keep their sessions and, when started by automation, end after their last client).
  void Stop();

  uint16_t port() const;
  const std::string& link_path() const;
  SocketServerStats Stats() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace remote::sockserv
