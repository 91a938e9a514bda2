/*
 * Tests the notification functions against a Unix datagram socket that the test binds itself. For
 * the life of a FakeServiceManager, NOTIFY_SOCKET and the watchdog variables point at that socket.
 * Received drains the socket without blocking, so a test can compare the exact messages sent, in
 * order. Other tests cover calls made with no socket and the SIGHUP handler.
 */
#include "common/service_manager.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace common {
namespace {

// A notification socket as the service manager holds it.
class FakeServiceManager {
 public:
  FakeServiceManager() {
    path_ = dir_.file("notify");
    // Non-blocking, so Received stops at the first recv that finds nothing left instead of
    // waiting.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copies at most one byte less than sun_path, so the zero-initialised last byte ends the path.
    path_.copy(a.sun_path, sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::setenv("NOTIFY_SOCKET", path_.c_str(), 1);
    ::setenv("WATCHDOG_USEC", "2000000", 1);  // pings expected every 2 s
    ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
  }
  ~FakeServiceManager() {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
    ::close(fd_);
  }
  std::vector<std::string> Received() {
    std::vector<std::string> messages;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // A negative result (no datagram left) ends the loop; each datagram is kept as one message.
      if (n < 0) break;
      messages.emplace_back(buffer, static_cast<size_t>(n));
    }
    return messages;
  }

 private:
  testing::TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

TEST(ServiceManager, ReadinessStatusAndThrottledWatchdogPings) {
  FakeServiceManager manager;
  // Checks that the newline becomes a space and the semicolon is kept.
  NotifyReady("serving on 0.0.0.0:211;\ndatabase unreachable");
  NotifyStatus("degraded");
  EXPECT_EQ(WatchdogInterval().count(), 2000000);
  NotifyWatchdog();
  NotifyWatchdog();  // within half the interval: not sent again
  NotifyStopping();
  const std::vector<std::string> expected = {
      "READY=1\nSTATUS=serving on 0.0.0.0:211; database unreachable",  // one line
      "STATUS=degraded",
      "WATCHDOG=1",
      "STOPPING=1",
  };
  EXPECT_EQ(manager.Received(), expected);
}

TEST(ServiceManager, WithoutAServiceManagerNothingHappens) {
  ::unsetenv("NOTIFY_SOCKET");
  // WatchdogInterval reads the environment on every call, unlike the interval NotifyWatchdog
  // caches on its first call.
  EXPECT_EQ(WatchdogInterval().count(), 0);
  NotifyReady("x");  // no socket to send to: returns quietly
  NotifyWatchdog();
}

TEST(ServiceManager, HangupNoLongerEndsTheProgram) {
  KeepRunningOnHangup();
  ::testing::internal::CaptureStderr();
  // For a signal raised in the calling thread, raise returns only after the handler has run, so
  // the captured text is complete.
  ASSERT_EQ(::raise(SIGHUP), 0);  // the default would end this process
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "SIGHUP: the log files are opened anew for every line\n");
}

}  // namespace
}  // namespace common
