// Process-wide free lists of zstd contexts, bounded in count and in the size of what they keep.
#include "remote/transport/zstd_pool.h"

#include <zstd.h>

#include <mutex>
#include <new>
#include <vector>

namespace remote::zstd_pool {

namespace {

// The idle contexts of one kind, and how many of that kind exist (lent or idle).
template <class Ctx>
struct FreeList {
  std::vector<Ctx*> idle;
  size_t live = 0;
};

struct Pool {
  std::mutex mu;
  FreeList<ZSTD_CCtx> compressors;
  FreeList<ZSTD_DCtx> decompressors;
};

// Never destroyed: connections may give contexts back while the process exits.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

template <class Ctx>
Ctx* Take(FreeList<Ctx> Pool::*list, Ctx* (*create)()) {
  Pool& p = ThePool();
  {
    std::lock_guard lock(p.mu);
    FreeList<Ctx>& l = p.*list;
    if (!l.idle.empty()) {
      Ctx* c = l.idle.back();
      l.idle.pop_back();
      return c;
    }
  }
  Ctx* c = create();
  if (c == nullptr) throw std::bad_alloc();
  std::lock_guard lock(p.mu);
  ++(p.*list).live;
  return c;
}

template <class Ctx>
void GiveBack(FreeList<Ctx> Pool::*list, Ctx* c, size_t (*size_of)(const Ctx*),
              size_t (*free)(Ctx*)) {
  if (c == nullptr) return;
  Pool& p = ThePool();
  {
    std::lock_guard lock(p.mu);
    FreeList<Ctx>& l = p.*list;
    if (l.idle.size() < kKeptContexts && size_of(c) <= kMaxKeptContextBytes) {
      l.idle.push_back(c);
      return;
    }
    --l.live;
  }
  free(c);
}

}  // namespace

void CompressorReturn::operator()(ZSTD_CCtx* c) const {
  GiveBack(&Pool::compressors, c, ZSTD_sizeof_CCtx, ZSTD_freeCCtx);
}

void DecompressorReturn::operator()(ZSTD_DCtx* d) const {
  GiveBack(&Pool::decompressors, d, ZSTD_sizeof_DCtx, ZSTD_freeDCtx);
}

Compressor TakeCompressor() {
  return Compressor(Take(&Pool::compressors, ZSTD_createCCtx));
}

Decompressor TakeDecompressor() {
  return Decompressor(Take(&Pool::decompressors, ZSTD_createDCtx));
}

Counts CurrentCounts() {
  Pool& p = ThePool();
  std::lock_guard lock(p.mu);
  return {p.compressors.live, p.decompressors.live, p.compressors.idle.size(),
          p.decompressors.idle.size()};
}

}  // namespace remote::zstd_pool
