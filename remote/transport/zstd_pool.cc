// Process-wide free lists of zstd contexts, bounded in count and in the size of what they keep.
#include "remote/transport/zstd_pool.h"

#include <zstd.h>

#include <mutex>
#include <new>
#include <vector>

namespace remote::zstd_pool {

namespace {

struct Pool {
  std::mutex mu;
  std::vector<ZSTD_CCtx*> compressors;
  std::vector<ZSTD_DCtx*> decompressors;
  size_t live_compressors = 0;
  size_t live_decompressors = 0;
};

// Never destroyed: connections may give contexts back while the process exits.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

}  // namespace

void CompressorReturn::operator()(ZSTD_CCtx* c) const {
  if (c == nullptr) return;
  Pool& p = ThePool();
  {
    std::lock_guard lock(p.mu);
    if (p.compressors.size() < kKeptContexts && ZSTD_sizeof_CCtx(c) <= kMaxKeptContextBytes) {
      p.compressors.push_back(c);
      return;
    }
    --p.live_compressors;
  }
  ZSTD_freeCCtx(c);
}

void DecompressorReturn::operator()(ZSTD_DCtx* d) const {
  if (d == nullptr) return;
  Pool& p = ThePool();
  {
    std::lock_guard lock(p.mu);
    if (p.decompressors.size() < kKeptContexts && ZSTD_sizeof_DCtx(d) <= kMaxKeptContextBytes) {
      p.decompressors.push_back(d);
      return;
    }
    --p.live_decompressors;
  }
  ZSTD_freeDCtx(d);
}

Compressor TakeCompressor() {
  Pool& p = ThePool();
  {
    std::lock_guard lock(p.mu);
    if (!p.compressors.empty()) {
      ZSTD_CCtx* c = p.compressors.back();
      p.compressors.pop_back();
      return Compressor(c);
    }
  }
  ZSTD_CCtx* c = ZSTD_createCCtx();
  if (c == nullptr) throw std::bad_alloc();
  std::lock_guard lock(p.mu);
  ++p.live_compressors;
  return Compressor(c);
}

Decompressor TakeDecompressor() {
  Pool& p = ThePool();
  {
    std::lock_guard lock(p.mu);
    if (!p.decompressors.empty()) {
      ZSTD_DCtx* d = p.decompressors.back();
      p.decompressors.pop_back();
      return Decompressor(d);
    }
  }
  ZSTD_DCtx* d = ZSTD_createDCtx();
  if (d == nullptr) throw std::bad_alloc();
  std::lock_guard lock(p.mu);
  ++p.live_decompressors;
  return Decompressor(d);
}

Counts CurrentCounts() {
  Pool& p = ThePool();
  std::lock_guard lock(p.mu);
  return {p.live_compressors, p.live_decompressors, p.compressors.size(), p.decompressors.size()};
}

}  // namespace remote::zstd_pool
