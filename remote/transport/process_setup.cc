// Process settings: setrlimit(RLIMIT_NOFILE) up to the hard limit; mallopt thresholds.
#include "remote/transport/process_setup.h"

#include <malloc.h>
#include <sys/resource.h>

#include <mutex>

namespace remote {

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
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    ::mallopt(M_TOP_PAD, 16 << 20);
  });
}

}  // namespace remote
