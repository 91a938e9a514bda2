// MemoryBudget: the bytes all in-flight requests of a server may hold together.
//
// A session reserves a request's bytes (the frame as it arrives, its decompressed payload, the
// estimated size of what decoding builds) before it allocates them; when the reservation does
// not fit, the request is answered "server is busy" instead of being read into memory. A
// Reservation gives its bytes back when it is destroyed. Thread-safe; a limit of 0 means no
// limit (reservations are still counted).
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace remote {

class MemoryBudget {
 public:
  explicit MemoryBudget(size_t limit = 0) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Takes `n` bytes when they fit under the limit; false (and nothing taken) otherwise.
  bool TryReserve(size_t n);
  void Release(size_t n) { in_use_.fetch_sub(n, std::memory_order_relaxed); }

  size_t limit() const { return limit_; }
  size_t in_use() const { return in_use_.load(std::memory_order_relaxed); }

 private:
  const size_t limit_;
  std::atomic<size_t> in_use_{0};
};

// Bytes held from a MemoryBudget for one request; move-only, released on destruction.
class Reservation {
 public:
  Reservation() = default;
  explicit Reservation(MemoryBudget* budget) : budget_(budget) {}
  ~Reservation() { Reset(); }
  Reservation(Reservation&& o) noexcept
      : budget_(std::exchange(o.budget_, nullptr)), bytes_(std::exchange(o.bytes_, 0)) {}
  Reservation& operator=(Reservation&& o) noexcept {
    if (this != &o) {
      Reset();
      budget_ = std::exchange(o.budget_, nullptr);
      bytes_ = std::exchange(o.bytes_, 0);
    }
    return *this;
  }

  // Adds `n` bytes to the reservation; false when the budget cannot give them. Without a
  // budget every request fits.
  bool Grow(size_t n) {
    if (budget_ == nullptr) return true;
    if (!budget_->TryReserve(n)) return false;
    bytes_ += n;
    return true;
  }
  void Reset() {
    if (budget_ != nullptr && bytes_ > 0) budget_->Release(bytes_);
    bytes_ = 0;
  }
  size_t bytes() const { return bytes_; }
  MemoryBudget* budget() const { return budget_; }

 private:
  MemoryBudget* budget_ = nullptr;
  size_t bytes_ = 0;
};

}  // namespace remote
