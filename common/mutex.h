// Mutex and scoped lock whose locking rules clang's thread-safety analysis checks.
//
// State shared between threads is declared GUARDED_BY(mutex_), functions that expect the
// lock held are REQUIRES(mutex_), and a MutexLock holds the lock for a scope. Under clang
// with -Wthread-safety (the "clang" preset) a read or write of guarded state without the
// lock is a compile error; under g++ the annotations compile to nothing.
//
// Condition variables: wait on `mutex.native()` through a std::unique_lock made with
// std::adopt_lock inside a MutexLock scope, or use Mutex::Await below.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define WORKSHOP_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define WORKSHOP_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) WORKSHOP_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY WORKSHOP_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) WORKSHOP_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) WORKSHOP_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) WORKSHOP_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) WORKSHOP_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) WORKSHOP_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) WORKSHOP_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) WORKSHOP_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS WORKSHOP_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace common {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  // Tells the analysis the caller holds the lock (for callbacks it cannot follow).
  void AssertHeld() ASSERT_CAPABILITY(this) {}

  // Waits on `cv` until `ready()` holds; the caller holds the lock, as during the wait.
  template <typename Predicate>
  void Await(std::condition_variable& cv, Predicate ready) REQUIRES(this) {
    std::unique_lock<std::mutex> lock(mu_, std::adopt_lock);
    cv.wait(lock, ready);
    lock.release();
  }
  // As Await, giving up after `timeout`; returns ready().
  template <typename Duration, typename Predicate>
  bool AwaitFor(std::condition_variable& cv, Duration timeout, Predicate ready) REQUIRES(this) {
    std::unique_lock<std::mutex> lock(mu_, std::adopt_lock);
    bool result = cv.wait_for(lock, timeout, ready);
    lock.release();
    return result;
  }

  std::mutex& native() { return mu_; }

 private:
  std::mutex mu_;
};

// Holds a Mutex for the lifetime of the scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() RELEASE() { mu_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

}  // namespace common
