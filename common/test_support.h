// Helpers for tests: a temporary folder removed at the end of the test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/process.h"

extern char** environ;

namespace common::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "workshop-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// How a program ended: its exit status (128 + signal when killed, -1 when it had to be
// killed after `timeout_ms`) and what it wrote to standard error.
struct Finished {
  int status = -1;
  std::string err;
};

// Runs `program` as a person would start a window program on a machine without a display:
// our environment without DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM, in `folder`.
inline Finished RunWithoutDisplay(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& folder, int timeout_ms = 30000) {
  Finished f;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (!v.starts_with("DISPLAY=") && !v.starts_with("WAYLAND_DISPLAY=") &&
        !v.starts_with("QT_QPA_PLATFORM=") && !v.starts_with("XDG_CONFIG_HOME=")) {
      env.emplace_back(v);
    }
  }
  env.push_back("XDG_CONFIG_HOME=" + folder);
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return f;
  ProgramStart start;
  start.program = program;
  start.args = args;
  start.environment = env;
  start.working_folder = folder;
  start.std_err = ChildStream::Descriptor(err[1]);
  start.reap = false;
  const SpawnResult r = SpawnProgram(start);
  ::close(err[1]);
  if (!r.ok()) {
    ::close(err[0]);
    f.err = r.error;
    return f;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  pollfd p{err[0], POLLIN, 0};
  while (std::chrono::steady_clock::now() < deadline && ::poll(&p, 1, 100) >= 0) {
    if (p.revents == 0) continue;
    char buf[256];
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    f.err.append(buf, static_cast<size_t>(n));
  }
  ::close(err[0]);
  int status = 0;
  for (;;) {
    if (::waitpid(r.pid, &status, WNOHANG) == r.pid) {
      f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return f;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    ::usleep(20000);
  }
  ::kill(r.pid, SIGKILL);
  ::waitpid(r.pid, &status, 0);
  return f;
}

}  // namespace common::testing
