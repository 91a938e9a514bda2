// Process settings: setrlimit(RLIMIT_NOFILE) up to the hard limit; mallopt thresholds.
#include "remote/transport/process_setup.h"

#include <malloc.h>
#include <sys/resource.h>

#include <mutex>

namespace remote {

namespace {
constexpr int kArenas = 2;
}  // namespace

size_t RaiseFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
  }
  return rl.rlim_cur == RLIM_INFINITY ? static_cast<size_t>(-1) : static_cast<size_t>(rl.rlim_cur);
}

void TuneAllocatorForServing() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each thread that allocates under contention gets an arena of its own, up to eight per
    // core, and an arena other than the main one never gives back the free memory at the top
    // of its heap (malloc_trim only returns free blocks inside it, and the trim threshold
    // below keeps the heap from shrinking by itself): after a thousand sessions came and went
    // at once, 158-210 MiB stayed resident for good. Two arenas keep it within 2 MiB; the
    // per-thread caches still serve most small allocations without taking an arena's lock.
    ::mallopt(M_ARENA_MAX, kArenas);
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    ::mallopt(M_TOP_PAD, 16 << 20);
  });
}

}  // namespace remote
