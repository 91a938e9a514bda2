// Server: the remote-data socket transport's listening end.
//
// Listens on a TCP address and port (default port 211). Every accepted connection is a
// session with a thread of its own (the module's apartment): it reads the client's hello
// within the read time-out, looks the class up (the in-process ClassRegistry must provide
// it and the registration file must list it with "Sockets" = "1"), checks the intercept,
// creates a module with the class's factory, runs OnCreate, and only then answers the hello.
// After that it serves the session's requests one at a time; sessions run in parallel, and
// the acceptor (an Asio I/O thread) never runs module code, so a slow call or a slow
// database never holds up accepting or other sessions.
//
// Errors: an exception escaping a module method is answered with an error frame carrying its
// message and the session goes on; a malformed request body (bad CBOR, unknown request) is
// answered the same way; a frame that breaks the frame rules (oversize, bad length, unknown
// kind, broken compression), a read time-out in the middle of a frame or an unknown class or
// intercept closes that session with a logged reason. OnDestroy runs, and the module is
// destroyed, when the client disconnects (after the call in progress has finished), when the
// session is closed for an error, and when the server stops. Stop() closes every session the
// way a client disconnect would and waits until each module is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "remote/registry.h"
#include "remote/transport/frame.h"

namespace remote {

struct ServerOptions {
  std::string address = "0.0.0.0";
  uint16_t port = 211;  // 0: any free port (see Server::port())
  // An already bound and listening socket to accept on instead of binding address:port (a
  // socket handed over by the service manager). The server takes ownership. -1: none.
  int listen_fd = -1;
  // false: Start() binds nothing; sessions come only through Adopt().
  bool listen = true;
  size_t max_frame_bytes = kDefaultMaxFrameBytes;
  // A client must send its hello, and finish any frame it has begun, within this time.
  int read_timeout_ms = 30000;
  // A session that sends nothing for this long is closed; 0 keeps idle sessions open.
  int idle_timeout_ms = 0;
  // Time a reply may wait for a client that does not read.
  int write_timeout_ms = 60000;
  // Connections beyond this many are refused at once with an error frame (each costs a thread).
  size_t max_connections = 4096;
  // Classes this process can create; null: ProcessClasses().
  const ClassRegistry* classes = nullptr;
  // Registration file consulted for "Sockets"; empty: DefaultRegistrationFile().
  std::string registration_file;
  // Receives one line per notable event (refused class, closed session and why).
  // Null: lines go to standard error.
  std::function<void(std::string_view)> log;
  // Called with the number of live modules after one is created or destroyed (from the
  // session's thread). The host uses it to notice the last module's release.
  std::function<void(size_t)> on_session_count;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts accepting. Throws RemoteError when the address cannot be bound.
  void Start();
  // Continues a connection accepted elsewhere (the socket server): `fd` is a connected TCP
  // socket whose first bytes `already_read` (a prefix of the client's hello frame, possibly
  // all of it, possibly empty) were already read from it. The server owns `fd` from the call
  // on. Thread-safe; call after Start(). The connection counts in OpenConnections() when the
  // call returns.
  void Adopt(int fd, std::string already_read);
  // Closes the listener and every session, runs OnDestroy of every module and waits for it.
  void Stop();

  // The bound port (useful with port 0).
  uint16_t port() const;
  // Number of sessions whose module exists.
  size_t ActiveSessions() const;
  // Number of connections accepted and not yet ended (modules or not).
  size_t OpenConnections() const;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace remote
