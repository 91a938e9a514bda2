// bench_sockserv: the socket server's extra hop, measured against the direct connection.
//
//   bench_sockserv [--seconds S] [--rows N] [--rounds R] [--connects N]
//
// One serving process listens on its own loopback port AND takes connections from a socket
// server (a second process) over the link, so both paths end in the same server code:
//   1. Trivial call round trip, one client, sequential: calls per second over a direct
//      connection and over a handed-over one, in R rounds of S seconds each that alternate
//      which path goes first (the median round of each counts).
//   2. Fetch of N rows (default 100,000; a ready packet of 6 fields, compressed as the
//      clients ask): median of R fetches on each connection, alternating likewise.
//   3. Connection set-up (TCP connect + hello + welcome), reported apart: median of N opens
//      per path.
// Ratios are handed-over rate / direct rate. A second direct connection, measured the same way,
// gives the ratio that noise alone produces; the first connection a server process serves is
// often slower for large fetches, so "handed over / second direct" is the fair figure.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "common/text_util.h"
#include "remote/client/connection.h"
#include "remote/registry.h"
#include "remote/sockserv/serving_link.h"
#include "remote/sockserv/socket_server.h"
#include "remote/transport/server.h"

namespace {

using Clock = std::chrono::steady_clock;

const remote::ClassInfo kBench{"Bench.Hop", "{5A7C9E1B-3D5F-4A6B-8C0D-2E4F6A8B0C1D}", "Hop"};

class HopModule : public remote::Module {
 public:
  explicit HopModule(std::shared_ptr<const remote::DataPacket> rows) : rows_(std::move(rows)) {
    RegisterOperation({"Ping", 1, 0, 1}, [](const auto&, auto& out) { out[0] = int32_t{1}; });
  }
  remote::GetRecordsResult GetRecords(const remote::GetRecordsRequest&) override {
    remote::GetRecordsResult r;
    r.packet = *rows_;
    r.records_out = static_cast<int>(r.packet.rows.size());
    return r;
  }

 private:
  std::shared_ptr<const remote::DataPacket> rows_;
};

std::shared_ptr<const remote::DataPacket> MakeRows(int n) {
  using remote::FieldType;
  auto p = std::make_shared<remote::DataPacket>();
  p->fields = {{"fwzh", FieldType::kText, 10},
               {"wtsh", FieldType::kText, 10},
               {"xh", FieldType::kInt32},
               {"clmc", FieldType::kText, 60},
               {"sl", FieldType::kDecimal, 0, 12, 2},
               {"jsrq", FieldType::kDateTime}};
  p->rows.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    remote::DataRow row;
    char wtsh[16];
    std::snprintf(wtsh, sizeof wtsh, "W%08d", i / 4);
    row.values = {db::Value(std::string("370101")),
                  db::Value(std::string(wtsh)),
                  db::Value(int64_t{i % 4}),
                  db::Value("oil filter " + std::to_string(i % 97)),
                  db::Value(db::Decimal{std::to_string(1 + i % 5) + ".50"}),
                  db::Value(db::DateTime{2026, 5, 1 + i % 28, i % 24, i % 60, (i * 7) % 60, 0})};
    p->rows.push_back(std::move(row));
  }
  return p;
}

int Arg(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    long long v = 0;
    if (std::string(argv[i]) == name && common::ParseInt(argv[i + 1], v) && v > 0)
      return static_cast<int>(v);
  }
  return fallback;
}

// Reads "<port>\n" from a child's pipe.
uint16_t ReadPort(int fd) {
  std::string text;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') text += c;
  return static_cast<uint16_t>(std::atoi(text.c_str()));
}

// Runs `child` in a forked process; returns its pid and the port it reports.
std::pair<pid_t, uint16_t> Fork(const std::function<void(int out)>& child) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    child(fds[1]);
    std::_Exit(0);
  }
  ::close(fds[1]);
  uint16_t port = ReadPort(fds[0]);
  ::close(fds[0]);
  return {pid, port};
}

void WritePort(int fd, uint16_t port) {
  std::string text = std::to_string(port) + "\n";
  (void)!::write(fd, text.data(), text.size());
}

void WaitForever() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig;
  sigwait(&set, &sig);
}

std::unique_ptr<remote::Connection> Open(uint16_t port) {
  remote::ConnectionOptions o;
  o.server_name = kBench.prog_id;
  auto c = std::make_unique<remote::Connection>(o);
  c->ConfigureServerList("127.0.0.1/", port);
  c->Open();
  return c;
}

double CallsPerSecond(remote::Connection& c, double seconds) {
  auto start = Clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  long calls = 0;
  while (Clock::now() < end) {
    for (int i = 0; i < 100; ++i) c.Call("Ping", {});
    calls += 100;
  }
  return static_cast<double>(calls) / std::chrono::duration<double>(Clock::now() - start).count();
}

