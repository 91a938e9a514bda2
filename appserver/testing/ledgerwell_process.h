// Runs the real Ledgerwell program for a test: a copy of the executable (hard link when
// possible) in a temporary program folder with the test's configure.ini, started headless on
// 127.0.0.1 with a free port and its own class registration file, stopped with SIGTERM.
//
//   LedgerwellProcess server(ledgerwell_path, station.ConfigureIni());
//   remote::Connection con = server.Connect();
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "appserver/module/dms_identity.h"
#include "common/test_support.h"
#include "remote/client/connection.h"

extern char** environ;

namespace appserver::testing {

class LedgerwellProcess {
 public:
  LedgerwellProcess(const std::string& executable, const std::string& configure_ini,
                    std::vector<std::string> extra_args = {}) {
    namespace fs = std::filesystem;
    program_ = folder_.file("Ledgerwell");
    std::error_code ec;
    fs::create_hard_link(executable, program_, ec);
    if (ec) fs::copy_file(executable, program_, fs::copy_options::overwrite_existing);
    common::testing::WriteFile(folder_.file("configure.ini"), configure_ini);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {program_,    "--headless", "--address",
                                     "127.0.0.1", "--port",     "0"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {"WORKSHOP_CLASSES_FILE=" + folder_.file("classes.ini"),
                                         "XDG_CONFIG_HOME=" + folder_.path()};
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (!v.starts_with("WORKSHOP_CLASSES_FILE=") && !v.starts_with("XDG_CONFIG_HOME=")) {
        env_text.emplace_back(v);
      }
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc =
        posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start " + program_);
    }
    stdout_fd_ = out[0];
    port_ = ReadPort();
  }

  ~LedgerwellProcess() { Stop(); }

  // Sends SIGTERM and waits (at most 20 s, then SIGKILL). Returns the exit status.
  int Stop() {
    if (pid_ <= 0) return exit_status_;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 400; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      exit_status_ = -1;
    }
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
    stdout_fd_ = -1;
    return exit_status_;
  }

  uint16_t port() const { return port_; }
  const std::string& folder() const { return folder_.path(); }

  std::unique_ptr<remote::Connection> Connect() const {
    remote::ConnectionOptions o;
    o.server_name = std::string(kProgId);
    o.read_timeout_ms = 120000;
    auto con = std::make_unique<remote::Connection>(o);
    con->ConfigureServerList("127.0.0.1/", port_);
    con->Open();
    return con;
  }

  // Everything in the program folder's Ledgerwell*.log files.
  std::string Log() const {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(folder_.path())) {
      if (e.path().filename().string().starts_with("Ledgerwell") &&
          e.path().extension() == ".log") {
        all += common::testing::ReadFile(e.path().string());
      }
    }
    return all;
  }

 private:
  // Reads the start line "... on 127.0.0.1:<port> ..." (at most 30 s).
  uint16_t ReadPort() {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    ::fcntl(stdout_fd_, F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < deadline) {
      char buf[512];
      ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
      if (n > 0) {
        text.append(buf, static_cast<size_t>(n));
        const size_t at = text.find("127.0.0.1:");
        if (at != std::string::npos) {
          size_t end = at + 10;
          while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
          if (end < text.size()) return static_cast<uint16_t>(std::stoi(text.substr(at + 10)));
        }
      } else if (n == 0) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    Stop();
    throw std::runtime_error("Ledgerwell did not start: " + text);
  }

  common::testing::TempDir folder_;
  std::string program_;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  uint16_t port_ = 0;
  int exit_status_ = -1;
};

}  // namespace appserver::testing
