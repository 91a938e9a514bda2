// Frames: encoding, length checks and zstd compression of payloads.
#include "remote/transport/frame.h"

#include <zstd.h>

#include <cstring>

#include "remote/transport/zstd_pool.h"

namespace remote {

namespace {
// zstd's fast mode: several times the speed of level 1 for a somewhat larger payload; record
// sets compress to about a quarter either way, and the wire is rarely slower than the encoder.
constexpr int kCompressionLevel = -2;
}  // namespace

FrameCodec::FrameCodec(bool compress, size_t max_frame_bytes)
    : compress_(compress), max_frame_bytes_(max_frame_bytes) {}

FrameCodec::~FrameCodec() = default;

void FrameCodec::Encode(FrameKind kind, const uint8_t* payload, size_t size,
                        std::vector<uint8_t>& out) {
  size_t start = out.size();
  uint8_t flags = 0;
  // Room for the length header and the kind and flags bytes, which count as the first two bytes of
  // the body.
  out.resize(start + kFrameHeaderSize + 2);
  if (compress_ && size > kCompressThreshold) {
    size_t bound = ZSTD_compressBound(size);
    // ZSTD_compressBound gives the worst-case output size, so the compressor can write straight
    // into out.
    out.resize(start + kFrameHeaderSize + 2 + bound);
    size_t n = ZSTD_compressCCtx(zstd_pool::TakeCompressor().get(),
                                 out.data() + start + kFrameHeaderSize + 2, bound, payload, size,
                                 kCompressionLevel);
    // A result no smaller than the input saves nothing, so it is discarded like an error.
    if (ZSTD_isError(n) || n >= size) {
      // Incompressible: send as is.
      out.resize(start + kFrameHeaderSize + 2);
    } else {
      out.resize(start + kFrameHeaderSize + 2 + n);
      flags |= kFrameCompressed;
    }
  }
  if (!(flags & kFrameCompressed)) out.insert(out.end(), payload, payload + size);
  size_t body = out.size() - start - kFrameHeaderSize;
  // The uncompressed size is checked too, so a payload over the limit is refused even when it
  // compresses below it; the decoder refuses such a content size as well.
  if (body > max_frame_bytes_ || size > max_frame_bytes_) {
    // The partial frame is cut off, leaving out as it was before the call.
    out.resize(start);
    throw FrameTooLargeError("message of " + std::to_string(size) +
                             " bytes exceeds the frame limit of " +
                             std::to_string(max_frame_bytes_) + " bytes");
  }
  uint8_t* h = out.data() + start;
  // Length of kind, flags and payload, big-endian: a body of 300 bytes gives 00 00 01 2C.
  h[0] = static_cast<uint8_t>(body >> 24);
  h[1] = static_cast<uint8_t>(body >> 16);
  h[2] = static_cast<uint8_t>(body >> 8);
  h[3] = static_cast<uint8_t>(body);
  h[4] = static_cast<uint8_t>(kind);
  h[5] = flags;
}

// The caller built the frame with header room and its payload already in place; the frame is sent
// uncompressed, with flags 0.
void FrameCodec::Seal(FrameKind kind, std::vector<uint8_t>& frame) const {
  size_t body = frame.size() - kFrameHeaderSize;
  if (body - 2 > max_frame_bytes_)
    throw FrameTooLargeError("message of " + std::to_string(body - 2) +
                             " bytes exceeds the frame limit of " +
                             std::to_string(max_frame_bytes_) + " bytes");
  uint8_t* h = frame.data();
  h[0] = static_cast<uint8_t>(body >> 24);
  h[1] = static_cast<uint8_t>(body >> 16);
  h[2] = static_cast<uint8_t>(body >> 8);
  h[3] = static_cast<uint8_t>(body);
  h[4] = static_cast<uint8_t>(kind);
  h[5] = 0;
}

size_t FrameCodec::BodyLength(const uint8_t header[kFrameHeaderSize]) const {
  size_t n = (size_t{header[0]} << 24) | (size_t{header[1]} << 16) | (size_t{header[2]} << 8) |
             size_t{header[3]};
  // A body holds at least the kind and flags bytes.
  if (n < 2) throw FrameError("malformed frame: length " + std::to_string(n));
  if (n > max_frame_bytes_)
    throw FrameError("frame of " + std::to_string(n) + " bytes exceeds the limit of " +
                     std::to_string(max_frame_bytes_) + " bytes");
  return n;
}

Frame FrameCodec::DecodeBody(const uint8_t* body, size_t size, Reservation* hold) {
  if (size < 2) throw FrameError("malformed frame: too short");
  uint8_t kind = body[0];
  uint8_t flags = body[1];
  if (kind < static_cast<uint8_t>(FrameKind::kHello) ||
      kind > static_cast<uint8_t>(FrameKind::kError))
    throw FrameError("malformed frame: unknown kind " + std::to_string(kind));
  if (flags & ~kFrameCompressed)
    throw FrameError("malformed frame: unknown flags " + std::to_string(flags));
  Frame f;
  f.kind = static_cast<FrameKind>(kind);
  const uint8_t* p = body + 2;
  size_t n = size - 2;
  if (!(flags & kFrameCompressed)) {
    f.payload.assign(p, p + n);
    return f;
  }
  // The declared size from the zstd frame header sizes the output buffer and the reservation, so a
  // frame without it is refused.
  unsigned long long content = ZSTD_getFrameContentSize(p, n);
  if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN)
    throw FrameError("malformed frame: compressed payload without a valid size");
  if (content > max_frame_bytes_)
    throw FrameError("compressed payload of " + std::to_string(content) +
                     " bytes exceeds the limit of " + std::to_string(max_frame_bytes_) + " bytes");
  // Memory is reserved for the whole output before any is allocated; a refusal is reported as a
  // busy server, not as a bad frame.
  if (hold != nullptr && !hold->Grow(static_cast<size_t>(content)))
    throw ServerBusyError("the server is busy: no memory for a request of " +
                          std::to_string(content) + " bytes now; try again later");
  zstd_pool::Decompressor dctx = zstd_pool::TakeDecompressor();
  // A pooled context may keep state from its previous use.
  ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_only);
  // Decompress in steps: the buffer grows with the output, and the inspector sees the first
  // part before the rest is produced.
  const auto total = static_cast<size_t>(content);
  // With an inspector, the first buffer holds at most kInspectBytes so the inspector runs before
  // the rest is decompressed; without one, the buffer has its final size from the start.
  f.payload.resize(std::min(total, inspect_ ? kInspectBytes : total));
  ZSTD_inBuffer in{p, n, 0};
  ZSTD_outBuffer out{f.payload.data(), f.payload.size(), 0};
  bool inspected = !inspect_;
  for (;;) {
    size_t in_before = in.pos, out_before = out.pos;
    size_t r = ZSTD_decompressStream(dctx.get(), &out, &in);
    if (ZSTD_isError(r))
      throw FrameError("malformed frame: compressed payload does not decompress");
    // Runs once, when the first buffer is full or the stream ended sooner; it gets the bytes so
    // far and the declared total.
    if (!inspected && (out.pos == out.size || r == 0)) {
      inspected = true;
      inspect_(f.payload.data(), out.pos, total);
    }
    if (r == 0) break;
    // Doubling, capped at the total: a first buffer of k bytes grows to 2k, then 4k, and so on.
    if (out.pos == out.size && out.size < total) {
      f.payload.resize(std::min(total, 2 * f.payload.size()));
      out.dst = f.payload.data();
      out.size = f.payload.size();
    } else if (in.pos == in.size || (in.pos == in_before && out.pos == out_before)) {
      throw FrameError("malformed frame: compressed payload does not decompress");
    }
  }
  // The output must match the declared size exactly and every compressed byte must be used.
  if (out.pos != total || in.pos != in.size)
    throw FrameError("malformed frame: compressed payload does not decompress");
  return f;
}

}  // namespace remote
