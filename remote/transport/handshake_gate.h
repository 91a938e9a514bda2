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
// sent without blocking and reported through `refused`; the gate then reads and discards what
// the peer still sends for a second, so the error is not lost to a reset, and closes.
// Connections whose hello has not arrived by the deadline are closed.
//
// Fairness: one address (the peer's IP address) may have at most max_per_address connections
// waiting; a newcomer beyond that closes the oldest waiting connection of its own address.
// When max_pending are waiting in all, a newcomer closes the oldest waiting connection of the
// address that has the most waiting, so that one busy address cannot push the others out.
// Closings are reported through `closed`, with their count, for the caller's episode log.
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
#include <set>
#include <string>
#include <string_view>

#include "remote/transport/frame.h"

namespace remote {

// A hello frame is a few dozen bytes; anything longer than this is not one.
inline constexpr size_t kMaxHelloBytes = 64 * 1024;

struct Hello {
  std::string peer;        // "address:port"
  std::string address;     // the peer's address alone
  std::string class_name;  // as the client named it (ProgID or CLSID)
  bool compress = false;   // the client asked for the compression intercept
  std::string rest;        // bytes read after the hello frame
  int fd = -1;             // set when the connection is handed over by `take`
};

class HandshakeGate {
 public:
  struct Options {
    int timeout_ms = 5000;       // from connect (or adoption) to a complete hello
    size_t max_pending = 16384;  // in all; see Fairness above
    size_t max_per_address = 256;
    // A refusal: the peer ("address:port") and the text sent to it.
    std::function<void(const std::string& peer, const std::string& message)> refused;
    // `count` connections closed without a session, and why (a stable text).
    std::function<void(std::string_view why, size_t count)> closed;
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
  // Closes connections past their deadline.
  void Sweep();
  // Closes the connection that has waited longest, of the address with the most waiting;
  // false when none waits.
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
  // Erases a connection and its place in by_address_; the iterator after it.
  std::map<uint64_t, std::unique_ptr<Conn>>::iterator Erase(
      std::map<uint64_t, std::unique_ptr<Conn>>::iterator it);

  Options opt_;
  FrameCodec codec_;
  std::map<uint64_t, std::unique_ptr<Conn>> conns_;       // by arrival, so oldest first
  std::map<std::string, std::set<uint64_t>> by_address_;  // waiting ids of each address
  uint64_t next_id_ = 1;
  std::atomic<size_t> count_{0};
};

}  // namespace remote
