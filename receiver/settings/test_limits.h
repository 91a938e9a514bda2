// Test helper: runs a function in a child process whose file size limit is tiny, so every
// write beyond a few bytes fails (also for root, whom permissions do not stop).
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace receiver::testing {

// The child's exit status: fn() true gives 1, false 0; -1 when the child did not finish.
inline int RunWithTinyFileSizeLimit(const std::function<bool()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    bool ok = false;
    try {
      ok = fn();
    } catch (...) {
      ok = false;
    }
    ::_exit(ok ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace receiver::testing
