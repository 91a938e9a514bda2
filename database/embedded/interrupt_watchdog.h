// Interrupts statements that run past their command's deadline.
//
// An open connection registers a slot; a command stores its deadline in the slot (two atomic
// stores per command, nothing per statement instruction). One process-wide thread looks at
// the slots about every 20 ms while any connection is open and calls sqlite3_interrupt on
// those whose deadline has passed. Slots are added and removed under the watchdog's lock, so
// the thread never touches a closed connection; an interrupt that lands just after a command
// ended is harmless (SQLite clears it when the next statement starts).
#pragma once

#include <atomic>
#include <cstdint>

struct sqlite3;

namespace db::embedded {

struct WatchSlot {
  sqlite3* db = nullptr;
  std::atomic<int64_t> deadline_ns{0};  // steady-clock nanoseconds; 0 = no command running
  std::atomic<bool> fired{false};       // set when the interrupt was sent
};

class InterruptWatchdog {
 public:
  static void Add(WatchSlot* slot);
  static void Remove(WatchSlot* slot);
  static int64_t Now();  // steady-clock nanoseconds, the deadlines' clock
};

}  // namespace db::embedded
