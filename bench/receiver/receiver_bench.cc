// Dockrecv benchmarks, each side by side with a plain baseline in the same run:
//  1. one 35 MiB upload over loopback, header to "8002" (body stored), against a minimal
//     socket program copying the same bytes into a file; the unpacking time apart; every
//     timed copy starts after a sync, so no copy pays for the writes of the one before;
//  2. 50 simultaneous 5 MiB uploads with MaxConnectCount 50 (all must end with "0000", a
//     51st client must get "7999"), against 50 simultaneous plain copies;
//  3. the service's peak resident memory (VmHWM) during a 100 MiB upload against a 1 MiB
//     upload, each in a fresh process.
//
//   receiver_bench --dockrecv=PATH --a35=ZIP --a5=ZIP --a1=ZIP --a100=ZIP [--runs=N]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "receiver/tests/dockrecv_process.h"

using Clock = std::chrono::steady_clock;
using receiver::testing::DockrecvProcess;
using receiver::testing::Frame;
using receiver::testing::RequestHeaderBytes;
using receiver::testing::UploadClient;

namespace {

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double MiB(size_t bytes) {
  return static_cast<double>(bytes) / 1048576.0;
}

std::string Today() {
  const time_t t = ::time(nullptr);
  tm local{};
  ::localtime_r(&t, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &local);
  return buf;
}

struct UploadTimes {
  bool ok = false;
  double transfer = 0;  // header sent to "8002" (body stored)
  double unpack = 0;    // first "8002" to "0000"
};

// One complete upload on a connection already greeted with "7000".
UploadTimes Upload(UploadClient& c, const std::string& archive, const std::string& name) {
  UploadTimes t;
  const auto start = Clock::now();
  c.Send(RequestHeaderBytes("1001", Today(), name, std::to_string(archive.size())));
  if (c.ReadFrame().code != "8001") return t;
  c.Send(archive);
  Frame f = c.ReadFrame();
  if (f.code != "8002") return t;
  const auto received = Clock::now();
  t.transfer = Seconds(received - start);
  f = c.ReadFrame();
  if (f.code != "8002") return t;
  f = c.ReadFrame();
  const auto done = Clock::now();
  t.ok = f.code == "0000";
  t.unpack = Seconds(done - received);
  return t;
}

// The baseline: a minimal socket program that copies what one connection sends into a file
// (receives of `block` bytes, 64 KiB by default), then answers one byte. Serves connections
// until told to stop.
class PlainSink {
 public:
  explicit PlainSink(std::string folder, size_t block = 64 * 1024)
      : folder_(std::move(folder)), block_(block) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 128);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~PlainSink() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    for (int n = 0;; ++n) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      workers_.emplace_back(
          [this, c, n] { Copy(c, folder_ + "/plain" + std::to_string(n), block_); });
    }
  }
  static void Copy(int c, const std::string& path, size_t block) {
    uint64_t size = 0;
    ::recv(c, &size, sizeof size, MSG_WAITALL);
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buf(block);
    while (size > 0) {
      const ssize_t n = ::recv(c, buf.data(), std::min<uint64_t>(buf.size(), size), 0);
      if (n <= 0) break;
      if (::write(out, buf.data(), static_cast<size_t>(n)) != n) break;
      size -= static_cast<uint64_t>(n);
    }
    ::close(out);
    ::send(c, "k", 1, MSG_NOSIGNAL);  // stored: the copy's time ends here
    ::unlink(path.c_str());           // keep the disk free, outside the timed part
    ::close(c);
  }
  std::string folder_;
  size_t block_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::thread> workers_;
};

double PlainCopy(int port, const std::string& bytes) {
  UploadClient c(port);
  const auto start = Clock::now();
  const uint64_t size = bytes.size();
  c.Send(std::string(reinterpret_cast<const char*>(&size), sizeof size));
  c.Send(bytes);
  char k = 0;
  ::recv(c.fd(), &k, 1, MSG_WAITALL);
  return Seconds(Clock::now() - start);
}

