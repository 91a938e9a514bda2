/*
 * Blocking send and receive loops that repeat interrupted calls and check a cancel flag before
 * each call. Also provides the watchdog's tick on a watch mark, and reply sending that wraps each
 * part of a reply in its own WatchMark.
 */
#include "receiver/core/socket_io.h"

#include <sys/socket.h>
#include <cerrno>

#include "common/gbk.h"
#include "receiver/core/reply_frame.h"

namespace receiver {

bool SendAll(int socket, std::string_view bytes, const std::atomic<bool>* cancelled) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (cancelled && cancelled->load()) return false;
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE. The loop
    // resends the rest after a partial send.
    const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::string ReceiveExact(int socket, int64_t count, const std::atomic<bool>* cancelled) {
  std::string out;
  if (count <= 0) return out;
  out.resize(static_cast<size_t>(count));
  size_t got = 0;
  while (got < out.size()) {
    if (cancelled && cancelled->load()) break;
    const ssize_t n = ::recv(socket, out.data() + got, out.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // Shrinks the result to the bytes that arrived, so a peer close, error or cancel after 10 of 32
  // bytes returns those 10.
  out.resize(got);
  return out;
}

int32_t TickWatchMark(std::atomic<int32_t>& mark) {
  int32_t v = mark.load();
  // On failure compare_exchange_weak reloads v. If the worker has reset the mark to 0, the loop
  // ends and returns 0 without writing. A spurious failure just retries with the same value.
  while (v > 0) {
    if (mark.compare_exchange_weak(v, v + 1)) return v + 1;
  }
  return 0;
}

bool SendReply(int socket, std::string_view code, std::string_view date8,
               std::string_view utf8_text, std::atomic<int32_t>* watch,
               const std::atomic<bool>* cancelled) {
  const std::string body = common::Utf8ToGbk(utf8_text);
  const std::string header = BuildReplyHeader(code, date8, static_cast<int64_t>(body.size()));
  {
    // The header and body get separate scopes, so the mark is 0 between the two sends and the
    // watchdog only counts time spent inside a send.
    WatchMark mark(watch);
    if (!SendAll(socket, header, cancelled)) return false;
  }
  // A body that encodes to no bytes is done after the header alone.
  if (body.empty()) return true;
  WatchMark mark(watch);
  return SendAll(socket, body, cancelled);
}

}  // namespace receiver
