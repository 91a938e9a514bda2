// A night at the centre: N stations upload their day of changes to two central Ledgerwell
// hosts that share one PostgreSQL central database, K stations at a time.
//
// Every station is a station database of its own (night_stations.h) and its upload is the
// real upload run (uploader::UploadRun, the run Ferrysend --once makes) with
// SpreadCentralHosts on, so each station picks its host from its number. The runs work in
// this process, K threads taking the next station as their last one ends: the stations'
// side is not what is measured, and a thousand Ferrysend processes would charge their
// start-up to the two cores the centre runs on. The centre is real: two Ledgerwell processes
// (127.0.0.1 and 127.0.0.2, one port), a throw-away PostgreSQL server, and dataserver as the
// after-sales server on both hosts (night_centre.h).
//
// The night is run twice, with a fresh central database each time: with `small` stations
// and with N, so that the time per station shows how the night grows (goal: linear, ratio
// 1.0). Printed for each: the night's time, statements per second, failed batches (batches
// the hosts answered "0", and stations whose upload did not complete; goal 0), the stations
// each host took and what each host's /metrics counted, and the centre's peak memory (VmHWM
// of both Ledgerwell processes, and of the PostgreSQL server's processes: the largest one
// and all of them together), the time per station through each tenth of the night, and the
// processor time each part of the night used.
// Exit status 0 when nothing failed and both hosts took uploads.
//
//   bench_night [--stations N] [--parallel K] [--small M] [--quick]
//     defaults N 1000, K 50, M 100; --quick is N 100, K 20, M 20; --small 0 runs N only
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/night/night_centre.h"
#include "bench/night/night_stations.h"
#include "bench/night/postgres_usage.h"
#include "bench/support/bench_support.h"
#include "uploader/upload_run.h"

namespace {

using bench::Fail;
using bench::night::NightCentre;
using bench::night::NightStations;

struct Options {
  int stations = 1000;
  int parallel = 50;
  int small = 100;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto number = [&](int min) {
      if (i + 1 >= argc) Fail(a + " needs a number");
      const int v = std::atoi(argv[++i]);
      if (v < min) Fail(a + " needs a number of at least " + std::to_string(min));
      return v;
    };
    if (a == "--stations") {
      o.stations = number(1);
    } else if (a == "--parallel") {
      o.parallel = number(1);
    } else if (a == "--small") {
      o.small = number(0);
    } else if (a == "--quick") {
      o = Options{100, 20, 20};
    } else {
      Fail("unknown argument \"" + a +
           "\"; usage: bench_night [--stations N] [--parallel K] [--small M] [--quick]");
    }
  }
  o.small = std::min(o.small, o.stations);
  return o;
}

struct StationOutcome {
  bool completed = false;
  std::string host;
  long long statements = 0;
  int batches = 0;
  std::string failure;  // the run's own reason and last log line
};

struct Night {
  int stations = 0;
  double seconds = 0;
  long long statements = 0;
  int batches = 0;
  int incomplete = 0;
  std::string first_failure;
  std::map<std::string, int> stations_per_host;
  bench::night::HostCounts counts[2];
  long ledgerwell_hwm_kb[2] = {0, 0};
  long pg_postmaster_kb = 0, pg_largest_kb = 0, pg_pss_kb = 0;
  int pg_processes = 0;
  std::vector<double> finished_at;  // seconds into the night each station ended, in order
  // Processor seconds: the stations' runs (this process), both Ledgerwell hosts, the
  // PostgreSQL server, both after-sales servers.
  double cpu_stations = 0, cpu_ledgerwell = 0, cpu_postgres = 0, cpu_after_sales = 0;
};

double OwnCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

