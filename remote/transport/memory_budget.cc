// MemoryBudget: lock-free reservation against a shared limit.
#include "remote/transport/memory_budget.h"

namespace remote {

bool MemoryBudget::TryReserve(size_t n) {
  size_t used = in_use_.load(std::memory_order_relaxed);
  for (;;) {
    if (limit_ != 0 && (n > limit_ || used > limit_ - n)) return false;
    if (in_use_.compare_exchange_weak(used, used + n, std::memory_order_relaxed)) return true;
  }
}

}  // namespace remote
