// The transport's refusals by reason, as the process's metrics count them.
#include "remote/transport/transport_metrics.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "common/metrics/metrics.h"
#include "remote/transport/frame.h"
#include "remote/transport/test_server.h"

namespace remote {
namespace {

using namespace std::chrono_literals;

const ClassInfo kEcho{"Test.MetricsEcho", "{7A2E1C3B-4D5F-4A6B-8C9D-0E1F2A3B4C5D}", "Echo"};

class EchoModule : public Module {
 public:
  EchoModule() {
    RegisterOperation({"Echo", 1, 1, 1}, [](const auto& in, auto& out) { out[0] = in[0]; });
  }
};

ModuleFactory Echo() {
  return [] { return std::make_unique<EchoModule>(); };
}

// Counters are process-wide and may already be raised, so each check compares with a reading taken
// before the step.
double Refused(const char* reason) {
  return metrics::GetCounter("remote_refused_total", "", {{"reason", reason}}).Value();
}

// Polls every 10 ms for up to 10 s, then checks once more so a condition met at the deadline still
// passes; needed where the server counts on its own thread after the client call returns.
bool WaitFor(const std::function<bool()>& cond) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(10ms)) {
    if (cond()) return true;
  }
  return cond();
}

// A bare TCP connection with no hello, so the test alone decides what the server receives.
int RawConnect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  return fd;
}

TEST(TransportMetrics, RefusalsAreCountedByReason) {
  {
    ServerOptions o;
    o.allowed_networks = "10.0.0.0/8";
    testing::TestServer s(kEcho, Echo(), o);
    const double before = Refused("network");
    EXPECT_THROW(s.Client(), RemoteError);
    EXPECT_TRUE(WaitFor([&] { return Refused("network") == before + 1; }));
  }
  {
    ServerOptions o;
    // The `first` client below fills this limit.
    o.max_modules = 1;
    testing::TestServer s(kEcho, Echo(), o);
    auto first = s.Client();
    const double busy = Refused("busy"), cls = Refused("class");
    EXPECT_THROW(s.Client(), RemoteError);
    EXPECT_THROW(s.Client("No.SuchClass"), RemoteError);
    EXPECT_EQ(Refused("busy"), busy + 2);  // the unknown class meets the limit first
    EXPECT_EQ(Refused("class"), cls);
    first.reset();
    // Waits for the server to end the session, so the unknown class next meets the class check
    // rather than the limit.
    ASSERT_TRUE(WaitFor([&] { return s.server().ActiveSessions() == 0; }));
    EXPECT_THROW(s.Client("No.SuchClass"), RemoteError);
    EXPECT_EQ(Refused("class"), cls + 1);
  }
  {
    ServerOptions o;
    // Short enough that the silent connection times out well within WaitFor's 10 s.
    o.handshake_timeout_ms = 300;
    testing::TestServer s(kEcho, Echo(), o);
    const double timeouts = Refused("handshake_timeout"), bad = Refused("bad_hello");
    int silent = RawConnect(s.port());
    int garbage = RawConnect(s.port());
    // Not a valid hello, so this connection should count as "bad_hello", while `silent` sends
    // nothing and counts as "handshake_timeout".
    const char junk[] = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_GT(::send(garbage, junk, sizeof junk - 1, MSG_NOSIGNAL), 0);
    EXPECT_TRUE(WaitFor([&] { return Refused("handshake_timeout") == timeouts + 1; }));
    EXPECT_EQ(Refused("bad_hello"), bad + 1);
    ::close(silent);
    ::close(garbage);
  }
}

}  // namespace
}  // namespace remote
