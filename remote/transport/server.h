// Server: the remote-data socket transport's listening end.
//
// Listens on a TCP address and port (default port 211), or takes connections accepted
// elsewhere through Adopt(). A connection costs little until its handshake completes: an event
// loop (one Asio I/O thread) reads the client's hello without a thread, module or database
// connection of its own, within a deadline (handshake_timeout_ms), and closes what does not
// complete in time (remote/transport/handshake_gate.h). A complete hello gets a session with a
// thread of its own (the module's apartment), up to max_modules of them: it looks the class
// up (the in-process ClassRegistry must provide it and the registration file must list it
// with "Sockets" = "1"), creates a module with the class's factory, runs OnCreate, and only
// then answers the hello; a module that cannot be created is refused at the handshake with the
// reason. After that it serves the session's requests one at a time; sessions run in
// parallel, and the I/O thread never runs module code, so a slow call or a slow database never
// holds up accepting or other sessions. The session's thread runs the module's calls; the
// module's creation and destruction (opening and closing its database connection, the deepest
// and most allocating work a session does) run on call workers (remote/transport/
// call_workers.h), so that a session's thread does not keep what they touched while its module
// sits idle. OnCreate, the calls and OnDestroy of one module thus run one after the other, not
// all on one thread.
//
// Memory: a frame's buffer grows with the bytes that arrive; each request's bytes, its
// decompressed payload and the estimated size of what decoding builds are reserved from one
// budget for all requests in flight (max_inflight_bytes) before they are allocated, and a
// request that does not fit is answered "the server is busy". A request holding more elements
// than max_request_elements is refused before it is decoded. An idle session holds no
// compression context (remote/transport/zstd_pool.h). When a module ends the server gives
// freed memory back to the system.
//
// Deadlines: a request frame must arrive whole within read_timeout_ms plus its size at
// min_bytes_per_second, however slowly its bytes trickle; a session idle longer than
// idle_timeout_ms ends (0: never); one whose client has made no call within
// first_call_timeout_ms of its handshake is closed sooner (an error frame tells the client
// why), so that connections which only hold a module cannot keep real clients out.
//
// Fairness: each client address may hold at most max_modules_per_address sessions and
// max_pending_per_address connections waiting for their hello; when the waiting list is
// full, the oldest waiting connection of the address that holds the most is closed, never the
// newcomer. Refusals and closings are logged once per episode with a count.
//
// Errors: an exception escaping a module method is answered with an error frame carrying its
// message and the session goes on; a malformed request body (bad CBOR, unknown request) is
// answered the same way; a frame that breaks the frame rules (oversize, bad length, unknown
// kind, broken compression), a missed deadline or an unknown class or intercept closes that
// session with a logged reason. OnDestroy runs, and the module is destroyed, when the client
// disconnects, when the session is closed for an error, and when the server stops. A client
// that disconnects while its call runs has that call interrupted (Module::Interrupt: the
// running statement ends with an error and its transaction rolls back), so an abandoned
// query does not run on for its whole time-out. Stop() interrupts every module's call in progress
// (Module::Interrupt), closes every session the way a client disconnect would and waits until
// each module is destroyed.
//
// Descriptors: Start() raises the process's soft descriptor limit to the hard limit. When
// accept fails for lack of descriptors the server closes the connection that has waited
// longest for its handshake, or else backs off, and logs once per such episode.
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
  // From connect (or adoption) to a complete hello.
  int handshake_timeout_ms = 5000;
  // A request frame, once begun, must arrive within this time plus its length at
  // min_bytes_per_second.
  int read_timeout_ms = 30000;
  size_t min_bytes_per_second = 32 * 1024;
  // A session that sends nothing for this long is closed; 0 keeps idle sessions open.
  int idle_timeout_ms = 0;
  // A session whose client has made no call this long after the handshake is closed (its
  // module destroyed); 0: never. Once a call was made, idle_timeout_ms alone applies.
  int first_call_timeout_ms = 120'000;
  // Time a reply may wait for a client that does not read.
  int write_timeout_ms = 60000;
  // Sessions (a thread and a module each) beyond this many are refused "the server is busy".
  size_t max_modules = 4096;
  // Sessions one client address may hold; beyond it that address is refused "the server is
  // busy" while the others are still served.
  size_t max_modules_per_address = 64;
  // Connections waiting for their hello; beyond this the oldest waiting connection of the
  // address with the most waiting ones is closed.
  size_t max_pending_handshakes = 16384;
  // Connections one address may have waiting for their hello; beyond it that address's oldest
  // waiting connection is closed.
  size_t max_pending_per_address = 256;
  // Bytes all requests in flight may hold together; beyond it a request is answered "the
  // server is busy". 0: no limit.
  size_t max_inflight_bytes = 1024u << 20;
  // Elements (CBOR items, packet rows and values) one request may hold.
  size_t max_request_elements = 1'000'000;
  // Client networks allowed to connect (CIDR blocks, e.g. "192.168.0.0/16 127.0.0.1");
  // empty: every client. Others are closed at once.
  std::string allowed_networks;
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

  // Binds and starts accepting. Throws RemoteError when the address cannot be bound or the
  // allowed networks cannot be read.
  void Start();
  // Interrupts every module's call in progress, closes the listener and every session, runs
  // OnDestroy of every module and waits for it.
  void Stop();

  // Continues a connection accepted elsewhere (the socket server): `fd` is a connected TCP
  // socket whose first bytes `already_read` (a prefix of the client's hello frame, possibly
  // all of it, possibly empty) were already read from it. The server owns `fd` from the call
  // on. Thread-safe; call after Start().
  void Adopt(int fd, std::string already_read);

  // The bound port (useful with port 0).
  uint16_t port() const;
  // Number of sessions whose module exists.
  size_t ActiveSessions() const;
  // Number of connections accepted and not yet ended (modules or not).
  size_t OpenConnections() const;
  // Number of connections waiting for their hello.
  size_t PendingHandshakes() const;
  // Bytes the requests in flight hold of max_inflight_bytes.
  size_t InflightBytes() const;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace remote
