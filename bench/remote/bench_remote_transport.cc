// bench_remote_transport: the remote-data transport measured side by side with a baseline.
//
//   1. Trivial call round trip, one client, sequential, on loopback TCP: calls per second of
//      Connection::Call("Ping") against a server in a separate process, next to PostgreSQL's
//      round trip for "SELECT 1" through libpq on the same machine (--pg CONNINFO).
//      Beside both, a raw TCP ping-pong of the same request and reply sizes between the same
//      two processes (blocking send and recv, no framing work): the physical limit.
//      And the cost of the metrics: the same calls against a second server process that does
//      not count them (remote/transport/transport_metrics.h), rounds alternating; the
//      counting server also serves /metrics as a service would.
//   2. Idle sessions: the server process's resident memory before and after N clients have
//      connected (each with its own module), reported per session.
//
// Usage: bench_remote_transport [--pg CONNINFO] [--seconds S] [--sessions N]
// bench/remote/run_transport_bench.sh starts a throw-away PostgreSQL cluster and runs this.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef WORKSHOP_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

#include "common/metrics/endpoint.h"
#include "common/metrics/scrape.h"
#include "common/test_support.h"
#include "remote/client/connection.h"
#include "remote/registry.h"
#include "remote/transport/message.h"
#include "remote/transport/server.h"
#include "remote/transport/transport_metrics.h"

namespace {

using Clock = std::chrono::steady_clock;

const remote::ClassInfo kBench{"Bench.Ping", "{2C4E6A80-1B3D-4F5A-8C7E-9D0F1A2B3C4D}", "Ping"};

class PingModule : public remote::Module {
 public:
  PingModule() {
    RegisterOperation({"Ping", 1, 0, 1}, [](const auto&, auto& out) { out[0] = int32_t{1}; });
  }
};

long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

void RaiseFileLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

// Frame sizes of one Call("Ping") request and its reply, as the transport sends them.
size_t PingRequestBytes() {
  return remote::kFramePrefix +
         remote::SerializeMessage(
             remote::Json{
                 {"op", 1}, {"name", "Ping"}, {"dispid", 0}, {"args", remote::Json::array()}})
             .size();
}
size_t PingReplyBytes() {
  return remote::kFramePrefix +
         remote::SerializeMessage(
             remote::Json{{"out", remote::Json::array({remote::Json::array({3, 1})})}})
             .size();
}

// Raw ping-pong server: answers every `in` bytes with `out` bytes, one connection at a time.
uint16_t StartRawServer(size_t in, size_t out) {
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(l, 4) != 0)
    std::exit(1);
  socklen_t len = sizeof sa;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
  std::thread([l, in, out] {
    std::vector<char> buf(std::max(in, out));
    for (;;) {
      int fd = ::accept(l, nullptr, nullptr);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      while (::recv(fd, buf.data(), in, MSG_WAITALL) == static_cast<ssize_t>(in))
        if (::send(fd, buf.data(), out, MSG_NOSIGNAL) != static_cast<ssize_t>(out)) break;
      ::close(fd);
    }
  }).detach();
  return ntohs(sa.sin_port);
}

// Forks the server process; returns its pid and writes the bound port, the raw port and the
// metrics port (0 when it does not count).
pid_t StartServerProcess(const std::string& registration, uint16_t& port, uint16_t& raw_port,
                         bool counting = true, uint16_t* metrics_port = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    remote::ClassRegistry classes;
    classes.Add(kBench, [] { return std::make_unique<PingModule>(); });
    remote::ServerOptions o;
    o.address = "127.0.0.1";
    o.port = 0;
    o.classes = &classes;
    o.registration_file = registration;
    o.log = [](std::string_view) {};
    o.max_modules_per_address = o.max_modules;  // the idle sessions all come from here
    remote::transport_metrics::SetCounting(counting);
    metrics::Endpoint endpoint;
    if (counting) {
      metrics::EndpointOptions m;
      m.port = 0;
      endpoint.Start(m);
      endpoint.SetReady();
    }
    remote::Server server(o);
    server.Start();
    uint16_t ports[3] = {server.port(), StartRawServer(PingRequestBytes(), PingReplyBytes()),
                         static_cast<uint16_t>(endpoint.port())};
    if (write(fds[1], ports, sizeof ports) != sizeof ports) _exit(1);
    close(fds[1]);
    for (;;) pause();  // ended by SIGTERM from the parent
  }
  close(fds[1]);
  uint16_t ports[3];
  if (read(fds[0], ports, sizeof ports) != sizeof ports) {
    std::cerr << "server process did not start\n";
    std::exit(1);
  }
  port = ports[0];
  raw_port = ports[1];
  if (metrics_port != nullptr) *metrics_port = ports[2];
  close(fds[0]);
  return pid;
}

