// FrameStream: buffered frame reads and writes on a socket with poll()-based time-outs.
#include "remote/transport/stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace remote {

namespace {
// Initial read buffer: enough for a typical request, small enough that thousands of idle
// sessions stay cheap. It grows to the frame in progress and shrinks back after large ones.
constexpr size_t kReadChunk = 4 * 1024;
constexpr size_t kKeepBuffer = 256 * 1024;
}  // namespace

FrameStream::FrameStream(int fd, size_t max_frame_bytes) : fd_(fd), codec_(false, max_frame_bytes) {
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Blocking descriptor: the wait for a frame's first bytes is one recv with a receive
  // time-out instead of poll and recv. Every other read and write passes MSG_DONTWAIT.
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  in_.resize(kReadChunk);
}

FrameStream::~FrameStream() {
  if (fd_ >= 0) ::close(fd_);
}

void FrameStream::Shutdown() {
  shut_down_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

void FrameStream::Linger(int ms, size_t max_bytes) {
  ::shutdown(fd_, SHUT_WR);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  size_t discarded = 0;
  char buf[16384];
  while (discarded < max_bytes && !shut_down_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    discarded += static_cast<size_t>(n);
  }
}

std::string PeerAddressText(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
  } else {
    return "local";
  }
  return std::string(host) + ":" + std::to_string(port);
}

bool FrameStream::Wait(short events, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    pollfd p{fd_, events, 0};
    int wait = -1;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      wait = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    int r = ::poll(&p, 1, wait);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) throw TransportError(std::string("poll failed: ") + std::strerror(errno));
  }
}

namespace {
int MillisUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), INT32_MAX));
}
}  // namespace

void FrameStream::Preload(std::string_view bytes) {
  if (in_.size() - in_end_ < bytes.size()) in_.resize(in_end_ + bytes.size());
  std::memcpy(in_.data() + in_end_, bytes.data(), bytes.size());
  in_end_ += bytes.size();
}