StationOutcome UploadOne(const NightStations& stations, int i, NightCentre& centre) {
  StationOutcome out;
  uploader::SharedValues shared;
  std::vector<std::string> log;
  uploader::RunOptions o;
  o.connection_string = o.fallback_connection_string = stations.ConnectionString(i);
  o.address_list = centre.AddressList();
  o.spread_central_hosts = true;
  o.repair_port = static_cast<uint16_t>(centre.repair_port());
  o.after_sales_port = static_cast<uint16_t>(centre.after_sales_port());
  o.ini_path = stations.Folder(i) + "/configure.ini";
  o.shared = &shared;
  o.log = [&log](std::string_view line) { log.emplace_back(line); };
  o.on_table = [&out](const uploader::StationReport&, const uploader::TableReport& t) {
    out.statements += t.statements;
    out.batches += t.batches;
  };
  uploader::UploadRun run(std::move(o));
  const uploader::RunSummary summary = run.Execute();
  out.completed = summary.AllCompleted() && !summary.stations.empty();
  if (!summary.stations.empty()) out.host = summary.stations.front().repair_host;
  if (!out.completed) {
    out.failure = NightStations::Number(i) + ": " +
                  (summary.ended_by.empty() ? std::string("a table failed") : summary.ended_by) +
                  "; its last log lines:";
    for (size_t k = log.size() > 5 ? log.size() - 5 : 0; k < log.size(); ++k)
      out.failure += "\n    " + log[k];
  }
  return out;
}

Night RunNight(db::testing::PostgresCluster& pg, const NightStations& stations, int count,
               int parallel) {
  Night n;
  n.stations = count;
  NightCentre centre(pg, "night" + std::to_string(count), count, parallel);
  bench::night::PostgresUsage pg_usage(pg.port());
  const double stations_cpu0 = OwnCpuSeconds();
  std::atomic<int> next{0};
  std::mutex m;
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < std::min(parallel, count); ++w) {
    workers.emplace_back([&] {
      for (int i = next++; i < count; i = next++) {
        const StationOutcome s = UploadOne(stations, i, centre);
        std::lock_guard lock(m);
        n.finished_at.push_back(bench::Since(t0));
        n.statements += s.statements;
        n.batches += s.batches;
        ++n.stations_per_host[s.host.empty() ? "(none)" : s.host];
        if (!s.completed && ++n.incomplete == 1) n.first_failure = s.failure;
      }
    });
  }
  for (auto& w : workers) w.join();
  n.seconds = bench::Since(t0);
  pg_usage.Stop();
  n.cpu_stations = OwnCpuSeconds() - stations_cpu0;
  n.cpu_postgres = pg_usage.cpu_seconds();
  for (int h = 0; h < 2; ++h) {
    n.counts[h] = centre.Counts(h);
    n.ledgerwell_hwm_kb[h] = bench::StatusKb(centre.Host(h).ledgerwell->pid(), "VmHWM");
    n.cpu_ledgerwell += bench::CpuSeconds(centre.Host(h).ledgerwell->pid());
    n.cpu_after_sales += bench::CpuSeconds(centre.Host(h).after_sales->process().pid());
  }
  n.pg_postmaster_kb = pg_usage.postmaster_hwm_kb();
  n.pg_largest_kb = pg_usage.largest_hwm_kb();
  n.pg_pss_kb = pg_usage.peak_pss_kb();
  n.pg_processes = pg_usage.processes_seen();
  return n;
}

double MiB(long kb) {
  return static_cast<double>(kb) / 1024.0;
}

