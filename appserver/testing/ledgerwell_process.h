// Runs the real Ledgerwell program for a test: a copy of the executable (hard link when
// possible) in a temporary program folder with the test's configure.ini, started headless on
// 127.0.0.1 with a free transport port, a free address-query port and its own class
// registration file, stopped with SIGTERM.
//
//   LedgerwellProcess server(ledgerwell_path, station.ConfigureIni());
//   remote::Connection con = server.Connect();
//
// `prepare` runs on the program folder before the start (stand-in programs, old backups).
// "--window" among `extra_args` starts the window program instead of the headless one (on
// the offscreen Qt platform unless QT_QPA_PLATFORM says otherwise); "--address A" and
// "--port N" there take the place of 127.0.0.1 and a free port (another loopback address
// such as 127.0.0.2 gives a second host on the same port).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
                    std::vector<std::string> extra_args = {},
                    const std::function<void(const std::string&)>& prepare = {}) {
    namespace fs = std::filesystem;
    program_ = folder_.file("Ledgerwell");
    std::error_code ec;
    fs::create_hard_link(executable, program_, ec);
    if (ec) fs::copy_file(executable, program_, fs::copy_options::overwrite_existing);
    common::testing::WriteFile(folder_.file("configure.ini"), configure_ini);
    if (prepare) prepare(folder_.path());

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {program_, "--headless", "--address",    "127.0.0.1",
                                     "--port", "0",          "--getip-port", "0"};
    for (size_t i = 0; i < extra_args.size(); ++i) {
      const std::string& a = extra_args[i];
      // A later "--address" wins: the program listens there, and Connect goes there.
      if (a == "--address" && i + 1 < extra_args.size()) address_ = extra_args[i + 1];
      if (a == "--window") {
        args.erase(args.begin() + 1);  // "--headless"
      } else {
        args.push_back(a);
      }
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {"WORKSHOP_CLASSES_FILE=" + folder_.file("classes.ini"),
                                         "XDG_CONFIG_HOME=" + folder_.path()};
    if (!std::getenv("QT_QPA_PLATFORM")) env_text.push_back("QT_QPA_PLATFORM=offscreen");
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
    // The host's start-up (database check, login records left open) has ended.
    if (!WaitForOutput("Ledgerwell: started")) {
      Stop();
      throw std::runtime_error("Ledgerwell did not finish its start-up: " + output_);
    }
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
  // The address-query listener's port (0 when it did not open).
  uint16_t address_query_port() {
    const std::string marker = "address queries on 127.0.0.1:";
    if (!WaitForOutput(marker)) return 0;
    const size_t at = output_.find(marker) + marker.size();
    return static_cast<uint16_t>(std::stoi(output_.substr(at)));
  }

  // Waits (at most `ms`) until the program's standard output holds `text`.
  bool WaitForOutput(const std::string& text, int ms = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline || !ReadSome()) return false;
    }
    return true;
  }
  const std::string& output() const { return output_; }

  // Waits (at most `ms`) for the program to end by itself; returns its exit status or -1.
  int WaitForExit(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pid_ > 0 ? -1 : exit_status_;
  }
  const std::string& folder() const { return folder_.path(); }
  pid_t pid() const { return pid_; }

  std::unique_ptr<remote::Connection> Connect() const {
    remote::ConnectionOptions o;
    o.server_name = std::string(kProgId);
    o.read_timeout_ms = 120000;
    auto con = std::make_unique<remote::Connection>(o);
    con->ConfigureServerList(address_ + "/", port_);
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
  // Reads what the program has written; false at the end of its output.
  bool ReadSome() {
    if (stdout_fd_ < 0) return false;
    char buf[512];
    ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
    if (n > 0) {
      output_.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return false;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Reads the start line "... serving ... on 127.0.0.1:<port> ..." (at most 30 s).
  uint16_t ReadPort() {
    ::fcntl(stdout_fd_, F_SETFL, O_NONBLOCK);
    const std::string marker = "serving";
    if (WaitForOutput(marker)) {
      const size_t at = output_.find(address_ + ":", output_.find(marker));
      if (at != std::string::npos && WaitForOutput(")")) {
        return static_cast<uint16_t>(std::stoi(output_.substr(at + address_.size() + 1)));
      }
    }
    Stop();
    throw std::runtime_error("Ledgerwell did not start: " + output_);
  }

  common::testing::TempDir folder_;
  std::string program_;
  std::string address_ = "127.0.0.1";  // where the transport listens
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  uint16_t port_ = 0;
  int exit_status_ = -1;
  std::string output_;
};

}  // namespace appserver::testing
