// HandshakeGate: connections that have not completed their hello, waited on by the server's
// event loop.
//
// Until its hello frame has arrived a connection holds no thread, no module and no database
// connection: only its socket, the bytes read so far (the buffer grows with what arrives, and
// a hello may not exceed kMaxHelloBytes) and a deadline. The gate reads whatever arrives,
// checks the frame and the hello message (kind, flags, compression, protocol version,
// intercept) and then asks `admit` whether the server takes the session. Taken connections
// leave the gate as a plain descriptor through `take`, with any bytes read past the hello.
//
// Refusals (a broken frame, a bad hello, a "busy" from admit) are answered with an error frame
// sent without blocking; the gate then reads and discards what the peer still sends for a
// second, so the error is not lost to a reset, and closes. Connections whose hello has not
// arrived by the deadline are closed; every sweep logs one line with how many.
//
// Everything runs on the io_context's one thread: call Add, Sweep and CloseAll from it.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "remote/transport/frame.h"

namespace remote {

// A hello frame is a few dozen bytes; anything longer than this is not one.
inline constexpr size_t kMaxHelloBytes = 64 * 1024;

struct Hello {
  std::string peer;        // "address:port"
  std::string class_name;  // as the client named it (ProgID or CLSID)
  bool compress = false;   // the client asked for the compression intercept
  std::string rest;        // bytes read after the hello frame
  int fd = -1;             // set when the connection is handed over by `take`
};

class HandshakeGate {
 public:
  struct Options {
    int timeout_ms = 5000;       // from connect (or adoption) to a complete hello
    size_t max_pending = 16384;  // beyond this the oldest waiting connection is closed
    std::function<void(std::string_view)> log;
    // Empty to take the session, else the refusal text sent to the client.
    std::function<std::string(const Hello&)> admit;
    // Receives an admitted connection; owns `hello.fd` from then on.
    std::function<void(Hello&&)> take;
  };

  explicit HandshakeGate(Options options);
  ~HandshakeGate();
  HandshakeGate(const HandshakeGate&) = delete;
  HandshakeGate& operator=(const HandshakeGate&) = delete;

  // Starts waiting on a connected socket; `already_read` is the start of its hello.
  void Add(asio::ip::tcp::socket socket, std::string already_read);
  // Closes connections past their deadline and logs what was closed since the last sweep.
  void Sweep();
  // Closes the connection that has waited longest; false when none waits.
  bool CloseOldest();
  void CloseAll();

  // Connections waiting (readable from any thread).
  size_t size() const { return count_.load(std::memory_order_relaxed); }

 private:
  struct Conn;
  using Clock = std::chrono::steady_clock;

  void Arm(uint64_t id);
  void OnReadable(uint64_t id);
  // Checks the bytes read so far; true when the connection left the waiting state.
  bool Examine(uint64_t id, Conn& c);
  void Refuse(uint64_t id, Conn& c, const std::string& message);
  void Close(uint64_t id);

  Options opt_;
  FrameCodec codec_;
  std::map<uint64_t, std::unique_ptr<Conn>> conns_;  // by arrival, so oldest first
  uint64_t next_id_ = 1;
  std::atomic<size_t> count_{0};
  size_t timed_out_ = 0;  // since the last sweep's log line
  size_t evicted_ = 0;
};

}  // namespace remote