void Print(const Night& n, int parallel) {
  std::printf("night of %d stations, %d at once, over hosts %s and %s:\n", n.stations,
              std::min(parallel, n.stations), bench::night::kHostAddresses[0],
              bench::night::kHostAddresses[1]);
  std::printf("  time %.1f s (%.1f ms per station)\n", n.seconds, 1000.0 * n.seconds / n.stations);
  std::printf("  %lld statements in %d batches: %.0f statements/s\n", n.statements, n.batches,
              n.statements / n.seconds);
  const double failed = n.counts[0].batches_failed + n.counts[1].batches_failed;
  std::printf("  failed batches: %.0f answered \"0\" by the hosts; %d stations not completed%s%s\n",
              failed, n.incomplete, n.incomplete ? "; first: " : "", n.first_failure.c_str());
  std::printf("  stations per host:");
  for (const auto& [host, count] : n.stations_per_host) std::printf(" %s %d", host.c_str(), count);
  std::printf("\n");
  for (int h = 0; h < 2; ++h) {
    std::printf("  host %s counted %.0f batches, %.0f statements\n",
                bench::night::kHostAddresses[h],
                n.counts[h].batches_ok + n.counts[h].batches_failed, n.counts[h].statements);
  }
  std::printf(
      "  centre peak memory: Ledgerwell %s %.1f MiB, %s %.1f MiB (VmHWM); PostgreSQL "
      "postmaster %.1f MiB, largest process %.1f MiB (VmHWM), all %d processes "
      "together %.1f MiB (peak of summed PSS)\n",
      bench::night::kHostAddresses[0], MiB(n.ledgerwell_hwm_kb[0]), bench::night::kHostAddresses[1],
      MiB(n.ledgerwell_hwm_kb[1]), MiB(n.pg_postmaster_kb), MiB(n.pg_largest_kb), n.pg_processes,
      MiB(n.pg_pss_kb));
  // The pace through the night: the time per station in each tenth of it (by stations
  // finished). It climbs when the growing central database slows the later stations.
  if (n.finished_at.size() >= 10) {
    std::printf("  ms per station in each tenth of the night:");
    const size_t count = n.finished_at.size();
    double before = 0;
    for (size_t d = 1; d <= 10; ++d) {
      const size_t last = d * count / 10 - 1, first = (d - 1) * count / 10;
      std::printf(" %.0f",
                  1000.0 * (n.finished_at[last] - before) / static_cast<double>(last - first + 1));
      before = n.finished_at[last];
    }
    std::printf("\n");
  }
  std::printf(
      "  processor time: PostgreSQL %.1f s, Ledgerwell hosts %.1f s, after-sales servers "
      "%.1f s, the stations' runs %.1f s (of %.1f s on 2 cores)\n",
      n.cpu_postgres, n.cpu_ledgerwell, n.cpu_after_sales, n.cpu_stations, 2 * n.seconds);
}

// A failed batch, a station that did not complete, or a host that took no upload although
// the night had stations for both.
bool Failed(const Night& n) {
  const bool one_host_idle =
      n.stations >= 2 && (n.counts[0].batches_ok == 0 || n.counts[1].batches_ok == 0);
  return n.incomplete > 0 || n.counts[0].batches_failed + n.counts[1].batches_failed > 0 ||
         one_host_idle;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  db::testing::PostgresCluster pg;
  if (!pg.Available()) Fail(pg.Unavailable());
  // Each station on its own module at a host, each module on its own server connection.
  pg.Start(2 * o.parallel + 40);

  NightStations stations(o.stations);
  std::printf("%d stations generated in %.1f s, each a day of changes of %lld rows\n", o.stations,
              stations.seconds(), stations.template_rows());
  std::fflush(stdout);

  bool failed = false;
  Night small;
  if (o.small > 0 && o.small < o.stations) {
    small = RunNight(pg, stations, o.small, o.parallel);
    Print(small, o.parallel);
    std::fflush(stdout);
    failed = Failed(small);
  }
  const Night full = RunNight(pg, stations, o.stations, o.parallel);
  Print(full, o.parallel);
  failed = failed || Failed(full);
  if (small.stations > 0) {
    const double per_small = small.seconds / small.stations;
    const double per_full = full.seconds / full.stations;
    std::printf(
        "growth: %d stations %.1f ms per station, %d stations %.1f ms per station; "
        "ratio %.2f (goal: linear, 1.0)\n",
        small.stations, 1000.0 * per_small, full.stations, 1000.0 * per_full, per_full / per_small);
  }
  return failed ? 2 : 0;
}
