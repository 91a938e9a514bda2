// Interrupts a statement that overruns the command time-out.
//
// Drivers are asked to enforce SQL_ATTR_QUERY_TIMEOUT themselves, but not every driver does
// (or does it for every step). The watchdog is the backstop: while a driver call runs it is
// armed with the statement and a deadline; a thread of its own calls SQLCancel on the statement
// when the deadline passes. Disarm tells whether that happened, so the caller reports a
// db::TimeoutError instead of the driver's "operation cancelled".
//
// One watchdog per connection; its thread starts on first use and ends with the watchdog.
// SQLCancel runs under the watchdog's lock, so once Disarm returns the statement may be freed.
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

  void Arm(SQLHSTMT stmt, std::chrono::milliseconds timeout);
  // True when the statement was cancelled since Arm.
  bool Disarm();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool stop_ = false;
  SQLHSTMT stmt_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
  bool fired_ = false;
};

}  // namespace db::odbc
