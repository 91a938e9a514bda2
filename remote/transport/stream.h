// FrameStream: frames over one connected TCP socket, with deadlines.
//
// Reads are buffered (one recv usually brings a whole request); each frame is written with a
// single send where the kernel takes it. The read buffer grows with the bytes that arrive,
// never with what a frame's length field claims. Deadlines: Read waits up to `idle_ms` for the
// first byte of a frame (-1: no limit); from then on the whole frame must arrive within
// `frame_ms` plus the time its length takes at the minimum transfer rate (set_min_rate), however
// the bytes trickle in. Write waits up to its time-out whenever the peer's window is full. A
// missed deadline or a reset throws TransportError; a frame that breaks the frame rules throws
// FrameError.
//
// With a memory budget (set_budget), each frame's claimed size is reserved before its body is
// read and held by the returned Frame; when it does not fit, the body is read past and Read
// throws ServerBusyError with the stream still in step.
//
// One thread reads and one thread writes at a time; Shutdown() may be called from any thread
// to wake a blocked reader (the peer sees the connection close). The socket is closed by the
// destructor.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/transport/frame.h"

namespace remote {

class TransportError : public RemoteError {
 public:
  using RemoteError::RemoteError;
};

// The peer of a connected socket as "address:port"; "local" for a non-IP peer, "?" when the
// socket has none.
std::string PeerAddressText(int fd);

class FrameStream {
 public:
  FrameStream(int fd, size_t max_frame_bytes);
  ~FrameStream();
  FrameStream(const FrameStream&) = delete;
  FrameStream& operator=(const FrameStream&) = delete;

  // The next frame; nullopt when the peer closed the connection between frames.
  std::optional<Frame> Read(int idle_ms, int frame_ms);

  // Bytes already read from the socket elsewhere (the start of the peer's first frame).
  void Preload(std::string_view bytes);
  // Slowest transfer a frame's deadline allows for (bytes per second; 0: `frame_ms` only).
  void set_min_rate(size_t bytes_per_second) { min_rate_ = bytes_per_second; }
  void set_budget(MemoryBudget* budget) { budget_ = budget; }
  void Write(FrameKind kind, const std::vector<uint8_t>& payload, int timeout_ms);
  void Write(FrameKind kind, const uint8_t* payload, size_t size, int timeout_ms);
  // Writes a payload built after kFramePrefix bytes of room in `frame`; when it is not to be
  // compressed it is sent from there without a copy.
  void WriteFrame(FrameKind kind, std::vector<uint8_t>& frame, int timeout_ms);

  // Ends our sending side and discards what the peer still sends, for up to `ms` and
  // `max_bytes`, so that a frame just written (an error) reaches the peer before the close
  // instead of being lost to a reset.
  void Linger(int ms, size_t max_bytes);

  // Shuts the socket down in both directions; blocked reads and writes return.
  void Shutdown();
  bool is_shut_down() const { return shut_down_; }

  FrameCodec& codec() { return codec_; }
  // Bytes the read buffer holds room for (it follows what arrived, not what was claimed).
  size_t buffer_capacity() const { return in_.size(); }
  int fd() const { return fd_; }
  std::string PeerText() const { return PeerAddressText(fd_); }

 private:
  // Waits until the socket is readable (or writable); false on time-out.
  bool Wait(short events, int timeout_ms);
  using Deadline = std::chrono::steady_clock::time_point;
  // Makes at least `n` bytes available in the buffer; false on a clean close before any.
  // Waits for the first byte up to `first_ms` (-1: no limit) unless a frame has begun, and
  // for everything else until `deadline`.
  bool Fill(size_t n, int first_ms, Deadline deadline, bool frame_started);
  void SendAll(const uint8_t* data, size_t size, int timeout_ms);
  // SO_RCVTIMEO for blocking receives; -1: no limit. Set only when it changes.
  void SetReceiveTimeout(int ms);
  // Reads past the next `n` bytes of the stream (buffered or not) until `deadline`.
  void Skip(size_t n, Deadline deadline);

  int fd_;
  std::atomic<bool> shut_down_{false};
  FrameCodec codec_;
  std::vector<uint8_t> in_;
  size_t in_begin_ = 0;
  size_t in_end_ = 0;
  std::vector<uint8_t> out_;
  size_t min_rate_ = 0;
  int receive_timeout_ms_ = -1;
  MemoryBudget* budget_ = nullptr;
};

}  // namespace remote
