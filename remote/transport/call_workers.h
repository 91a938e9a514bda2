// CallWorkers: threads that run the heavy one-off work of a server's sessions: creating a
// module (opening its database connection) and destroying it.
//
// A thread keeps what its deepest call touched of its stack and a cache of the blocks it freed
// for as long as it lives. When each session's thread opened its module's database connection
// itself, every idle module held tens of kilobytes of both; done here, the workers' stacks and
// caches are shared by all sessions. (Requests are not handed over: the hand-over between two
// threads costs more than a trivial call's whole round trip.)
//
// Run() hands a task to an idle worker, or starts a new worker when all are busy (so a slow
// call never waits for another: there are as many workers as calls in progress), and waits for
// the task to end; an exception thrown by the task is thrown again by Run(). One worker stays
// when idle; the others end after `idle_ms` without work. When no thread can be started, the
// task runs on the caller's thread. `ended`, when given, is called by each worker that ends
// for lack of work, as its last step (the blocks its allocator cache held are free only from
// then on). Thread-safe. The destructor waits for the workers to end (no task may be running
// then).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace remote {

class CallWorkers {
 public:
  explicit CallWorkers(int idle_ms = 1000, std::function<void()> ended = {});
  ~CallWorkers();
  CallWorkers(const CallWorkers&) = delete;
  CallWorkers& operator=(const CallWorkers&) = delete;

  // Runs `task` on a worker and waits for it.
  void Run(const std::function<void()>& task);

  // Workers alive now (busy or idle).
  size_t Threads() const;

  // Joins the workers that have ended, so that their stacks go back (an ended thread keeps
  // its stack until it is joined). Run() does it too; a server calls it now and then.
  void JoinEnded();

 private:
  struct Job;
  void Loop(size_t id);
  // Joins the workers that have ended. Called with mu_ held; joins outside it.
  std::vector<std::thread> TakeEnded();

  const std::chrono::milliseconds idle_;
  const std::function<void()> ended_callback_;
  mutable std::mutex mu_;
  std::condition_variable work_;
  std::deque<Job*> queue_;
  size_t idle_workers_ = 0;
  size_t next_id_ = 0;
  bool stopping_ = false;
  std::map<size_t, std::thread> workers_;
  std::vector<size_t> ended_;
};

}  // namespace remote
