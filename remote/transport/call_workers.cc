// CallWorkers: a queue of tasks, idle workers waiting on it, one more worker whenever all are
// busy, and workers beyond the first ending after a quiet while.
#include "remote/transport/call_workers.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace remote {

struct CallWorkers::Job {
  const std::function<void()>* task = nullptr;
  std::exception_ptr error;
  bool done = false;
  std::condition_variable finished;
};

CallWorkers::CallWorkers(int idle_ms, std::function<void()> ended)
    : idle_(idle_ms), ended_callback_(std::move(ended)) {}

CallWorkers::~CallWorkers() {
  std::vector<std::thread> all;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (auto& [id, t] : workers_) all.push_back(std::move(t));
    workers_.clear();
    ended_.clear();
  }
  work_.notify_all();
  for (auto& t : all) t.join();
}

std::vector<std::thread> CallWorkers::TakeEnded() {
  std::vector<std::thread> ended;
  for (size_t id : ended_) {
    auto it = workers_.find(id);
    if (it == workers_.end()) continue;
    ended.push_back(std::move(it->second));
    workers_.erase(it);
  }
  ended_.clear();
  return ended;
}

void CallWorkers::Run(const std::function<void()>& task) {
  Job job;
  job.task = &task;
  std::vector<std::thread> ended;
  bool inline_run = false;
  {
    std::lock_guard lock(mu_);
    ended = TakeEnded();
    queue_.push_back(&job);
    if (idle_workers_ >= queue_.size()) {
      work_.notify_one();
    } else {
      // Every worker is busy: one more, so that this task waits for no other.
      const size_t id = next_id_++;
      auto slot = workers_.emplace(id, std::thread()).first;
      try {
        slot->second = std::thread([this, id] { Loop(id); });
      } catch (const std::system_error&) {
        workers_.erase(slot);
        queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
        inline_run = true;
      }
    }
  }
  for (auto& t : ended) t.join();
  if (inline_run) {
    task();
    return;
  }
  std::unique_lock lock(mu_);
  job.finished.wait(lock, [&] { return job.done; });
  if (job.error) std::rethrow_exception(job.error);
}

void CallWorkers::JoinEnded() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mu_);
    ended = TakeEnded();
  }
  for (auto& t : ended) t.join();
}

size_t CallWorkers::Threads() const {
  std::lock_guard lock(mu_);
  return workers_.size() - ended_.size();
}

void CallWorkers::Loop(size_t id) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) return;
      ++idle_workers_;
      const bool woken =
          work_.wait_for(lock, idle_, [this] { return !queue_.empty() || stopping_; });
      --idle_workers_;
      // One worker stays for the next call; the others end after a quiet while.
      if (!woken && workers_.size() - ended_.size() > 1) {
        ended_.push_back(id);
        lock.unlock();
        // The thread's allocator cache is given back when the thread exits, just after this.
        if (ended_callback_) ended_callback_();
        return;
      }
      continue;
    }
    Job* job = queue_.front();
    queue_.pop_front();
    lock.unlock();
    std::exception_ptr error;
    try {
      (*job->task)();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    // Notified under the lock: the caller cannot see `done` and leave (destroying the job)
    // before this thread is done with it.
    job->error = error;
    job->done = true;
    job->finished.notify_all();
  }
}

}  // namespace remote