double FetchSeconds(remote::Connection& c) {
  remote::GetRecordsRequest r;
  r.provider = "rows";
  auto start = Clock::now();
  remote::GetRecordsResult got = c.GetRecords(r);
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (got.packet.rows.empty()) std::exit(3);
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double MedianConnectUs(uint16_t port, int n) {
  std::vector<double> us;
  for (int i = 0; i < n; ++i) {
    auto start = Clock::now();
    auto c = Open(port);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help") {
      std::printf("Usage: bench_sockserv [--seconds S] [--rows N] [--rounds R] [--connects N]\n");
      return 0;
    }
  }
  const double seconds = Arg(argc, argv, "--seconds", 1);
  const int rows = Arg(argc, argv, "--rows", 100000);
  const int rounds = Arg(argc, argv, "--rounds", 10);
  const int connects = Arg(argc, argv, "--connects", 300);
  signal(SIGPIPE, SIG_IGN);

  common::testing::TempDir dir;
  const std::string registry = dir.file("classes.ini");
  const std::string link = dir.file("link.sock");
  remote::RegistrationFile(registry).Register(kBench);

  // The socket server.
  auto [sock_pid, sock_port] = Fork([&](int out) {
    remote::sockserv::SocketServerOptions o;
    o.address = "127.0.0.1";
    o.port = 0;
    o.link_path = link;
    o.registration_file = registry;
    o.log = [](std::string_view) {};
    remote::sockserv::SocketServer s(o);
    s.Start();
    WritePort(out, s.port());
    WaitForever();
  });
  // The serving process: its own port and the link.
  auto [serve_pid, direct_port] = Fork([&](int out) {
    auto packet = MakeRows(rows);
    remote::ClassRegistry classes;
    classes.Add(kBench, [packet] { return std::make_unique<HopModule>(packet); });
    remote::ServerOptions o;
    o.address = "127.0.0.1";
    o.port = 0;
    o.classes = &classes;
    o.registration_file = registry;
    o.log = [](std::string_view) {};
    remote::Server server(o);
    server.Start();
    remote::sockserv::ServingOptions lo;
    lo.link_path = link;
    lo.log = [](std::string_view) {};
    remote::sockserv::ServingLink l(server, {kBench}, lo);
    l.Start();
    while (!l.announced()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    WritePort(out, server.port());
    WaitForever();
  });
  if (sock_port == 0 || direct_port == 0) {
    std::fprintf(stderr, "bench_sockserv: a server did not start\n");
    return 1;
  }
  std::printf("bench_sockserv: direct port %u, socket server port %u\n", direct_port, sock_port);

  // Opened in the order given by --handed-first (0/1), to show that the order does not matter.
  const bool handed_first = Arg(argc, argv, "--handed-first", 0) == 1;
  std::unique_ptr<remote::Connection> direct, handed;
  if (handed_first) handed = Open(sock_port);
  direct = Open(direct_port);
  if (!handed_first) handed = Open(sock_port);
  // A second direct connection: the direct/direct ratio shows the noise of this machine.
  auto control = Open(direct_port);
  // Rounds alternate which path goes first, so neither profits from the other's warm-up.
  std::vector<double> calls_direct, calls_handed, calls_control, fetch_direct, fetch_handed,
      fetch_control;
  for (int r = 0; r < rounds; ++r) {
    bool direct_first = r % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == direct_first) {
        calls_direct.push_back(CallsPerSecond(*direct, seconds));
      } else {
        calls_handed.push_back(CallsPerSecond(*handed, seconds));
      }
    }
    calls_control.push_back(CallsPerSecond(*control, seconds));
  }
  for (int r = 0; r < rounds; ++r) {
    bool direct_first = r % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == direct_first) {
        fetch_direct.push_back(FetchSeconds(*direct));
      } else {
        fetch_handed.push_back(FetchSeconds(*handed));
      }
    }
    fetch_control.push_back(FetchSeconds(*control));
  }
  double cd = Median(calls_direct), ch = Median(calls_handed);
  std::printf("calls (median of %d rounds):  direct %.0f/s  handed over %.0f/s  ratio %.3f\n",
              rounds, cd, ch, ch / cd);
  std::printf(
      "         control: a second direct connection %.0f/s  ratio %.3f (noise level); "
      "handed over / second direct %.3f\n",
      Median(calls_control), Median(calls_control) / cd, ch / Median(calls_control));
  double fd = Median(fetch_direct), fh = Median(fetch_handed);
  std::printf(
      "fetch %d rows (median of %d):  direct %.1f ms  handed over %.1f ms  "
      "ratio (rate) %.3f\n",
      rows, rounds, fd * 1e3, fh * 1e3, fd / fh);
  std::printf(
      "         control: a second direct connection %.1f ms  ratio %.3f (noise level); "
      "handed over / second direct %.3f\n",
      Median(fetch_control) * 1e3, fd / Median(fetch_control), Median(fetch_control) / fh);
  direct.reset();
  handed.reset();
  control.reset();

  double set_direct = MedianConnectUs(direct_port, connects);
  double set_handed = MedianConnectUs(sock_port, connects);
  std::printf(
      "connect + handshake (median of %d):  direct %.0f us  through the socket server "
      "%.0f us\n",
      connects, set_direct, set_handed);

  for (pid_t pid : {serve_pid, sock_pid}) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  return 0;
}
