// A program started by a test: arguments, extra environment, standard output captured,
// stopped with SIGTERM (then SIGKILL) at the latest when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The POSIX process environment, appended to the child's after the extra variables.
extern char** environ;

namespace uploader::testing {

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}) {
    // Both ends are close-on-exec, so the child inherits only the write end that the spawn action
    // duplicates onto standard output.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start " + program);
    }
    fd_ = out[0];
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  // SIGTERM with up to 20 s to exit, then SIGKILL with 5 s more; Signal does nothing once the
  // child has been reaped.
  ~ChildProcess() {
    Signal(SIGTERM);
    Wait(20000);
    if (pid_ > 0) {
      Signal(SIGKILL);
      Wait(5000);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  pid_t pid() const { return pid_; }
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }

  // Waits at most `ms` for the exit; returns the exit status (128 + signal), -1 when running.
  int Wait(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (pid_ > 0) {
      Drain();
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Collects output written just before the exit.
        Drain();
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

  // Standard output so far.
  const std::string& Output() {
    Drain();
    return out_;
  }

  // Waits (at most `ms`) until the output holds `text`; returns whether it does.
  bool WaitForOutput(const std::string& text, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Output().find(text) == std::string::npos) {
      // A reaped child cannot add output, so one last check decides.
      if (std::chrono::steady_clock::now() > deadline || pid_ <= 0)
        return Output().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  void Drain() {
    if (fd_ < 0) return;
    char buf[4096];
    while (true) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      // 0 is end-of-file, and -1 (no data yet under O_NONBLOCK) also ends this pass.
      if (n <= 0) break;
      out_.append(buf, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = -1;
  std::string out_;
};

}  // namespace uploader::testing
