// The real dataserver on loopback under the attacks one machine on the network can make:
// modules opened and left silent, thousands of sessions coming and going, a long query whose
// client disconnects. Each runs at a size that takes seconds, with a low descriptor limit on
// the server (prlimit) and low limits through its options, and checks that a real client from
// another address is served meanwhile and that threads and memory come back afterwards.
//
//   remote_fairness_test --dataserver <path> --lwcli <path>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "database/connection.h"
#include "remote/client/connection.h"
#include "remote/transport/frame.h"
#include "remote/transport/message.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string g_dataserver;
std::string g_lwcli;

const char kProgId[] = "Test.Fairness";
const char kClsid[] = "{5B0F3C1E-7D2A-4E9B-8C61-2F4A9D3E7B10}";

// A started program; standard output on a pipe, standard error into `err_path` when given.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& err_path = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (!err_path.empty())
      posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  pid_t pid() const { return pid_; }

  // The next line of output within `timeout_ms`; "" at the end or on time-out.
  std::string ReadLine(int timeout_ms = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      pollfd p{out_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return "";
      char chunk[256];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

long ProcStatus(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
  return -1;
}

// CPU time the process has used, in clock ticks (user + system).
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = text.rfind(')');
  if (at == std::string::npos) return -1;
  std::vector<std::string> fields;
  size_t pos = at + 2;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  // Fields after the name start at "state" (field 3); utime and stime are fields 14 and 15.
  return std::stol(fields.at(11)) + std::stol(fields.at(12));
}

template <typename F>
bool Eventually(F done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// A raw connection from `source`, another address of the loopback network.
int ConnectFrom(uint16_t port, const char* source) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Sends the hello and reads the answer's kind: a module was created (welcome) or not.
remote::FrameKind Handshake(int fd) {
  remote::Json hello{{"v", remote::kProtocolVersion}, {"class", kProgId}, {"intercept", ""}};
  std::vector<uint8_t> payload = remote::SerializeMessage(hello), frame;
  remote::FrameCodec(false, remote::kDefaultMaxFrameBytes)
      .Encode(remote::FrameKind::kHello, payload.data(), payload.size(), frame);
  if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
    return remote::FrameKind::kError;
  uint8_t head[6];
  if (::recv(fd, head, 6, MSG_WAITALL) != 6) return remote::FrameKind::kError;
  size_t n = (size_t{head[0]} << 24 | size_t{head[1]} << 16 | size_t{head[2]} << 8 | head[3]) - 2;
  std::string body(n, '\0');
  if (n > 0) ::recv(fd, body.data(), n, MSG_WAITALL);
  return static_cast<remote::FrameKind>(head[4]);
}

bool ClosedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char buf[512];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

class DataserverFairnessTest : public ::testing::Test {
 protected:
  // Starts dataserver with a descriptor limit of `files` and the given options.
  void StartServer(int files, const std::vector<std::string>& options) {
    if (!created_) {
      db::Connection::Open("Provider=SQLite;Data Source=" + dir_.path())
          ->Execute("create database fair");
      created_ = true;
    }
    std::vector<std::string> argv = {
        "/usr/bin/prlimit",
        "--nofile=" + std::to_string(files) + ":" + std::to_string(files),
        g_dataserver,
        "--port",
        "0",
        "--registry",
        dir_.file("classes.ini"),
        "--class",
        std::string(kProgId) + "=" + kClsid + "=Provider=SQLite;Data Source=" + dir_.path() +
            ";Initial Catalog=fair"};
    argv.insert(argv.end(), options.begin(), options.end());
    server_ = std::make_unique<Child>(argv, dir_.file("server.err"));
    std::string line = server_->ReadLine();
    const std::string prefix = "listening on 127.0.0.1:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u)
        << "dataserver said: " << line << common::testing::ReadFile(dir_.file("server.err"));
    port_ = static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
  }

  std::unique_ptr<remote::Connection> Client() {
    remote::ConnectionOptions o;
    o.server_name = kProgId;
    o.connect_timeout_ms = 5000;
    o.handshake_timeout_ms = 10000;
    o.read_timeout_ms = 30000;
    auto c = std::make_unique<remote::Connection>(o);
    c->ConfigureServerList("127.0.0.1/", port_);
    c->Open();
    return c;
  }

  // `rounds` times, `batch` sessions open at once, each making a call, then all close.
  void Churn(int rounds, int batch) {
    for (int r = 0; r < rounds; ++r) {
      std::vector<std::unique_ptr<remote::Connection>> open;
      for (int i = 0; i < batch; ++i) {
        open.push_back(Client());
        open.back()->ProviderNames();
      }
    }
  }

  long Rss() const { return ProcStatus(server_->pid(), "VmRSS:"); }
  long Threads() const { return ProcStatus(server_->pid(), "Threads:"); }
  std::string Log() const { return common::testing::ReadFile(dir_.file("server.err")); }

  common::testing::TempDir dir_;
  bool created_ = false;
  std::unique_ptr<Child> server_;
  uint16_t port_ = 0;
};

TEST_F(DataserverFairnessTest, SilentModulesOfOneAddressLeaveRoomAndAreClosed) {
  StartServer(512, {"--max-modules-per-address", "40", "--first-call-timeout-ms", "2000"});
  Churn(1, 1);  // the database library's own thread starts with the first session
  const long threads_before = Threads();
  std::vector<int> silent;
  int welcomed = 0, refused = 0;
  for (int i = 0; i < 150; ++i) {
    int fd = ConnectFrom(port_, "127.0.0.2");
    ASSERT_GE(fd, 0) << i;
    if (Handshake(fd) == remote::FrameKind::kWelcome) {
      ++welcomed;
      silent.push_back(fd);
    } else {
      ++refused;
      ::close(fd);
    }
  }
  EXPECT_EQ(welcomed, 40);
  EXPECT_EQ(refused, 110);
  // A real client from another address is served while they hold their modules.
  EXPECT_FALSE(Client()->ProviderNames().empty());
  // They are closed once the first call's time has passed, and their threads end.
  EXPECT_TRUE(Eventually([&] {
    return std::all_of(silent.begin(), silent.end(), [](int fd) { return ClosedByServer(fd); });
  }));
  for (int fd : silent) ::close(fd);
  EXPECT_TRUE(Eventually([&] { return Threads() <= threads_before; })) << Threads();
  const std::string log = Log();
  EXPECT_NE(log.find("closed modules whose client made no call within 2 s"), std::string::npos)
      << log;
  // Refusals are counted per episode, not logged per connection.
  size_t lines = std::count(log.begin(), log.end(), '\n');
  EXPECT_LT(lines, 20u) << log;
}

TEST_F(DataserverFairnessTest, MemoryAndThreadsComeBackAfterThousandsOfSessions) {
  StartServer(4096, {"--max-modules-per-address", "2048"});
  Churn(1, 16);  // the database library's first use
  std::this_thread::sleep_for(1000ms);
  const long rss_before = Rss();
  const long threads_before = Threads();
  Churn(4, 1024);  // 4,096 sessions, 1,024 at a time (a thread and a module each)
  EXPECT_TRUE(Eventually([&] { return Threads() <= threads_before; })) << Threads();
  // Freed memory goes back once the sessions have stopped ending for a moment.
  long rss_after = 0;
  EXPECT_TRUE(Eventually(
      [&] {
        rss_after = Rss();
        return rss_after - rss_before <= 16 * 1024;
      },
      10s))
      << "resident before " << rss_before << " KiB, after " << rss_after << " KiB";
}

TEST_F(DataserverFairnessTest, AnAbandonedQueryIsInterruptedWhenItsClientGoes) {
  StartServer(256, {});
  {
    auto db = db::Connection::Open("Provider=SQLite;Data Source=" + dir_.path() +
                                   ";Initial Catalog=fair");
    db->Execute("create table t (n int)");
    for (int i = 0; i < 300; ++i) db->Execute("insert into t values (" + std::to_string(i) + ")");
  }
  // Three clients start a query that runs for minutes and are killed.
  std::vector<std::unique_ptr<Child>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<Child>(std::vector<std::string>{
        g_lwcli, "--port", std::to_string(port_), "--class", kProgId, "fetch", "tmp_dsp", "--sql",
        "select count(*) from t a, t b, t c, t d"}));
  }
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  // The queries run: the server is busy (however loaded the machine, well above idle).
  std::this_thread::sleep_for(500ms);
  long t0 = CpuTicks(server_->pid());
  std::this_thread::sleep_for(2000ms);
  const long busy = CpuTicks(server_->pid()) - t0;
  EXPECT_GT(busy, ticks_per_second / 5);
  for (auto& c : clients) c->Kill();
  std::this_thread::sleep_for(1000ms);  // the hang-up is seen and the statements end
  long t1 = CpuTicks(server_->pid());
  std::this_thread::sleep_for(2000ms);
  const long after = CpuTicks(server_->pid()) - t1;
  EXPECT_LT(after, ticks_per_second / 10) << "the abandoned queries still run";
  EXPECT_LT(after * 4, busy);
  EXPECT_FALSE(Client()->ProviderNames().empty());
  EXPECT_NE(Log().find("interrupted calls whose client disconnected"), std::string::npos) << Log();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  rlimit files{};  // a thousand sessions at once need as many descriptors here
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--dataserver") g_dataserver = argv[i + 1];
    if (std::string(argv[i]) == "--lwcli") g_lwcli = argv[i + 1];
  }
  if (g_dataserver.empty() || g_lwcli.empty()) {
    std::fprintf(stderr, "usage: remote_fairness_test --dataserver PATH --lwcli PATH\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