long VmHwmKiB(pid_t pid) {
  const std::string status = common::testing::ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

std::string Settings(int max_connect, int max_size_mb) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "\"MaxConnectCount\"=dword:%08x\r\n\"MaxSendFileSize\"=dword:%08x\r\n"
                "\"MaxUnpackedSize\"=dword:00000200",
                max_connect, max_size_mb);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const size_t eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos)
      args[a.substr(2, eq - 2)] = a.substr(eq + 1);
  }
  for (const char* need : {"dockrecv", "a35", "a5", "a1", "a100"}) {
    if (!args.count(need)) {
      std::fprintf(stderr,
                   "usage: receiver_bench --dockrecv=PATH --a35=ZIP --a5=ZIP --a1=ZIP --a100=ZIP "
                   "[--runs=N]\n");
      return 2;
    }
  }
  receiver::testing::g_dockrecv_binary = args["dockrecv"];
  const int runs = args.count("runs") ? std::stoi(args["runs"]) : 5;
  const std::string a35 = common::testing::ReadFile(args["a35"]);
  const std::string a5 = common::testing::ReadFile(args["a5"]);
  const std::string a1 = common::testing::ReadFile(args["a1"]);
  const std::string a100 = common::testing::ReadFile(args["a100"]);
  common::testing::TempDir sink_dir;
  int failures = 0;

  // 1. One 35 MiB upload against a plain copy.
  {
    DockrecvProcess server(Settings(3, 40), "");
    if (!server.Start()) {
      std::fprintf(stderr, "Dockrecv did not start: %s\n", server.Stderr().c_str());
      return 1;
    }
    PlainSink sink(sink_dir.path());
    std::filesystem::create_directories(sink_dir.path() + "/k4");
    PlainSink sink4k(sink_dir.path() + "/k4", 4096);
    std::vector<double> transfer, unpack, plain, plain4k;
    // Each timed copy starts with no dirty data left by the one before: the previous upload's
    // extraction (35 MiB renamed over the last one, which the file system writes back at
    // once) must not be charged to the next transfer, nor to the plain copy after it.
    for (int i = 0; i < runs; ++i) {
      ::sync();
      plain.push_back(PlainCopy(sink.port(), a35));
      ::sync();
      plain4k.push_back(PlainCopy(sink4k.port(), a35));
      UploadClient c(server.port());
      if (c.ReadFrame().code != "7000") return 1;
      ::sync();
      const UploadTimes t = Upload(c, a35, "BENCH35");
      if (!t.ok) ++failures;
      transfer.push_back(t.transfer);
      unpack.push_back(t.unpack);
    }
    const double size = MiB(a35.size());
    const double rate = size / Median(transfer), plain_rate = size / Median(plain);
    std::printf("single upload %.1f MiB (median of %d)\n", size, runs);
    std::printf("  Dockrecv transfer (header to body stored): %8.1f ms  %8.1f MiB/s\n",
                Median(transfer) * 1000, rate);
    std::printf("  plain loopback copy into a file:           %8.1f ms  %8.1f MiB/s\n",
                Median(plain) * 1000, plain_rate);
    std::printf("  plain copy, 4 KiB receives (the old way):   %7.1f ms  %8.1f MiB/s\n",
                Median(plain4k) * 1000, size / Median(plain4k));
    std::printf(
        "  ratio Dockrecv/plain rate: %.2f (target >= 0.85); against 4 KiB receives: %.2f\n",
        rate / plain_rate, Median(plain4k) / Median(transfer));
    std::printf("  unpacking (test-unpack + extraction, to \"0000\"): %.1f ms\n",
                Median(unpack) * 1000);
    server.Stop();
  }

  // 2. 50 simultaneous 5 MiB uploads; a 51st client is turned away.
  {
    DockrecvProcess server(Settings(50, 10), "");
    if (!server.Start()) return 1;
    PlainSink sink(sink_dir.path());
    constexpr int kClients = 50;
    std::vector<std::unique_ptr<UploadClient>> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(std::make_unique<UploadClient>(server.port()));
      if (clients.back()->ReadFrame().code != "7000") ++failures;
    }
    UploadClient extra(server.port());
    const std::string extra_code = extra.ReadFrame().code;
    std::atomic<int> done_ok{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
      threads.emplace_back([&, i] {
        if (Upload(*clients[i], a5, "P" + std::to_string(i)).ok) ++done_ok;
      });
    }
    for (auto& t : threads) t.join();
    const double elapsed = Seconds(Clock::now() - start);
    threads.clear();
    const auto plain_start = Clock::now();
    for (int i = 0; i < kClients; ++i) threads.emplace_back([&] { PlainCopy(sink.port(), a5); });
    for (auto& t : threads) t.join();
    const double plain_elapsed = Seconds(Clock::now() - plain_start);
    const double total = MiB(a5.size()) * kClients;
    std::printf("50 simultaneous uploads of %.1f MiB\n", MiB(a5.size()));
    std::printf("  ended with \"0000\": %d of %d; 51st client got \"%s\" (want \"7999\")\n",
                done_ok.load(), kClients, extra_code.c_str());
    std::printf("  Dockrecv, to \"0000\" (with unpacking): %8.1f ms  %8.1f MiB/s\n", elapsed * 1000,
                total / elapsed);
    std::printf("  50 plain copies into files:          %8.1f ms  %8.1f MiB/s\n",
                plain_elapsed * 1000, total / plain_elapsed);
    std::printf("  ratio Dockrecv/plain rate: %.2f\n", plain_elapsed / elapsed);
    if (done_ok.load() != kClients || extra_code != "7999") ++failures;
    server.Stop();
  }

  // 3. Peak resident memory: 100 MiB against 1 MiB, each in a fresh process.
  {
    long hwm[2] = {0, 0};
    const std::string* archives[2] = {&a1, &a100};
    for (int k = 0; k < 2; ++k) {
      DockrecvProcess server(Settings(3, 101), "");
      if (!server.Start()) return 1;
      UploadClient c(server.port());
      if (c.ReadFrame().code != "7000") return 1;
      if (!Upload(c, *archives[k], "MEM").ok) ++failures;
      hwm[k] = VmHwmKiB(server.pid());
      server.Stop();
    }
    std::printf("peak resident memory (VmHWM) of Dockrecv\n");
    std::printf("  %.1f MiB upload: %ld KiB\n", MiB(a1.size()), hwm[0]);
    std::printf("  %.1f MiB upload: %ld KiB\n", MiB(a100.size()), hwm[1]);
    std::printf("  difference: %ld KiB (target within 2048 KiB); ratio %.3f\n", hwm[1] - hwm[0],
                static_cast<double>(hwm[1]) / static_cast<double>(hwm[0]));
  }
  if (failures) std::printf("FAILURES: %d uploads did not end as expected\n", failures);
  return failures ? 1 : 0;
}
