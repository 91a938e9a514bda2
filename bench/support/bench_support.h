// Small helpers the benchmarks share: wall time, the median of rounds, ending a benchmark
// with a message, and the memory figures of a process read from /proc.
//
//   const auto t0 = std::chrono::steady_clock::now();
//   ...;
//   double s = bench::Since(t0);
//   long peak = bench::StatusKb(pid, "VmHWM");   // 0 once the process is gone
//
// Nothing here starts a server: the benchmarks start the real programs through the test
// helpers (appserver/testing/ledgerwell_process.h, database/testing/postgres_cluster.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace bench {

// Seconds since `t0`.
double Since(std::chrono::steady_clock::time_point t0);

// The middle value (the upper one of an even count); 0 for none.
double Median(std::vector<double> values);

// Prints "<program>: <what>" on standard error and ends the process with status 1.
[[noreturn]] void Fail(const std::string& what);

// A "<field>:" line of /proc/<pid>/status in KiB ("VmHWM", "VmRSS"); 0 when the process or
// the line is not there.
long StatusKb(pid_t pid, const std::string& field);

// The proportional set size of the process in KiB (/proc/<pid>/smaps_rollup): its pages,
// those shared with other processes counted by share, so the figures of several processes add
// up to what they hold together. 0 when the process is not there.
long PssKb(pid_t pid);

// The processor time the process has used so far, user and system, in seconds; with
// `children` also that of its children it has waited for (/proc/<pid>/stat). 0 when gone.
double CpuSeconds(pid_t pid, bool children = false);

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent);

}  // namespace bench
