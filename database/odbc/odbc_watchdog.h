// Interrupts a statement that overruns the command time-out.
//
// Drivers are asked to enforce SQL_ATTR_QUERY_TIMEOUT themselves, but not every driver does
// (or does it for every step). The watchdog is the backstop: while a driver call runs it is
// armed with the statement and a deadline; a thread of its own calls SQLCancel on the statement
// when the deadline passes. Disarm tells whether that happened, so the caller reports a
// db::TimeoutError instead of the driver's "operation cancelled".
//
// Interrupt() cancels the armed statement at once, from any thread (the server's stop); a
// statement is armed for that even without a deadline, which costs no thread.
//
// One watchdog per connection; its thread starts on the first armed deadline and ends with the
// watchdog. SQLCancel runs under the watchdog's lock, so once Disarm returns the statement may
// be freed.
#pragma once

#include <sql.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace db::odbc {

class CancelWatchdog {
 public:
  CancelWatchdog() = default;
  ~CancelWatchdog();
  CancelWatchdog(const CancelWatchdog&) = delete;
  CancelWatchdog& operator=(const CancelWatchdog&) = delete;

  // Arms `stmt`; `timeout` zero means no deadline (only Interrupt cancels it).
  void Arm(SQLHSTMT stmt, std::chrono::milliseconds timeout);
  // What happened to the statement since Arm.
  enum class Outcome { kRan, kTimedOut, kInterrupted };
  Outcome Disarm();
  // Cancels the armed statement, if any. Thread-safe.
  void Interrupt();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool stop_ = false;
  SQLHSTMT stmt_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
  bool has_deadline_ = false;
  Outcome outcome_ = Outcome::kRan;
};

}  // namespace db::odbc
