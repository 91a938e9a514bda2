// FrameStream: frames over one connected TCP socket, with time-outs.
//
// Reads are buffered (one recv usually brings a whole request); each frame is written with a
// single send where the kernel takes it. Time-outs: Read waits up to `idle_ms` for the first
// byte of a frame (-1: no limit) and up to `read_ms` for each further part of it; Write waits
// up to its time-out whenever the peer's window is full. A time-out or a reset throws
// TransportError; a frame that breaks the frame rules throws FrameError.
//
// One thread reads and one thread writes at a time; Shutdown() may be called from any thread
// to wake a blocked reader (the peer sees the connection close). The socket is closed by the
// destructor.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "remote/transport/frame.h"

namespace remote {

class TransportError : public RemoteError {
 public:
  using RemoteError::RemoteError;
};

class FrameStream {
 public:
  FrameStream(int fd, size_t max_frame_bytes);
  ~FrameStream();
  FrameStream(const FrameStream&) = delete;
  FrameStream& operator=(const FrameStream&) = delete;

  // The next frame; nullopt when the peer closed the connection between frames.
  std::optional<Frame> Read(int idle_ms, int read_ms);
  void Write(FrameKind kind, const std::vector<uint8_t>& payload, int timeout_ms);
  void Write(FrameKind kind, const uint8_t* payload, size_t size, int timeout_ms);

  // Ends our sending side and discards what the peer still sends, for up to `ms` and
  // `max_bytes`, so that a frame just written (an error) reaches the peer before the close
  // instead of being lost to a reset.
  void Linger(int ms, size_t max_bytes);

  // Shuts the socket down in both directions; blocked reads and writes return.
  void Shutdown();
  bool is_shut_down() const { return shut_down_; }

  // Puts bytes already read from the socket elsewhere in front of what arrives next.
  void Preload(const std::string& bytes);

  FrameCodec& codec() { return codec_; }
  int fd() const { return fd_; }
  std::string PeerText() const;

 private:
  // Waits until the socket is readable (or writable); false on time-out.
  bool Wait(short events, int timeout_ms);
  // Makes at least `n` bytes available in the buffer; false on a clean close before any.
  bool Fill(size_t n, int first_ms, int rest_ms, bool frame_started);

  int fd_;
  std::atomic<bool> shut_down_{false};
  FrameCodec codec_;
  std::vector<uint8_t> in_;
  size_t in_begin_ = 0;
  size_t in_end_ = 0;
  std::vector<uint8_t> out_;
};

}  // namespace remote
