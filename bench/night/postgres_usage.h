// The peak memory and the processor time of the centre's PostgreSQL server while a night
// runs.
//
// A sampler thread finds the server's postmaster (the postgres process started with
// "-p <port>") and every few hundred milliseconds reads each of its processes: the largest
// VmHWM any one of them reached (backends come and go with the hosts' connections, so a
// backend that has ended is counted as far as it was sampled), and the sum of their
// proportional set sizes (shared buffers counted once over all of them), whose largest value
// is what the server held at its peak. Its processor time is that of the postmaster and all
// its processes, those that ended included, from the start of sampling to Stop.
//
//   PostgresUsage usage(pg.port());   // starts sampling
//   ...;
//   usage.Stop();
//   usage.postmaster_hwm_kb(), usage.largest_hwm_kb(), usage.peak_pss_kb(), usage.cpu_seconds()
#pragma once

#include <sys/types.h>

#include <atomic>
#include <thread>

namespace bench::night {

class PostgresUsage {
 public:
  explicit PostgresUsage(int port);
  ~PostgresUsage() { Stop(); }
  void Stop();

  long postmaster_hwm_kb() const { return postmaster_hwm_kb_; }
  long largest_hwm_kb() const { return largest_hwm_kb_; }  // any one process
  long peak_pss_kb() const { return peak_pss_kb_; }        // all processes together
  int processes_seen() const { return most_processes_; }
  double cpu_seconds() const { return cpu_seconds_; }

 private:
  void Sample();
  // Processor time of the server so far: the postmaster with the processes it has reaped, and
  // the processes alive now.
  double ServerCpu() const;

  pid_t postmaster_ = 0;
  std::atomic<bool> stop_{false};
  long postmaster_hwm_kb_ = 0, largest_hwm_kb_ = 0, peak_pss_kb_ = 0;
  int most_processes_ = 0;
  double cpu_seconds_ = 0;
  std::thread thread_;
};

}  // namespace bench::night
