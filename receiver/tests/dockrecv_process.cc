/*
 * Runs the real receiver program as a child process inside a private temporary tree and talks to
 * it as an upload client. The constructor prepares that tree: a program folder with its own link
 * or copy of the binary, a config folder and a settings file. Start() forks and execs the program
 * with a rewritten environment and stdout/stderr sent to files, then polls stdout for the
 * listening line to learn the port. Stop(), Kill() and the destructor end and reap it.
 * UploadClient opens a loopback TCP connection, sends raw request bytes and reads reply frames
 * with a 32-byte header, while RequestHeaderBytes and FilesBelow build requests and inspect the
 * output tree.
 */
#include "receiver/tests/dockrecv_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace receiver::testing {

// Read by the constructor as the source of the per-instance executable.
std::string g_dockrecv_binary;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

DockrecvProcess::DockrecvProcess(const std::string& settings_lines, const std::string& clock)
    : clock_(clock) {
  fs::create_directories(program_folder());
  fs::create_directories(dir_.path() + "/config/Brellix");
  // The program folder is the executable's folder: give the program its own.
  std::error_code ec;
  // A hard link fails across file systems, so the error is captured and a copy is made instead;
  // copy_file without an error_code throws if that also fails.
  fs::create_hard_link(g_dockrecv_binary, program_folder() + "Dockrecv", ec);
  if (ec) fs::copy_file(g_dockrecv_binary, program_folder() + "Dockrecv");
  // ListenPort 0 lets the system pick a free port, which Start() then reads from stdout; FilePath
  // points the program's output at root_folder().
  common::testing::WriteFile(settings_file(),
                             "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Brellix\\03020101]\r\n"
                             "\"ServerIP\"=\"127.0.0.1\"\r\n\"ListenPort\"=dword:00000000\r\n"
                             "\"FilePath\"=\"" +
                                 root_folder() + "\"\r\n" + settings_lines + "\r\n");
}

// Kills and reaps any running child so neither a stray process nor a zombie outlives the test
// object.
DockrecvProcess::~DockrecvProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool DockrecvProcess::Start() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    // Inherited values of these two variables are dropped so only the values set below reach the
    // child, even when the test runner itself has them set.
    if (v.rfind("XDG_CONFIG_HOME=", 0) == 0 || v.rfind("DOCKRECV_TEST_CLOCK=", 0) == 0) continue;
    env.push_back(v);
  }
  env.push_back("XDG_CONFIG_HOME=" + dir_.path() + "/config");
  if (!clock_.empty()) env.push_back("DOCKRECV_TEST_CLOCK=" + clock_);
  // argv and envp are built before fork so the child only uses memory that already exists and
  // calls nothing that allocates.
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string exe = program_folder() + "Dockrecv";
  std::string flag = "--headless";
  char* argv[] = {exe.data(), flag.data(), nullptr};
  const std::string out_path = temp_folder() + "stdout.txt";
  const std::string err_path = temp_folder() + "stderr.txt";
  // A restart must not find the previous run's listening line.
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  // Reset so an exit status from an earlier run is not reported for this one.
  exit_status_ = -1;
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls here. The program ends with the test process, even if
    // the test process dies without stopping it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, the death signal would never come, so the child
    // gives up at once.
    if (::getppid() != parent) ::_exit(127);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    ::execve(exe.c_str(), argv, envp.data());
    ::_exit(127);
  }
  if (pid_ < 0) {
    pid_ = -1;
    return false;
  }
  const std::string marker = "listening on 127.0.0.1:";
  // Polls every 10 ms for at most 1000 rounds, about 10 seconds, before reporting failure with the
  // child still running.
  for (int i = 0; i < 1000; ++i) {
    const std::string out = Stdout();
    const size_t at = out.find(marker);
    if (at != std::string::npos && out.find(',', at) != std::string::npos) {
      port_ = std::stoi(out.substr(at + marker.size()));
      return true;
    }
    int status = 0;
    // A child that exits before listening is reaped here; a signal death leaves exit_status_ at
    // -1.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Waits up to about 10 seconds for a SIGTERM exit, then falls back to SIGKILL and reports -1.
int DockrecvProcess::Stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return -1;
}

void DockrecvProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string DockrecvProcess::Stdout() const {
  return common::testing::ReadFile(temp_folder() + "stdout.txt");
}
std::string DockrecvProcess::Stderr() const {
  return common::testing::ReadFile(temp_folder() + "stderr.txt");
}

bool DockrecvProcess::WaitForOutput(const std::string& text) const {
  for (int i = 0; i < 1000; ++i) {
    if (Stdout().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// When source is set, the socket is bound to that address with port 0 before connecting, so the
// system chooses the local port and the server sees the connection coming from that address.
UploadClient::UploadClient(int port, const char* source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (source != nullptr) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      Close();
      return;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A 15-second receive timeout makes a silent server end ReceiveN short and makes SeesClose
  // return false instead of blocking forever.
  timeval tv{15, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // On bind or connect failure fd_ becomes -1, which connected() reports.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Close();
}

UploadClient::~UploadClient() {
  Close();
}

void UploadClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {
// Reads until n bytes arrive, the peer closes, or an error or timeout occurs; EINTR is retried,
// and the result is cut to the bytes actually received, so a shorter string means the stream ended
// early.
std::string ReceiveN(int fd, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}
}  // namespace

Frame UploadClient::ReadFrame() {
  Frame f;
  f.header = ReceiveN(fd_, 32);
  if (f.header.size() < 32) return f;
  f.code = f.header.substr(0, 4);
  f.date = f.header.substr(4, 8);
  // Bytes 12 to 21 of the header hold the body length as decimal text, for example "0000000042"
  // gives 42; std::stoul throws if the text starts with no digits.
  const size_t length = std::stoul(f.header.substr(12, 10));
  f.body = ReceiveN(fd_, length);
  // complete is false if the header was short (early return above) or the body ended before its
  // stated length.
  f.complete = f.body.size() == length;
  return f;
}

bool UploadClient::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Half-closes the connection: the server reads end-of-stream while replies can still be read here.
void UploadClient::ShutdownWrite() {
  ::shutdown(fd_, SHUT_WR);
}

bool UploadClient::SeesClose() {
  char c;
  for (;;) {
    const ssize_t n = ::recv(fd_, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    // An orderly close reads 0 bytes and a reset gives ECONNRESET; a received byte or a receive
    // timeout counts as not closed.
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
}

std::string RequestHeaderBytes(const std::string& code, const std::string& date,
                               const std::string& submitter, const std::string& length_text) {
  // resize pads with spaces and also cuts longer text, so the submitter is 15 bytes and the length
  // text 37; code and date are passed through as given, so the result is 64 bytes only when they
  // are 4 and 8 bytes long.
  std::string s = submitter;
  s.resize(15, ' ');
  std::string l = length_text;
  l.resize(37, ' ');
  return code + date + s + l;
}

std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  // A missing folder yields an empty list; iteration errors stop the walk and return what was
  // found so far.
  if (!fs::exists(folder, ec)) return files;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // is_regular_file follows symlinks, so a link to a regular file passes that test; is_symlink
    // also lists links to anything else by their own path.
    if (it->is_regular_file() || it->is_symlink()) {
      files.push_back(fs::relative(it->path(), folder).string());
    }
  }
  return files;
}

}  // namespace receiver::testing
