// RaiseFileLimit: setrlimit(RLIMIT_NOFILE) up to the hard limit.
#include "remote/transport/fd_limit.h"

#include <sys/resource.h>

namespace remote {

size_t RaiseFileLimit() {
  rlimit rl{};
  // Returns 0 when the limit cannot be read.
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    // If setrlimit refuses, the old soft limit is reported.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
  }
  // An unlimited soft limit is reported as SIZE_MAX.
  return rl.rlim_cur == RLIM_INFINITY ? static_cast<size_t>(-1) : static_cast<size_t>(rl.rlim_cur);
}

}  // namespace remote
