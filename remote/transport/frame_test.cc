// Frames: layout, compression and the limits.
#include "remote/transport/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "remote/transport/zstd_pool.h"

namespace remote {
namespace {

// Encodes with one codec and decodes with another. The EXPECT checks that the length field
// accounts for every byte after the header. `wire` receives a copy of the encoded bytes. No
// reservation is passed, so the budget plays no part here.
Frame RoundTrip(FrameCodec& sender, FrameCodec& receiver, FrameKind kind,
                const std::vector<uint8_t>& payload, std::vector<uint8_t>* wire = nullptr) {
  std::vector<uint8_t> out;
  sender.Encode(kind, payload.data(), payload.size(), out);
  if (wire) *wire = out;
  size_t n = receiver.BodyLength(out.data());
  EXPECT_EQ(n + kFrameHeaderSize, out.size());
  return receiver.DecodeBody(out.data() + kFrameHeaderSize, n);
}

TEST(RemoteFrameTest, LayoutIsLengthKindFlagsPayload) {
  FrameCodec a(true, kDefaultMaxFrameBytes), b(false, kDefaultMaxFrameBytes);
  std::vector<uint8_t> wire;
  Frame f = RoundTrip(a, b, FrameKind::kReply, {'h', 'i'}, &wire);
  // Length 4 covers the kind, the flags and the two payload bytes. A 2-byte payload is below
  // kCompressThreshold, so the flags byte is 0 even though `a` compresses.
  EXPECT_EQ(wire, (std::vector<uint8_t>{0, 0, 0, 4, 4, 0, 'h', 'i'}));
  EXPECT_EQ(f.kind, FrameKind::kReply);
  EXPECT_EQ(f.payload, (std::vector<uint8_t>{'h', 'i'}));
}

TEST(RemoteFrameTest, LargePayloadsAreCompressedWhenTheInterceptIsOn) {
  std::vector<uint8_t> payload(100000);
  // The repeating i % 7 pattern compresses well, which makes the size check below meaningful.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i % 7);
  FrameCodec on(true, kDefaultMaxFrameBytes), off(false, kDefaultMaxFrameBytes);
  std::vector<uint8_t> wire;
  EXPECT_EQ(RoundTrip(on, off, FrameKind::kRequest, payload, &wire).payload, payload);
  // wire[5] is the flags byte: 4 length bytes, then the kind, then the flags. The sender alone
  // decides on compression, and a receiver whose compress is off still decompresses.
  EXPECT_EQ(wire[5], kFrameCompressed);
  EXPECT_LT(wire.size(), payload.size() / 10);
  EXPECT_EQ(RoundTrip(off, on, FrameKind::kRequest, payload, &wire).payload, payload);
  EXPECT_EQ(wire[5], 0);
}

TEST(RemoteFrameTest, CodecsBorrowCompressionContextsForOneFrameOnly) {
  std::vector<uint8_t> payload(100000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i % 13);
  // The pool's counts are taken before the codecs exist, so a context left behind by earlier tests
  // does not count against this test.
  const zstd_pool::Counts before = zstd_pool::CurrentCounts();
  // Many connection ends, each having sent and received a compressed frame, and all still open.
  std::vector<std::unique_ptr<FrameCodec>> ends;
  // 80 codecs that all stay alive, each having compressed and decompressed one 100000-byte
  // payload.
  for (int i = 0; i < 40; ++i) {
    ends.push_back(std::make_unique<FrameCodec>(true, kDefaultMaxFrameBytes));
    ends.push_back(std::make_unique<FrameCodec>(true, kDefaultMaxFrameBytes));
    FrameCodec& a = *ends[ends.size() - 2];
    FrameCodec& b = *ends.back();
    EXPECT_EQ(RoundTrip(a, b, FrameKind::kRequest, payload).payload, payload);
    EXPECT_EQ(RoundTrip(b, a, FrameKind::kReply, payload).payload, payload);
  }
  // No context is held by an end: every one that exists is idle in the pool, and at most the
  // pool's few are kept.
  const zstd_pool::Counts after = zstd_pool::CurrentCounts();
  EXPECT_EQ(after.live_compressors, after.idle_compressors);
  EXPECT_EQ(after.live_decompressors, after.idle_decompressors);
  EXPECT_GE(after.idle_compressors, 1u);
  // If each codec kept its own context, about 80 would be live here; the bound allows at most the
  // pool's earlier count, or 1.
  EXPECT_LE(after.live_compressors, std::max<size_t>(before.live_compressors, 1));
  EXPECT_LE(after.live_decompressors, std::max<size_t>(before.live_decompressors, 1));
}

TEST(RemoteFrameTest, LimitsAndMalformedBodies) {
  FrameCodec small(true, 1000);
  // With a limit of 1000, the largest length field BodyLength accepts is 1000.
  uint8_t over[4] = {0, 0, 3, 0xe9};  // 1001
  EXPECT_THROW(small.BodyLength(over), FrameError);
  uint8_t tiny[4] = {0, 0, 0, 1};
  // A length of 1 cannot hold both the kind byte and the flags byte.
  EXPECT_THROW(small.BodyLength(tiny), FrameError);
  std::vector<uint8_t> big(2000, 'a');
  std::vector<uint8_t> out;
  // Compresses to far below the limit, but the content is above it: refused on both ends.
  FrameCodec sender(true, 1 << 20);
  // 2000 equal bytes compress to a few dozen, so only the declared content size exceeds the 1000
  // limit.
  sender.Encode(FrameKind::kRequest, big.data(), big.size(), out);
  EXPECT_THROW(small.DecodeBody(out.data() + 4, out.size() - 4), FrameError);
  out.clear();
  EXPECT_THROW(small.Encode(FrameKind::kRequest, big.data(), big.size(), out), FrameTooLargeError);
  // A refused Encode leaves `out` as it was, with not even a header appended.
  EXPECT_TRUE(out.empty());
  // Each body is the kind byte, then the flags byte, then any payload. Flag 2 is not
  // kFrameCompressed, and flag 1 with bytes that are not a zstd frame must fail during
  // decompression.
  std::vector<std::vector<uint8_t>> bad = {
      {0, 0},              // unknown kind 0
      {6, 0},              // unknown kind 6
      {3, 2},              // unknown flag
      {3, 1, 1, 2, 3, 4},  // not zstd
  };
  for (const auto& body : bad) EXPECT_THROW(small.DecodeBody(body.data(), body.size()), FrameError);
}

}  // namespace
}  // namespace remote
