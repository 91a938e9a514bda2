// bare_connections: what a database connection costs by itself, for comparing with what a
// server's module costs (hardening_probe --case modules).
//
//   bare_connections --connect "<connection string>" [--count N] [--procedures] [--threads]
//
// Opens N connections (default 200) one after the other in this process and holds them, with
// the allocator set up as a server sets it (remote::TuneAllocatorForServing); --procedures
// registers the repair database's stored procedures first, as Ledgerwell does. One connection
// is opened and closed before, so that what the database library sets up once is not counted.
// --threads opens each connection on a thread of its own that stays until the end (what a
// thread per connection adds: its stack, its allocator cache).
// Prints "bare connection: X KiB" (resident growth per connection).
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_support.h"
#include "database/connection.h"
#include "database/reference/reference.h"
#include "remote/transport/process_setup.h"

namespace {

long ResidentKiB() {
  return bench::StatusKb(::getpid(), "VmRSS");
}

}  // namespace

int main(int argc, char** argv) {
  std::string connect;
  int count = 200;
  bool procedures = false;
  bool threads = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--connect" && i + 1 < argc) {
      connect = argv[++i];
    } else if (a == "--count" && i + 1 < argc) {
      count = std::atoi(argv[++i]);
    } else if (a == "--procedures") {
      procedures = true;
    } else if (a == "--threads") {
      threads = true;
    } else {
      connect.clear();
      break;
    }
  }
  if (connect.empty() || count <= 0) {
    std::fprintf(stderr,
                 "usage: bare_connections --connect \"<connection string>\" [--count N] "
                 "[--procedures]\n");
    return 2;
  }
  remote::TuneAllocatorForServing();
  if (procedures) db::reference::RegisterRepairProcedures();
  try {
    db::Connection::Open(connect)->Close();
    std::vector<std::unique_ptr<db::Connection>> held;
    held.reserve(count);
    const long before = ResidentKiB();
    std::vector<std::thread> openers;
    std::mutex mu;
    std::condition_variable cv;
    int opened = 0;
    bool done = false;
    if (threads) {
      held.resize(count);
      for (int i = 0; i < count; ++i) {
        // One at a time, as sessions arrive; each thread then waits until the end.
        openers.emplace_back([&, i] {
          auto con = db::Connection::Open(connect);
          std::unique_lock lock(mu);
          held[i] = std::move(con);
          ++opened;
          cv.notify_all();
          cv.wait(lock, [&] { return done; });
        });
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return opened == i + 1; });
      }
    } else {
      for (int i = 0; i < count; ++i) held.push_back(db::Connection::Open(connect));
    }
    const long after = ResidentKiB();
    std::printf("bare connection%s: %.1f KiB (%d held, resident growth %.1f MiB)\n",
                threads ? " on a thread of its own" : "",
                static_cast<double>(after - before) / count, count, (after - before) / 1024.0);
    {
      std::lock_guard lock(mu);
      done = true;
    }
    cv.notify_all();
    for (auto& t : openers) t.join();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bare_connections: %s\n", e.what());
    return 1;
  }
  return 0;
}
