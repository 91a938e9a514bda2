// hardening_probe: hostile load against a running transport server, with the server's cost.
//
//   hardening_probe --port P --class ProgID --pid PID --case CASE [--count N] [--seconds S]
//
// Cases (each prints "name: value" lines):
//   claim      N connections whose first frame claims 64 MiB, then one byte a second
//   bomb       N sessions at once send a small zstd frame that expands to a 60 MiB CBOR array
//   idle       N connections that connect and send nothing
//   trickle    N connections that send their hello one byte every 2 s
//   modules    N real sessions (a module and its database connection each) held idle; with
//              --connection-kib K (what a bare database connection costs, from
//              bench/remote/bare_connections) it prints what a module costs beyond that, and
//              the server's resident size before, with the modules and after they ended,
//              against the targets (<= 64 KiB per module, back within 4 MiB)
//   silent     N connections that finish the handshake (a module each) and then send nothing
//   churn      N real sessions that come and go, --batch B (64) open at a time, each making
//              one call
//   abandon    N clients (lwcli, --lwcli PATH) start a query that runs for minutes and are
//              killed; the server's CPU time before and after they left
// --source A makes the attacking connections come from address A (another loopback address
// plays another machine); the real client always comes from 127.0.0.1.
// While a case runs, a real client connects every 250 ms, asks for the provider names and
// disconnects; the probe reports how many of those were served and the slowest. The server's
// resident memory and thread count come from /proc/PID (peak while the case runs and after
// the probe has closed its connections, with the time the threads took to come back).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/process.h"
#include "remote/client/connection.h"
#include "remote/transport/frame.h"
#include "remote/transport/message.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Args {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  std::string class_name;
  int pid = 0;
  std::string which;
  int count = 0;
  int seconds = 10;
  std::string source;  // attackers' local address; empty: the system's choice
  int batch = 64;      // churn: sessions open at once
  std::string lwcli;
  double connection_kib = -1;  // modules: a bare database connection's cost; <0: unknown
};

constexpr double kModuleTargetKiB = 64;
constexpr double kGiveBackTargetMiB = 4;

long ProcField(int pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
  return -1;
}

