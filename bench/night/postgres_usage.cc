/*
 * Measures a PostgreSQL server's memory and processor time. The constructor finds the postmaster
 * by its port, stores the negative of the server's processor time so far, and starts a thread that
 * samples every 250 ms. Stop ends that thread, takes one last sample and adds the processor time
 * at that moment, so cpu_seconds_ holds the difference.
 */
#include "bench/night/postgres_usage.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"

namespace bench::night {

namespace {

// The postgres process whose arguments hold "-p" "<port>" (the postmaster; its children do
// not carry the server's arguments).
pid_t FindPostmaster(int port) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // Only /proc entries made entirely of digits are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    // args[0] may be a full path, so only its file name is compared.
    if (args.empty() || std::filesystem::path(args[0]).filename() != "postgres") continue;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "-p" && args[i + 1] == std::to_string(port)) return std::stoi(name);
    }
  }
  // 0 means not found; the constructor fails on it.
  return 0;
}

}  // namespace

PostgresUsage::PostgresUsage(int port) : postmaster_(FindPostmaster(port)) {
  if (postmaster_ == 0) Fail("cannot find the PostgreSQL server on port " + std::to_string(port));
  cpu_seconds_ = -ServerCpu();
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      Sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
}

void PostgresUsage::Stop() {
  // The destructor calls Stop again after an explicit Stop, and this check keeps the join to once.
  if (!thread_.joinable()) return;
  stop_ = true;
  thread_.join();
  Sample();
  cpu_seconds_ += ServerCpu();
}

double PostgresUsage::ServerCpu() const {
  double seconds = CpuSeconds(postmaster_, true);
  for (pid_t p : ChildrenOf(postmaster_)) seconds += CpuSeconds(p);
  return seconds;
}

void PostgresUsage::Sample() {
  std::vector<pid_t> pids = ChildrenOf(postmaster_);
  // The postmaster counts in the PSS sum and in the process count.
  pids.push_back(postmaster_);
  long pss = 0;
  for (pid_t p : pids) {
    const long hwm = StatusKb(p, "VmHWM");
    largest_hwm_kb_ = std::max(largest_hwm_kb_, hwm);
    if (p == postmaster_) postmaster_hwm_kb_ = std::max(postmaster_hwm_kb_, hwm);
    pss += PssKb(p);
  }
  peak_pss_kb_ = std::max(peak_pss_kb_, pss);
  most_processes_ = std::max(most_processes_, static_cast<int>(pids.size()));
}

}  // namespace bench::night