template <typename F>
double RatePerSecond(double seconds, F&& once) {
  for (int i = 0; i < 100; ++i) once();  // warm up
  long n = 0;
  auto start = Clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    for (int i = 0; i < 100; ++i) once();
    n += 100;
  }
  return n / std::chrono::duration<double>(Clock::now() - start).count();
}

std::unique_ptr<remote::Connection> Connect(uint16_t port) {
  remote::ConnectionOptions o;
  o.server_name = kBench.prog_id;
  auto c = std::make_unique<remote::Connection>(o);
  c->ConfigureServerList("127.0.0.1/", port);
  c->Open();
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pg;
  double seconds = 3;
  int sessions = 1000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--pg" && i + 1 < argc)
      pg = argv[++i];
    else if (a == "--seconds" && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else if (a == "--sessions" && i + 1 < argc)
      sessions = std::atoi(argv[++i]);
    else {
      std::cerr << "usage: bench_remote_transport [--pg CONNINFO] [--seconds S] [--sessions N]\n";
      return 2;
    }
  }
  RaiseFileLimit();
  common::testing::TempDir dir;
  std::string registration = dir.file("classes.ini");
  remote::RegistrationFile(registration).Register(kBench);
  uint16_t port = 0, raw_port = 0;
  pid_t server = StartServerProcess(registration, port, raw_port);

  std::printf("== trivial call round trip, one client, sequential, loopback TCP ==\n");
  // Rounds alternate between the two so that load from elsewhere on the machine falls on
  // both alike; the median round of each is reported.
  const int rounds = 7;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  std::vector<double> remote_rates, pg_rates, raw_rates;
  auto caller = Connect(port);
  auto remote_round = [&] {
    remote_rates.push_back(RatePerSecond(seconds / rounds, [&] { caller->Call("Ping", {}); }));
  };
  const size_t req_bytes = PingRequestBytes(), reply_bytes = PingReplyBytes();
  int raw = ::socket(AF_INET, SOCK_STREAM, 0);
  {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(raw_port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(raw, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return 1;
    int one = 1;
    ::setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  std::vector<char> raw_buf(std::max(req_bytes, reply_bytes), 'p');
  auto raw_round = [&] {
    raw_rates.push_back(RatePerSecond(seconds / rounds, [&] {
      if (::send(raw, raw_buf.data(), req_bytes, MSG_NOSIGNAL) != static_cast<ssize_t>(req_bytes) ||
          ::recv(raw, raw_buf.data(), reply_bytes, MSG_WAITALL) !=
              static_cast<ssize_t>(reply_bytes))
        std::abort();
    }));
  };
  std::function<void()> pg_round;
#ifdef WORKSHOP_HAVE_LIBPQ
  PGconn* conn = nullptr;
  if (!pg.empty()) {
    conn = PQconnectdb(pg.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
      std::printf("PostgreSQL: cannot connect: %s", PQerrorMessage(conn));
    } else {
      pg_round = [&] {
        pg_rates.push_back(RatePerSecond(seconds / rounds, [&] {
          PGresult* r = PQexec(conn, "SELECT 1");
          if (PQresultStatus(r) != PGRES_TUPLES_OK) std::abort();
          PQclear(r);
        }));
      };
    }
  } else {
    std::printf("PostgreSQL baseline skipped (no --pg CONNINFO; see run_transport_bench.sh)\n");
  }
#else
  std::printf("PostgreSQL baseline not built (libpq missing)\n");
#endif
  for (int i = 0; i < rounds; ++i) {
    remote_round();
    raw_round();
    if (pg_round) pg_round();
  }
  ::close(raw);
  double remote_rate = median(remote_rates);
  double raw_rate = median(raw_rates);
  std::printf("remote Call(\"Ping\")          %10.0f calls/s  (%.1f us per call)\n", remote_rate,
              1e6 / remote_rate);
  std::printf("raw TCP ping-pong %zu/%zu bytes %7.0f calls/s  (%.1f us per call)\n", req_bytes,
              reply_bytes, raw_rate, 1e6 / raw_rate);
  std::printf("ratio remote / raw TCP        %10.2f  (target >= 0.80)\n", remote_rate / raw_rate);
  if (!pg_rates.empty()) {
    double pg_rate = median(pg_rates);
    std::printf("PostgreSQL SELECT 1 (libpq)   %10.0f calls/s  (%.1f us per call)\n", pg_rate,
                1e6 / pg_rate);
    std::printf("ratio remote / PostgreSQL     %10.2f  (target >= 1.30)\n", remote_rate / pg_rate);
  }
#ifdef WORKSHOP_HAVE_LIBPQ
  if (conn != nullptr) PQfinish(conn);
#endif
  caller.reset();

  std::printf("\n== metrics on against off, one client, sequential, loopback TCP ==\n");
  {
    uint16_t off_port = 0, off_raw = 0, metrics_port = 0;
    pid_t off_server = StartServerProcess(registration, off_port, off_raw, false);
    uint16_t on_port = 0, on_raw = 0;
    pid_t on_server = StartServerProcess(registration, on_port, on_raw, true, &metrics_port);
    auto on_client = Connect(on_port);
    auto off_client = Connect(off_port);
    std::vector<double> on_rates, off_rates;
    for (int i = 0; i < rounds; ++i) {
      on_rates.push_back(RatePerSecond(seconds / rounds, [&] { on_client->Call("Ping", {}); }));
      off_rates.push_back(RatePerSecond(seconds / rounds, [&] { off_client->Call("Ping", {}); }));
    }
    const double on_rate = median(on_rates), off_rate = median(off_rates);
    const metrics::HttpReply scraped = metrics::HttpGet(metrics_port, "/metrics");
    std::printf("metrics on                    %10.0f calls/s  (%.1f us per call)\n", on_rate,
                1e6 / on_rate);
    std::printf("metrics off                   %10.0f calls/s  (%.1f us per call)\n", off_rate,
                1e6 / off_rate);
    std::printf("ratio on / off                %10.3f  (target >= 0.98)\n", on_rate / off_rate);
    std::printf(
        "calls counted by the server   %10.0f\n",
        metrics::SampleValue(scraped.body, "remote_requests_total{request=\"Ping\",result=\"ok\"}")
            .value_or(-1));
    on_client.reset();
    off_client.reset();
    kill(on_server, SIGTERM);
    kill(off_server, SIGTERM);
    waitpid(on_server, nullptr, 0);
    waitpid(off_server, nullptr, 0);
  }

  std::printf("\n== %d concurrent idle sessions ==\n", sessions);
  {
    long before = RssKiB(server);
    std::vector<std::unique_ptr<remote::Connection>> clients;
    clients.reserve(static_cast<size_t>(sessions));
    auto t0 = Clock::now();
    for (int i = 0; i < sessions; ++i) clients.push_back(Connect(port));
    double connect_s = std::chrono::duration<double>(Clock::now() - t0).count();
    // Every session answers.
    for (auto& c : clients) c->Call("Ping", {});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long after = RssKiB(server);
    std::printf("server RSS before             %10ld KiB\n", before);
    std::printf("server RSS with %5d sessions %10ld KiB\n", sessions, after);
    std::printf("memory per idle session       %10.1f KiB\n",
                static_cast<double>(after - before) / sessions);
    std::printf("connect + handshake           %10.1f us per session\n",
                connect_s * 1e6 / sessions);
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return 0;
}