bool FrameStream::Fill(size_t n, int first_ms, Deadline deadline, bool frame_started) {
  if (in_end_ - in_begin_ >= n) return true;
  if (in_begin_ > 0) {
    std::memmove(in_.data(), in_.data() + in_begin_, in_end_ - in_begin_);
    in_end_ -= in_begin_;
    in_begin_ = 0;
  }
  if (in_end_ > 0) frame_started = true;
  // Nothing of a frame yet: block in recv itself for up to `first_ms`.
  if (in_end_ == 0 && !frame_started) {
    if (shut_down_) return false;
    SetReceiveTimeout(first_ms);
    for (;;) {
      ssize_t got = ::recv(fd_, in_.data(), in_.size(), 0);
      if (got > 0) {
        in_end_ = static_cast<size_t>(got);
        frame_started = true;
        break;
      }
      if (got == 0 || shut_down_) return false;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        throw TransportError("read time-out: no data from the peer");
      throw TransportError(std::string("connection lost: ") + std::strerror(errno));
    }
  }
  // Wait first, then read: the rest of a frame is rarely there already, and this saves the
  // failing recv. After a read that filled all the space offered, read again at once.
  bool read_first = in_end_ == in_.size();
  while (in_end_ < n) {
    // The buffer grows with what has arrived (doubling), never to a size only claimed.
    if (in_end_ == in_.size()) in_.resize(std::min(n, std::max(2 * in_.size(), kReadChunk)));
    if (!read_first) {
      if (shut_down_ && !frame_started) return false;
      if (!Wait(POLLIN, frame_started ? MillisUntil(deadline) : first_ms)) {
        throw TransportError(frame_started ? "read time-out in the middle of a frame"
                                           : "read time-out: no data from the peer");
      }
    }
    size_t space = in_.size() - in_end_;
    ssize_t got = ::recv(fd_, in_.data() + in_end_, space, MSG_DONTWAIT);
    if (got > 0) {
      in_end_ += static_cast<size_t>(got);
      frame_started = true;
      read_first = static_cast<size_t>(got) == space;
      continue;
    }
    read_first = false;
    if (got == 0) {
      if (!frame_started && in_end_ == 0) return false;
      throw TransportError("connection closed in the middle of a frame");
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    if (shut_down_ && !frame_started) return false;
    throw TransportError(std::string("connection lost: ") + std::strerror(errno));
  }
  return true;
}

void FrameStream::SetReceiveTimeout(int ms) {
  if (ms == receive_timeout_ms_) return;
  timeval tv{};
  if (ms > 0) {
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
  } else if (ms == 0) {
    tv.tv_usec = 1;  // as good as no wait (0 would mean for ever)
  }
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  receive_timeout_ms_ = ms;
}

void FrameStream::Skip(size_t n, Deadline deadline) {
  size_t buffered = std::min(n, in_end_ - in_begin_);
  in_begin_ += buffered;
  n -= buffered;
  if (in_begin_ == in_end_) in_begin_ = in_end_ = 0;
  uint8_t scratch[16384];
  while (n > 0) {
    if (!Wait(POLLIN, MillisUntil(deadline)))
      throw TransportError("read time-out in the middle of a frame");
    ssize_t got = ::recv(fd_, scratch, std::min(n, sizeof scratch), MSG_DONTWAIT);
    if (got > 0) {
      n -= static_cast<size_t>(got);
      continue;
    }
    if (got == 0) throw TransportError("connection closed in the middle of a frame");
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    throw TransportError(std::string("connection lost: ") + std::strerror(errno));
  }
}

std::optional<Frame> FrameStream::Read(int idle_ms, int frame_ms) {
  using Clock = std::chrono::steady_clock;
  // The header's deadline starts with the frame's first byte; Fill measures from its wait.
  auto header_deadline = Clock::now() + std::chrono::milliseconds(frame_ms < 0 ? 0 : frame_ms);
  bool started = in_end_ > in_begin_;
  if (!started && idle_ms != 0) {
    // Wait for the first byte separately, so the frame's deadline starts when it arrives.
    if (!Fill(1, idle_ms, header_deadline, false)) return std::nullopt;
    header_deadline = Clock::now() + std::chrono::milliseconds(frame_ms < 0 ? 0 : frame_ms);
  }
  if (!Fill(kFrameHeaderSize, idle_ms, header_deadline, started)) return std::nullopt;
  size_t body = codec_.BodyLength(in_.data() + in_begin_);
  auto deadline = header_deadline;
  if (min_rate_ > 0)
    deadline += std::chrono::milliseconds(static_cast<int64_t>(body * 1000 / min_rate_));
  Reservation hold(budget_);
  if (!hold.Grow(kFrameHeaderSize + body)) {
    in_begin_ += kFrameHeaderSize;
    Skip(body, deadline);
    throw ServerBusyError("the server is busy: no memory for a request of " + std::to_string(body) +
                          " bytes now; try again later");
  }
  Fill(kFrameHeaderSize + body, idle_ms, deadline, true);
  // Past the frame before decoding it, so a refused frame leaves the stream in step.
  const uint8_t* p = in_.data() + in_begin_ + kFrameHeaderSize;
  in_begin_ += kFrameHeaderSize + body;
  Frame f = codec_.DecodeBody(p, body, budget_ != nullptr ? &hold : nullptr);
  f.hold = std::move(hold);
  if (in_begin_ == in_end_) in_begin_ = in_end_ = 0;
  // Give back the memory of an unusually large frame.
  if (in_.size() > kKeepBuffer && in_end_ - in_begin_ < kReadChunk) {
    std::vector<uint8_t> smaller(in_.begin() + static_cast<ptrdiff_t>(in_begin_),
                                 in_.begin() + static_cast<ptrdiff_t>(in_end_));
    smaller.resize(kReadChunk);
    in_.swap(smaller);
    in_end_ -= in_begin_;
    in_begin_ = 0;
  }
  return f;
}

void FrameStream::Write(FrameKind kind, const std::vector<uint8_t>& payload, int timeout_ms) {
  Write(kind, payload.data(), payload.size(), timeout_ms);
}

void FrameStream::Write(FrameKind kind, const uint8_t* payload, size_t size, int timeout_ms) {
  out_.clear();
  codec_.Encode(kind, payload, size, out_);
  SendAll(out_.data(), out_.size(), timeout_ms);
  if (out_.capacity() > kKeepBuffer) std::vector<uint8_t>().swap(out_);
}

void FrameStream::WriteFrame(FrameKind kind, std::vector<uint8_t>& frame, int timeout_ms) {
  size_t size = frame.size() - kFramePrefix;
  if (codec_.compress() && size > kCompressThreshold) {
    Write(kind, frame.data() + kFramePrefix, size, timeout_ms);
    return;
  }
  codec_.Seal(kind, frame);
  SendAll(frame.data(), frame.size(), timeout_ms);
}

void FrameStream::SendAll(const uint8_t* data, size_t size, int timeout_ms) {
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(fd_, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!Wait(POLLOUT, timeout_ms))
        throw TransportError("write time-out: the peer does not read");
      continue;
    }
    throw TransportError(std::string("connection lost while sending: ") + std::strerror(errno));
  }
}

}  // namespace remote
