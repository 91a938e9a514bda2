// The host's event loop: one thread runs the timers' ticks, the address-query listener and
// whatever the window posts to the core.
//
//   HostLoop loop;
//   uint16_t port = loop.OpenAddressListener("0.0.0.0", 212);  // throws std::runtime_error
//   loop.Run(tick, std::chrono::milliseconds(200));              // until Stop()
//
// Address-query listener: every arrival on a connection is judged alone: the bytes available
// at that moment, upper-cased, equal to "GETIP" are answered with the client's IPv4 address in
// dotted form and no line end; anything else gets no answer. A connection stays open until
// the client closes it, with one bound: at most `max_connections` are open at once, and a
// newcomer beyond that closes the one that has been idle longest (otherwise clients that
// never close would hold the process's descriptors for good). When accepting fails (out of
// descriptors) the listener closes the longest idle connection, or else waits before it tries
// again (10 ms, doubling up to a second), and logs one line when such an episode starts and
// one when it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace appserver {

class HostLoop {
 public:
  HostLoop();
  ~HostLoop();
  HostLoop(const HostLoop&) = delete;
  HostLoop& operator=(const HostLoop&) = delete;

  // Opens the listener; returns the bound port. Throws std::runtime_error naming the cause.
  // `log` receives the listener's notable events (none when empty).
  uint16_t OpenAddressListener(const std::string& address, uint16_t port,
                               size_t max_connections = kDefaultMaxAddressQueries,
                               std::function<void(std::string_view)> log = {});
  // Address-query connections open now.
  size_t AddressQueryConnections() const;

  static constexpr size_t kDefaultMaxAddressQueries = 256;
  void CloseAddressListener();

  // Ends Run() on SIGTERM or SIGINT (the program without a window).
  void StopOnSignals(std::function<void(int)> on_signal);

  // Runs the loop on the calling thread, calling `tick` every `period`, until Stop().
  void Run(const std::function<void()>& tick, std::chrono::milliseconds period);
  // Runs `task` on the loop's thread. Thread-safe.
  void Post(std::function<void()> task);
  // Ends Run() soon. Thread-safe.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace appserver
