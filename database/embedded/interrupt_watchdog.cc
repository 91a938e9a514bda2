/*
 * Keeps the process-wide watchdog behind InterruptWatchdog: a lazily created Watchdog holds a set
 * of slots under one mutex, and its thread wakes about every 20 ms while the set is non-empty and
 * interrupts each slot whose deadline has passed.
 */
#include "database/embedded/interrupt_watchdog.h"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace db::embedded {
namespace {

class Watchdog {
 public:
  void Add(WatchSlot* slot) {
    std::lock_guard lock(mutex_);
    // The thread starts on the first Add and is never joined; the notify wakes it from its idle
    // wait.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    slots_.insert(slot);
    wake_.notify_one();
  }

  void Remove(WatchSlot* slot) {
    std::lock_guard lock(mutex_);
    slots_.erase(slot);
  }

 private:
  [[noreturn]] void Run() {
    std::unique_lock lock(mutex_);
    while (true) {
      if (slots_.empty()) {
        wake_.wait(lock);
        continue;
      }
      wake_.wait_for(lock, std::chrono::milliseconds(20));
      int64_t now = InterruptWatchdog::Now();
      for (WatchSlot* slot : slots_) {
        int64_t deadline = slot->deadline_ns.load(std::memory_order_acquire);
        if (deadline != 0 && now >= deadline &&
            slot->deadline_ns.compare_exchange_strong(deadline, 0)) {
          slot->fired.store(true);
          sqlite3_interrupt(slot->db);
        }
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::set<WatchSlot*> slots_;
  std::thread thread_;
};

Watchdog& TheWatchdog() {
  // Never destroyed: the thread lives as long as the process.
  static Watchdog* watchdog = new Watchdog;
  return *watchdog;
}

}  // namespace

void InterruptWatchdog::Add(WatchSlot* slot) {
  TheWatchdog().Add(slot);
}
void InterruptWatchdog::Remove(WatchSlot* slot) {
  TheWatchdog().Remove(slot);
}

int64_t InterruptWatchdog::Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace db::embedded
