#include "database/odbc/odbc_watchdog.h"

#include <sqlext.h>

namespace db::odbc {

CancelWatchdog::~CancelWatchdog() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CancelWatchdog::Arm(SQLHSTMT stmt, std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(mutex_);
    stmt_ = stmt;
    deadline_ = std::chrono::steady_clock::now() + timeout;
    fired_ = false;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_all();
}

bool CancelWatchdog::Disarm() {
  std::lock_guard lock(mutex_);
  stmt_ = nullptr;
  return fired_;
}

void CancelWatchdog::Run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (stmt_ == nullptr) {
      wake_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline_) {
      SQLCancel(stmt_);
      fired_ = true;
      stmt_ = nullptr;
      continue;
    }
    wake_.wait_until(lock, deadline_);
  }
}

}  // namespace db::odbc
