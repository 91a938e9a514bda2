// Compression and decompression contexts shared by every connection of the process.
//
// A zstd context holds tens of kilobytes once it has compressed or decompressed a frame (a
// decompression context keeps a window buffer as large as the largest frame it streamed), so a
// context per connection made every idle session pay for the largest message it once sent or
// received. Instead, a connection takes a context for one frame and gives it back at once:
// the pool keeps up to kKeptContexts idle contexts of each kind, none larger than
// kMaxKeptContextBytes; others are freed when given back.
//
// Taking and giving back are thread-safe. A lease resets nothing: zstd's one-shot compression
// starts afresh on every call, and the decoder resets its session before each frame.
#pragma once

#include <cstddef>
#include <memory>

typedef struct ZSTD_CCtx_s ZSTD_CCtx;
typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace remote::zstd_pool {

inline constexpr size_t kKeptContexts = 8;
inline constexpr size_t kMaxKeptContextBytes = 1u << 20;

struct CompressorReturn {
  void operator()(ZSTD_CCtx* c) const;
};
struct DecompressorReturn {
  void operator()(ZSTD_DCtx* d) const;
};

// A context lent for one frame; back to the pool (or freed) when the lease ends.
using Compressor = std::unique_ptr<ZSTD_CCtx, CompressorReturn>;
using Decompressor = std::unique_ptr<ZSTD_DCtx, DecompressorReturn>;

// An idle context from the pool, or a new one. Throws std::bad_alloc when zstd cannot create
// one.
Compressor TakeCompressor();
Decompressor TakeDecompressor();

// Contexts that exist now (lent or idle in the pool), and those idle in the pool.
struct Counts {
  size_t live_compressors = 0;
  size_t live_decompressors = 0;
  size_t idle_compressors = 0;
  size_t idle_decompressors = 0;
};
Counts CurrentCounts();

}  // namespace remote::zstd_pool
