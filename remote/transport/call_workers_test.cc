// Call workers: tasks run elsewhere and are waited for, calls in progress never wait for each
// other, idle workers end but one.
#include "remote/transport/call_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace remote {
namespace {

using namespace std::chrono_literals;

template <typename F>
bool WaitFor(F done, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(CallWorkersTest, RunsOnAWorkerWaitsAndPassesExceptionsOn) {
  CallWorkers workers;
  std::thread::id ran_on;
  workers.Run([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_NE(ran_on, std::thread::id());
  try {
    workers.Run([] { throw std::runtime_error("from the module"); });
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "from the module");
  }
  // The worker is reused for the next call.
  std::thread::id next;
  workers.Run([&] { next = std::this_thread::get_id(); });
  EXPECT_EQ(next, ran_on);
}

TEST(CallWorkersTest, CallsInProgressDoNotWaitForEachOtherAndIdleWorkersEnd) {
  std::atomic<int> ended{0};
  CallWorkers workers(100, [&] { ++ended; });
  constexpr int kCalls = 6;
  std::atomic<int> running{0};
  std::atomic<bool> all_met{true};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCalls; ++i) {
    callers.emplace_back([&] {
      workers.Run([&] {
        // Each call holds its worker until every call is running at once.
        ++running;
        if (!WaitFor([&] { return running.load() == kCalls; })) all_met = false;
      });
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_TRUE(all_met);
  EXPECT_EQ(workers.Threads(), static_cast<size_t>(kCalls));
  // Without work they end, but one stays.
  EXPECT_TRUE(WaitFor([&] { return ended.load() == kCalls - 1; })) << ended.load();
  workers.JoinEnded();
  EXPECT_EQ(workers.Threads(), 1u);
  int n = 0;
  workers.Run([&] { ++n; });
  EXPECT_EQ(n, 1);
}

}  // namespace
}  // namespace remote
