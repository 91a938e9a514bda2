// Frames: the unit of the remote-data transport on a TCP stream.
//
//   4 bytes   length N of what follows, big-endian (2 <= N <= frame limit)
//   1 byte    kind (FrameKind)
//   1 byte    flags (kFrameCompressed: the payload is one zstd frame)
//   N-2 bytes payload
//
// Compression is the "intrcpt.DataCompressor" intercept: when both ends agreed on it in the
// handshake, payloads above kCompressThreshold bytes are sent zstd-compressed, and the
// receiving end decompresses them. A compressed payload must declare its content size, which
// must not exceed the frame limit either. Any violation throws FrameError; the receiving end
// then closes the session with the error's text as the logged reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "remote/module.h"
#include "remote/transport/memory_budget.h"

namespace remote {

// A frame that breaks the rules above. Derives from RemoteError so clients see one kind.
class FrameError : public RemoteError {
 public:
  using RemoteError::RemoteError;
};

// The server's memory budget for requests in flight cannot take this request now; the
// request was read past (or never decoded) and the session goes on.
class ServerBusyError : public RemoteError {
 public:
  using RemoteError::RemoteError;
};

// An outgoing message larger than the frame limit; nothing was sent.
class FrameTooLargeError : public FrameError {
 public:
  using FrameError::FrameError;
};

enum class FrameKind : uint8_t {
  kHello = 1,    // client -> server: class, intercept, protocol version
  kWelcome = 2,  // server -> client: the class was created
  kRequest = 3,  // client -> server: one request
  kReply = 4,    // server -> client: the request's results
  kError = 5,    // server -> client: the request (or the handshake) failed; text inside
};

inline constexpr uint8_t kFrameCompressed = 0x01;
inline constexpr size_t kFrameHeaderSize = 4;
// Room a payload built in place leaves in front of itself: length, kind and flags.
inline constexpr size_t kFramePrefix = kFrameHeaderSize + 2;
inline constexpr size_t kDefaultMaxFrameBytes = 64u << 20;
inline constexpr size_t kCompressThreshold = 1024;
inline constexpr size_t kInspectBytes = 64 * 1024;

// The compression intercept both ends name in the handshake.
inline constexpr const char* kCompressorName = "intrcpt.DataCompressor";
inline constexpr const char* kCompressorGuid = "{0EA068F5-DC59-416A-941C-B5A9CD3ADADC}";

struct Frame {
  FrameKind kind = FrameKind::kRequest;
  std::vector<uint8_t> payload;
  // The bytes this frame holds of the server's memory budget (none on a client), kept for as
  // long as the request is being decoded and answered.
  Reservation hold;
};

// Frame encoding and decoding for one connection end. The zstd contexts a frame needs are
// taken from the process's pool for that frame only (remote/transport/zstd_pool.h), so an idle
// connection holds none.
class FrameCodec {
 public:
  // `compress`: compress outgoing payloads above the threshold (the intercept is on).
  FrameCodec(bool compress, size_t max_frame_bytes);
  ~FrameCodec();
  FrameCodec(const FrameCodec&) = delete;
  FrameCodec& operator=(const FrameCodec&) = delete;

  void set_compress(bool on) { compress_ = on; }
  // Called with the first part of each compressed payload as it is decompressed (up to
  // kInspectBytes, and the payload's declared size); it may throw to refuse the payload before
  // the rest is decompressed. The server checks the message's cost this way.
  using Inspector = std::function<void(const uint8_t* part, size_t size, size_t total)>;
  void set_inspector(Inspector inspect) { inspect_ = std::move(inspect); }
  bool compress() const { return compress_; }
  size_t max_frame_bytes() const { return max_frame_bytes_; }

  // Appends the whole frame (header included) to `out`. Throws FrameError when the frame
  // would exceed the limit.
  void Encode(FrameKind kind, const uint8_t* payload, size_t size, std::vector<uint8_t>& out);
  // Fills in the first kFramePrefix bytes of `frame` (the payload follows them) for an
  // uncompressed frame. Throws FrameTooLargeError when it exceeds the limit.
  void Seal(FrameKind kind, std::vector<uint8_t>& frame) const;
  // Reads the length field; throws FrameError when it is below 2 or above the limit.
  size_t BodyLength(const uint8_t header[kFrameHeaderSize]) const;
  // Decodes a frame body (kind, flags, payload) of `size` bytes. A compressed payload's
  // declared size is checked against the limit, and reserved in `hold` (when given), before
  // it is decompressed; a reservation that does not fit throws ServerBusyError.
  Frame DecodeBody(const uint8_t* body, size_t size, Reservation* hold = nullptr);

 private:
  bool compress_;
  size_t max_frame_bytes_;
  Inspector inspect_;
};

}  // namespace remote
