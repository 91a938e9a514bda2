// Blocking socket primitives of the upload exchange.
//
// A connection may be ended from another thread (watchdog, operator stop): that thread
// raises the connection's cancel flag and shuts the socket down, so a blocked call fails
// and no further call is made. All sends use MSG_NOSIGNAL (a closed peer never raises
// SIGPIPE).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace receiver {

// Sends every byte of `bytes`; stops when all are sent or a send reports 0 or an error
// (interrupted calls are repeated). An empty text is sent without a call. Sends nothing
// and fails once `cancelled` is set.
bool SendAll(int socket, std::string_view bytes, const std::atomic<bool>* cancelled = nullptr);

// Receives until `count` bytes arrived or a receive reports 0 (peer closed) or an error;
// returns what arrived. A count of 0 or less returns nothing without a call.
std::string ReceiveExact(int socket, int64_t count, const std::atomic<bool>* cancelled = nullptr);

// The watch mark of a slot: set to 1 right before a watched blocking call and to 0 right
// after it. The watchdog adds ticks only while it is above 0 (compare-and-increment), so
// its increment never overwrites the worker's reset.
class WatchMark {
 public:
  explicit WatchMark(std::atomic<int32_t>* mark) : mark_(mark) {
    if (mark_) mark_->store(1);
  }
  ~WatchMark() {
    if (mark_) mark_->store(0);
  }
  WatchMark(const WatchMark&) = delete;
  WatchMark& operator=(const WatchMark&) = delete;

 private:
  std::atomic<int32_t>* mark_;
};

// One watchdog tick for a mark: adds 1 when the mark is above 0 and returns the new value;
// returns 0 (and changes nothing) when no watched call is in progress.
int32_t TickWatchMark(std::atomic<int32_t>& mark);

// Sends one reply frame (header, then the GBK text when not empty), each part as a
// separate watched call. True only when both parts went out completely.
bool SendReply(int socket, std::string_view code, std::string_view date8,
               std::string_view utf8_text, std::atomic<int32_t>* watch,
               const std::atomic<bool>* cancelled);

}  // namespace receiver