int Connect(const Args& a) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (!a.source.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, a.source.c_str(), &from.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(a.port);
  ::inet_pton(AF_INET, a.host.c_str(), &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<uint8_t> Frame(remote::FrameKind kind, const std::vector<uint8_t>& payload,
                           uint8_t flags = 0) {
  std::vector<uint8_t> out(6);
  size_t body = payload.size() + 2;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(body >> (24 - 8 * i));
  out[4] = static_cast<uint8_t>(kind);
  out[5] = flags;
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<uint8_t> Hello(const Args& a) {
  return Frame(
      remote::FrameKind::kHello,
      remote::SerializeMessage(remote::Json{{"v", 1}, {"class", a.class_name}, {"intercept", ""}}));
}

// Connections the server has closed (readable with EOF or reset).
size_t ClosedByServer(const std::vector<int>& fds) {
  size_t closed = 0;
  for (int fd : fds) {
    if (fd < 0) {
      ++closed;
      continue;
    }
    char c;
    ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++closed;
  }
  return closed;
}

// Real client: a new session every 250 ms until `stop`.
struct RealClient {
  std::atomic<bool> stop{false};
  int ok = 0, failed = 0;
  double worst_ms = 0;
  std::string last_error;
  std::thread thread;

  void Start(const Args& a) {
    thread = std::thread([this, a] {
      while (!stop) {
        auto t0 = Clock::now();
        try {
          remote::ConnectionOptions o;
          o.server_name = a.class_name;
          o.handshake_timeout_ms = 30000;
          o.read_timeout_ms = 30000;
          remote::Connection c(o);
          c.ConfigureServerList("127.0.0.1/", a.port);
          c.Open();
          c.ProviderNames();
          ++ok;
        } catch (const std::exception& e) {
          ++failed;
          last_error = e.what();
        }
        worst_ms = std::max(worst_ms,
                            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        std::this_thread::sleep_for(250ms);
      }
    });
  }
  void Finish() {
    stop = true;
    thread.join();
  }
};

struct Sampler {
  int pid;
  long rss0 = 0, peak = 0, threads_peak = 0, threads0 = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
  explicit Sampler(int p) : pid(p) {
    rss0 = peak = ProcField(pid, "VmRSS:");
    threads0 = threads_peak = ProcField(pid, "Threads:");
    thread = std::thread([this] {
      while (!stop) {
        peak = std::max(peak, ProcField(pid, "VmRSS:"));
        threads_peak = std::max(threads_peak, ProcField(pid, "Threads:"));
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  void Finish() {
    stop = true;
    thread.join();
  }
};

void Report(const Args& a, Sampler& s, RealClient& rc, const std::vector<int>& fds) {
  std::printf("connections closed by the server: %zu of %zu\n", ClosedByServer(fds), fds.size());
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  rc.Finish();
  s.Finish();
  auto closed = Clock::now();
  while (ProcField(a.pid, "Threads:") > s.threads0 && Clock::now() - closed < 30s)
    std::this_thread::sleep_for(20ms);
  std::printf("server threads back to %ld after %.1f s\n", ProcField(a.pid, "Threads:"),
              std::chrono::duration<double>(Clock::now() - closed).count());
  std::this_thread::sleep_until(std::max(closed + 2s, Clock::now() + 500ms));
  long after = ProcField(a.pid, "VmRSS:");
  std::printf("server RSS before: %.1f MiB\n", s.rss0 / 1024.0);
  std::printf("server RSS peak growth: %.1f MiB\n", (s.peak - s.rss0) / 1024.0);
  std::printf("server RSS 2 s after the probe closed: %.1f MiB (growth %.1f MiB)\n", after / 1024.0,
              (after - s.rss0) / 1024.0);
  std::printf("server threads peak: %ld\n", s.threads_peak);
  std::printf("real client: %d served, %d failed, slowest %.0f ms%s%s\n", rc.ok, rc.failed,
              rc.worst_ms, rc.failed ? ", last error: " : "", rc.last_error.c_str());
}

int Run(const Args& a) {
  // One session first, so that what the server starts once (the database library's own
  // thread, its first allocations) is part of the baseline.
  try {
    remote::ConnectionOptions o;
    o.server_name = a.class_name;
    remote::Connection c(o);
    c.ConfigureServerList("127.0.0.1/", a.port);
    c.Open();
    c.ProviderNames();
  } catch (const std::exception& e) {
    std::printf("warm-up session failed: %s\n", e.what());
  }
  std::this_thread::sleep_for(300ms);
  Sampler sampler(a.pid);
  RealClient rc;
  rc.Start(a);
  std::vector<int> fds;
  auto end = Clock::now() + std::chrono::seconds(a.seconds);
  if (a.which == "claim") {
    uint8_t claim[] = {0x04, 0x00, 0x00, 0x00, 1, 0, 0xa3};
    for (int i = 0; i < a.count; ++i) {
      int fd = Connect(a);
      if (fd >= 0) ::send(fd, claim, sizeof claim, MSG_NOSIGNAL);
      fds.push_back(fd);
    }
    while (Clock::now() < end) {
      std::this_thread::sleep_for(1s);
      for (int& fd : fds)
        if (fd >= 0 && ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
          ::close(fd);
          fd = -1;
        }
    }
  } else if (a.which == "bomb") {
    std::vector<uint8_t> cbor = {0xa4, 0x62, 'o', 'p', 0x01, 0x64, 'n',  'a',  'm',  'e',  0x64,
                                 'E',  'c',  'h', 'o', 0x66, 'd',  'i',  's',  'p',  'i',  'd',
                                 0x00, 0x64, 'a', 'r', 'g',  's',  0x9a, 0x03, 0xc0, 0x00, 0x00};
    cbor.resize(cbor.size() + (60u << 20), 0x60);
    std::vector<uint8_t> packed(ZSTD_compressBound(cbor.size()));
    packed.resize(ZSTD_compress(packed.data(), packed.size(), cbor.data(), cbor.size(), 19));
    std::printf("bomb: %zu bytes expanding to %zu\n", packed.size(), cbor.size());
    std::vector<uint8_t> frame = Frame(remote::FrameKind::kRequest, packed, 1);
    std::vector<uint8_t> hello = Hello(a);
    auto t0 = Clock::now();
    std::vector<std::thread> senders;
    std::vector<double> answered_ms(a.count, -1);
    std::vector<std::string> answers(a.count);
    for (int i = 0; i < a.count; ++i) fds.push_back(Connect(a));
    for (int i = 0; i < a.count; ++i) {
      senders.emplace_back([&, i] {
        int fd = fds[i];
        if (fd < 0) return;
        timeval tv{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        uint8_t head[6];
        std::string body;
        auto read_frame = [&] {
          if (::recv(fd, head, 6, MSG_WAITALL) != 6) return false;
          size_t n =
              (size_t{head[0]} << 24 | size_t{head[1]} << 16 | size_t{head[2]} << 8 | head[3]) - 2;
          body.assign(n, '\0');
          return n == 0 || ::recv(fd, body.data(), n, MSG_WAITALL) == static_cast<ssize_t>(n);
        };
        if (!read_frame()) return;  // welcome
        auto s0 = Clock::now();
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        if (read_frame()) {
          answered_ms[i] = std::chrono::duration<double, std::milli>(Clock::now() - s0).count();
          answers[i] = body.substr(std::min<size_t>(body.size(), 9));
        }
      });
    }
    for (auto& t : senders) t.join();
    for (int i = 0; i < a.count; ++i)
      std::printf("bomb %d answered after %.0f ms: %s\n", i, answered_ms[i], answers[i].c_str());
    std::printf("all answered within %.0f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  } else if (a.which == "idle" || a.which == "trickle") {
    std::vector<uint8_t> hello = Hello(a);
    auto t0 = Clock::now();
    for (int i = 0; i < a.count; ++i) fds.push_back(Connect(a));
    std::printf("%d connections opened in %.0f ms (%zu failed)\n", a.count,
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
                static_cast<size_t>(std::count(fds.begin(), fds.end(), -1)));
    std::this_thread::sleep_for(1s);
    std::printf("server RSS growth with them open: %.1f MiB, threads %ld\n",
                (ProcField(a.pid, "VmRSS:") - sampler.rss0) / 1024.0, ProcField(a.pid, "Threads:"));
    size_t k = 0;
    while (Clock::now() < end) {
      if (a.which == "trickle" && k + 1 < hello.size()) {
        for (int fd : fds)
          if (fd >= 0) ::send(fd, &hello[k], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ++k;
      }
      std::this_thread::sleep_for(2s);
    }
  } else if (a.which == "modules") {
    // Real sessions, each with its module and database connection, held idle.
    std::vector<std::unique_ptr<remote::Connection>> sessions;
    long rss_before = ProcField(a.pid, "VmRSS:");
    for (int i = 0; i < a.count; ++i) {
      remote::ConnectionOptions o;
      o.server_name = a.class_name;
      auto c = std::make_unique<remote::Connection>(o);
      c->ConfigureServerList(a.host + "/", a.port);
      c->Open();
      c->ProviderNames();
      sessions.push_back(std::move(c));
    }
    std::this_thread::sleep_for(1s);
    long rss_open = ProcField(a.pid, "VmRSS:");
    const double per_module = static_cast<double>(rss_open - rss_before) / a.count;
    std::printf("%d idle modules: RSS growth %.1f MiB, %.1f KiB per module, threads %ld\n", a.count,
                (rss_open - rss_before) / 1024.0, per_module, ProcField(a.pid, "Threads:"));
    sessions.clear();
    if (a.connection_kib >= 0) {
      // Back once the threads have ended and the server has had a moment to give memory back.
      auto closed = Clock::now();
      while (ProcField(a.pid, "Threads:") > sampler.threads0 && Clock::now() - closed < 30s)
        std::this_thread::sleep_for(20ms);
      std::this_thread::sleep_until(std::max(closed + 2s, Clock::now() + 1s));
      const long rss_after = ProcField(a.pid, "VmRSS:");
      const double beyond = per_module - a.connection_kib;
      const double back = (rss_after - rss_before) / 1024.0;
      std::printf(
          "module beyond a bare database connection: %.1f KiB (bare connection %.1f KiB)"
          " - target <= %.0f KiB: %s\n",
          beyond, a.connection_kib, kModuleTargetKiB,
          beyond <= kModuleTargetKiB ? "met" : "missed");
      std::printf(
          "server RSS: before %.1f MiB, with %d modules %.1f MiB, after they ended %.1f "
          "MiB (%+.1f MiB) - target within %.0f MiB: %s\n",
          rss_before / 1024.0, a.count, rss_open / 1024.0, rss_after / 1024.0, back,
          kGiveBackTargetMiB, back <= kGiveBackTargetMiB ? "met" : "missed");
    }
  } else if (a.which == "silent") {
    std::vector<uint8_t> hello = Hello(a);
    int welcomed = 0, refused = 0;
    for (int i = 0; i < a.count; ++i) {
      int fd = Connect(a);
      if (fd < 0) {
        fds.push_back(fd);
        continue;
      }
      timeval tv{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
      uint8_t head[6];
      if (::recv(fd, head, 6, MSG_WAITALL) == 6 &&
          static_cast<remote::FrameKind>(head[4]) == remote::FrameKind::kWelcome) {
        ++welcomed;
        size_t n =
            (size_t{head[0]} << 24 | size_t{head[1]} << 16 | size_t{head[2]} << 8 | head[3]) - 2;
        std::string body(n, '\0');
        if (n > 0) ::recv(fd, body.data(), n, MSG_WAITALL);
        fds.push_back(fd);
      } else {
        ++refused;
        ::close(fd);
      }
    }
    std::printf("%d welcomed (a module each), %d refused\n", welcomed, refused);
    std::printf("server RSS growth with them open: %.1f MiB, threads %ld\n",
                (ProcField(a.pid, "VmRSS:") - sampler.rss0) / 1024.0, ProcField(a.pid, "Threads:"));
    // Held for the whole time once all are open, the real client trying meanwhile.
    auto hold_end = Clock::now() + std::chrono::seconds(a.seconds);
    while (Clock::now() < hold_end) std::this_thread::sleep_for(500ms);
  } else if (a.which == "churn") {
    auto t0 = Clock::now();
    for (int done = 0; done < a.count;) {
      std::vector<std::unique_ptr<remote::Connection>> open;
      for (int i = 0; i < a.batch && done < a.count; ++i, ++done) {
        remote::ConnectionOptions o;
        o.server_name = a.class_name;
        auto c = std::make_unique<remote::Connection>(o);
        c->ConfigureServerList("127.0.0.1/", a.port);
        c->Open();
        c->ProviderNames();
        open.push_back(std::move(c));
      }
    }
    std::printf("%d sessions came and went, %d at a time, in %.1f s\n", a.count, a.batch,
                std::chrono::duration<double>(Clock::now() - t0).count());
  } else if (a.which == "abandon") {
    if (a.lwcli.empty()) {
      std::fprintf(stderr, "abandon needs --lwcli PATH\n");
      return 2;
    }
    auto cpu = [&] {
      std::ifstream in("/proc/" + std::to_string(a.pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::istringstream f(text.substr(text.rfind(')') + 2));
      std::string field;
      long ticks = 0;
      for (int i = 3; i <= 15 && f >> field; ++i)
        if (i >= 14) ticks += std::stol(field);
      return static_cast<double>(ticks) / ::sysconf(_SC_CLK_TCK);
    };
    std::vector<pid_t> clients;
    std::string port = std::to_string(a.port);
    for (int i = 0; i < a.count; ++i) {
      common::ProgramStart start;
      start.program = a.lwcli;
      start.search_program_folder = false;
      start.args = {"--port", port,      "--class", a.class_name,
                    "fetch",  "tmp_dsp", "--sql",   "select count(*) from t a, t b, t c, t d"};
      start.reap = false;  // killed and waited for below
      const common::SpawnResult started = common::SpawnProgram(start);
      if (started.ok()) clients.push_back(started.pid);
    }
    std::this_thread::sleep_for(1s);
    double c0 = cpu();
    std::this_thread::sleep_for(2s);
    std::printf("server CPU while %d queries run: %.2f s per s\n", a.count, (cpu() - c0) / 2);
    for (pid_t pid : clients) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::this_thread::sleep_for(500ms);
    double c1 = cpu();
    std::this_thread::sleep_for(5s);
    std::printf("server CPU in the 5 s after the clients left: %.2f s\n", cpu() - c1);
  } else {
    std::fprintf(stderr, "unknown case %s\n", a.which.c_str());
    return 2;
  }
  Report(a, sampler, rc, fds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--host")
      a.host = v;
    else if (k == "--port")
      a.port = static_cast<uint16_t>(std::stoi(v));
    else if (k == "--class")
      a.class_name = v;
    else if (k == "--pid")
      a.pid = std::stoi(v);
    else if (k == "--case")
      a.which = v;
    else if (k == "--count")
      a.count = std::stoi(v);
    else if (k == "--seconds")
      a.seconds = std::stoi(v);
    else if (k == "--batch")
      a.batch = std::stoi(v);
    else if (k == "--source")
      a.source = v;
    else if (k == "--lwcli")
      a.lwcli = v;
    else if (k == "--connection-kib")
      a.connection_kib = std::stod(v);
  }
  if (a.port == 0 || a.pid == 0 || a.class_name.empty() || a.which.empty()) {
    std::fprintf(stderr,
                 "usage: hardening_probe --port P --class ProgID --pid PID --case "
                 "claim|bomb|idle|trickle|modules|silent|churn|abandon [--count N] [--seconds S] "
                 "[--host H] [--source A] [--lwcli PATH] [--connection-kib K]\n");
    return 2;
  }
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
  std::printf("== case %s, %d connections, %d s\n", a.which.c_str(), a.count, a.seconds);
  return Run(a);
}
