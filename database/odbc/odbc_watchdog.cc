/*
 * Cancels statements from one lazily started thread that sleeps on a condition variable until the
 * armed deadline. Arm, Disarm, Interrupt and that thread all take the same mutex, so a cancel can
 * never overlap a Disarm. Disarm returns the outcome recorded by whichever cancel came first.
 */
#include "database/odbc/odbc_watchdog.h"

#include <sqlext.h>

namespace db::odbc {

CancelWatchdog::~CancelWatchdog() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // Notifying after the lock is released lets Run wake, see stop_ and return, so the join below
  // can finish.
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CancelWatchdog::Arm(SQLHSTMT stmt, std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(mutex_);
    stmt_ = stmt;
    outcome_ = Outcome::kRan;
    has_deadline_ = timeout.count() > 0;
    if (!has_deadline_) return;
    deadline_ = std::chrono::steady_clock::now() + timeout;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_all();
}

CancelWatchdog::Outcome CancelWatchdog::Disarm() {
  std::lock_guard lock(mutex_);
  stmt_ = nullptr;
  has_deadline_ = false;
  return outcome_;
}

void CancelWatchdog::Interrupt() {
  std::lock_guard lock(mutex_);
  if (stmt_ == nullptr) return;
  SQLCancel(stmt_);
  outcome_ = Outcome::kInterrupted;
  stmt_ = nullptr;
}

void CancelWatchdog::Run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (stmt_ == nullptr || !has_deadline_) {
      wake_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline_) {
      SQLCancel(stmt_);
      outcome_ = Outcome::kTimedOut;
      stmt_ = nullptr;
      // Clearing stmt_ sends the loop back to an untimed wait, so an armed statement is cancelled
      // at most once until the next Arm.
      continue;
    }
    wake_.wait_until(lock, deadline_);
  }
}

}  // namespace db::odbc
