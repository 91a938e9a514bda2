/*
 * Sends libsystemd notifications for readiness, status, stopping and watchdog pings, all through
 * Send. StatusLine turns every line break in a status into a space, so the STATUS= field stays one
 * line. NotifyWatchdog reads the interval once and keeps the last ping time in an atomic, so
 * concurrent callers send at most one ping per half interval. KeepRunningOnHangup installs a
 * handler that only writes a fixed line to standard error.
 */
#include "common/service_manager.h"

#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace common {

namespace {

void Send(const std::string& state) {
  // 0: the environment stays, so a program started from here can tell that it runs under a
  // service manager too; systemd takes notifications from the unit's main process only.
  sd_notify(0, state.c_str());
}

// A newline would start a new notification field, so CR and LF both become spaces: "a;\nb" becomes
// "STATUS=a; b".
std::string StatusLine(std::string_view status) {
  std::string line(status);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return "STATUS=" + line;
}

// Steady-clock microseconds of the last ping sent; zero means no ping yet.
std::atomic<int64_t> g_last_ping_us{0};

void OnHangup(int) {
  // The handler runs inside a signal, so it only calls write(); the length leaves out the
  // terminating NUL.
  static const char kLine[] = "SIGHUP: the log files are opened anew for every line\n";
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
}

}  // namespace

bool UnderServiceManager() {
  // Either variable counts, but only when it is set and not empty.
  for (const char* name : {"INVOCATION_ID", "NOTIFY_SOCKET"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

void NotifyReady(std::string_view status) {
  Send("READY=1\n" + StatusLine(status));
}

void NotifyStatus(std::string_view status) {
  Send(StatusLine(status));
}

void NotifyStopping() {
  Send("STOPPING=1");
}

std::chrono::microseconds WatchdogInterval() {
  uint64_t usec = 0;
  // Honours WATCHDOG_PID: a child that inherited the variables pings nothing.
  if (sd_watchdog_enabled(0, &usec) <= 0) return std::chrono::microseconds(0);
  return std::chrono::microseconds(static_cast<int64_t>(usec));
}

void NotifyWatchdog() {
  // A function-local static is set on the first call only, so later changes to the environment are
  // not seen here.
  static const std::chrono::microseconds interval = WatchdogInterval();
  if (interval.count() == 0) return;
  const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  int64_t last = g_last_ping_us.load();
  // With a 2 s interval the threshold is 1000000 us: a call 0.9 s after the last ping returns
  // here, and one at 1.0 s or later goes on.
  if (last != 0 && now - last < interval.count() / 2) return;
  // When threads race, only the one whose exchange replaces the loaded value sends; the others
  // return.
  if (!g_last_ping_us.compare_exchange_strong(last, now)) return;
  Send("WATCHDOG=1");
}

void KeepRunningOnHangup() {
  struct sigaction action {};
  action.sa_handler = OnHangup;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets restartable system calls that SIGHUP interrupts resume instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &action, nullptr);
}

}  // namespace common
