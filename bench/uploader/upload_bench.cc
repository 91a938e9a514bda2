// Ferrysend end to end against the direct baseline.
//
// A station database seeded to about `rows` catalogue rows. Upload: the real Ferrysend
// --once sends the station over loopback to a real central Ledgerwell (and reports to a
// dataserver standing in for the after-sales server). Direct: the statements that upload
// produces (recorded once, in process) run straight into a fresh central database file
// through the database layer, one transaction per batch of 2000. Rounds alternate; the
// ratio is direct time / upload time, i.e. the upload's rate as a share of the direct rate
// (goal: at least 0.80); each round also prints Ferrysend's own time split (reading the
// station, building statements, waiting for the centre; the batches' time at the centre).
// Then the peak resident memory of Ferrysend for a station of 10,000 and one of `rows` rows
// (goal: flat within 10%).
//
//   bench_upload [rows] [rounds]      (defaults 100000 and 3)
//
// With BASELINE_FERRYSEND and BASELINE_LEDGERWELL set to the programs of an earlier build,
// every round also uploads through them, for the ratio before and after side by side.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appserver/module/dms_remote_server.h"
#include "appserver/testing/ledgerwell_process.h"
#include "bench/support/bench_support.h"
#include "common/clock.h"
#include "common/process.h"
#include "common/test_support.h"
#include "database/reference/reference.h"
#include "uploader/table_catalogue.h"
#include "uploader/tests/after_sales_server.h"
#include "uploader/time_text.h"

namespace {

namespace fs = std::filesystem;
using bench::Since;
using db::reference::DatabaseKind;

std::string Server(const std::string& folder) {
  return "Provider=SQLite;Data Source=" + folder;
}

std::string Ini(const std::string& folder, const std::string& database) {
  return "[DATABASE]\r\ndriver=SQLite\r\nserver=" + folder + "\r\ndatabase=" + database + "\r\n";
}

constexpr const char* kCatalogueTables[] = {
    "T_XS",      "T_WTS_CL",  "T_CLXX",  "T_WTS",      "T_WTS_WXXM", "T_WTS_YGCL", "SP_GZD",
    "SP_GZD_CL", "SP_GZD_GS", "SP_SBD",  "T_KHXX",     "T_HF",       "T_WTS_HF",   "T_KHYJ",
    "T_QJGL",    "T_DD",      "T_DD_MX", "T_PJ_KC",    "T_PJ_PD",    "T_PJ_PD_MX", "T_ZYXX",
    "T_FWC",     "T_HYXX",    "T_CZRZ",  "DM_WXgsbzk", "T_BZK"};

long long CatalogueRows(db::Connection& con) {
  long long n = 0;
  for (const char* t : kCatalogueTables) {
    n += std::stoll(con.Query(std::string("select count(*) from ") + t +
                              " where fwzh not in ('000000','999999')")
                        .rows.at(0)
                        .at(0)
                        .ToText());
  }
  return n;
}

db::reference::SeedOptions Options(int work_orders) {
  db::reference::SeedOptions o;
  o.stations = 1;
  o.branches_per_station = 1;
  o.work_orders_per_branch = work_orders;
  o.customers_per_branch = std::max(10, work_orders / 4);
  o.parts_per_branch = std::max(30, work_orders / 2);
  o.sales_per_branch = std::max(5, work_orders / 10);
  o.include_never_uploaded_stations = false;
  return o;
}

// A seeded station of about `rows` catalogue rows in `folder`.
long long SeedStation(const std::string& folder, long long rows) {
  db::reference::RegisterRepairProcedures();
  long long per_order = 0;
  {
    common::testing::TempDir probe;
    db::reference::CreateReferenceDatabase(Server(probe.path()), "DEZ_AD", DatabaseKind::kStation);
    auto con = db::Connection::Open(Server(probe.path()) + ";Initial Catalog=DEZ_AD");
    db::reference::SeedDemoData(*con, Options(100));
    per_order = std::max<long long>(1, CatalogueRows(*con) / 200);
  }
  db::reference::CreateReferenceDatabase(Server(folder), "DEZ_AD", DatabaseKind::kStation);
  auto con = db::Connection::Open(Server(folder) + ";Initial Catalog=DEZ_AD");
  db::reference::SeedDemoData(
      *con, Options(static_cast<int>(std::max<long long>(1, rows / per_order / 2))));
  // The window ends at the second the run starts: let the rows seeded in the last second age.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  return CatalogueRows(*con);
}

struct Centre {
  common::testing::TempDir dir;
  std::unique_ptr<appserver::testing::LedgerwellProcess> ledgerwell;
  std::unique_ptr<uploader::testing::AfterSalesServer> dataserver;
  int after_sales_port = 0;

  Centre() {
    db::reference::CreateReferenceDatabase(Server(dir.path()), "DEZ_AD", DatabaseKind::kCentral);
    db::reference::CreateReferenceDatabase(Server(dir.path()), "DEZ_SH", DatabaseKind::kAfterSales);
  }
  void Serve(const std::string& ledgerwell_path = LEDGERWELL_PATH) {
    ledgerwell = std::make_unique<appserver::testing::LedgerwellProcess>(ledgerwell_path,
                                                                         Ini(dir.path(), "DEZ_AD"));
    dataserver = std::make_unique<uploader::testing::AfterSalesServer>(
        DATASERVER_PATH, Server(dir.path()) + ";Initial Catalog=DEZ_SH", dir.path() + "/as.ini");
    after_sales_port = dataserver->port();
  }
};

// The child process of this one running `name` (-1 when there is none).
pid_t ChildNamed(const std::string& name) {
  for (const pid_t pid : bench::ChildrenOf(::getpid())) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string text;
    if (std::getline(comm, text) && text == name) return pid;
  }
  return -1;
}

double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Upload {
  double seconds = 0;
  double cpu_seconds = 0;         // Ferrysend's own
  double centre_cpu_seconds = 0;  // the central Ledgerwell's during the upload
  long peak_rss_kb = 0;
  std::string time_split;  // the "time split:" line of Ferrysend's output
  std::string run_line;    // its run line
};

// Ferrysend --once from a program folder of its own; its peak resident size from wait4.
Upload RunFerrysend(const std::string& station_folder, Centre& centre,
                    const std::string& ferrysend_path = FERRYSEND_PATH) {
  common::testing::TempDir program;
  const std::string exe = program.file("Ferrysend");
  std::error_code ec;
  fs::create_hard_link(ferrysend_path, exe, ec);
  if (ec) fs::copy_file(ferrysend_path, exe);
  common::testing::WriteFile(program.file("configure.ini"),
                             Ini(station_folder, "DEZ_AD") +
                                 "[upLoadSet]\r\nCentralAddressList=127.0.0.1/\r\nRepairPort=" +
                                 std::to_string(centre.ledgerwell->port()) + "\r\nAfterSalesPort=" +
                                 std::to_string(centre.after_sales_port) + "\r\n");
  const std::string output = program.file("output.txt");
  const int output_fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (output_fd < 0) throw std::runtime_error("cannot create " + output);
  common::ProgramStart start;
  start.program = exe;
  start.args = {"--once"};
  start.std_out = common::ChildStream::Descriptor(output_fd);
  start.reap = false;  // waited for below, for its peak memory and processor time
  const pid_t ledgerwell = ChildNamed("Ledgerwell");
  const double centre_cpu_before = ledgerwell > 0 ? bench::CpuSeconds(ledgerwell) : 0;
  const auto t0 = std::chrono::steady_clock::now();
  const common::SpawnResult spawned = common::SpawnProgram(start);
  ::close(output_fd);
  if (!spawned.ok()) throw std::runtime_error(spawned.error);
  const pid_t pid = spawned.pid;
  // The peak resident size from the kernel's high-water mark, read until the process ends
  // (wait4's ru_maxrss would count the spawning process's size from before exec).
  int status = 0;
  Upload u;
  rusage usage{};
  while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
    u.peak_rss_kb = std::max(u.peak_rss_kb, bench::StatusKb(pid, "VmHWM"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  u.seconds = Since(t0);
  u.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  if (ledgerwell > 0) u.centre_cpu_seconds = bench::CpuSeconds(ledgerwell) - centre_cpu_before;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "Ferrysend --once failed (status %d)\n", status);
    std::exit(1);
  }
  std::ifstream printed(output);
  for (std::string line; std::getline(printed, line);) {
    if (line.rfind("time split:", 0) == 0) u.time_split = line;
    // "run completed, 12.3 s": the run itself, without the program's start and end.
    if (line.rfind("run ", 0) == 0 && line.find(" s") != std::string::npos) u.run_line = line;
  }
  return u;
}

// The central repair server in process, recording every batch it is sent.
class RecordingCentral final : public uploader::RemoteServer {
 public:
  explicit RecordingCentral(const std::string& cs)
      : module_(common::ProcessConnectionStrings{cs, cs}) {
    module_.OnCreate();
    inner_ = uploader::RemoteServerOf(module_);
  }
  ~RecordingCentral() override { module_.OnDestroy(); }
  std::shared_ptr<remote::AppServer> AppServer() override { return inner_->AppServer(); }
  std::string CallForText(std::string_view name, const std::vector<remote::Variant>& in) override {
    std::vector<std::string> batch;
    for (const auto& r : in.at(0).as_packet().rows) batch.push_back(r.values.at(0).ToText());
    batches.push_back(std::move(batch));
    return inner_->CallForText(name, in);
  }
  std::vector<std::vector<std::string>> batches;

 private:
  appserver::DMSRemoteServer module_;
  std::unique_ptr<uploader::RemoteServer> inner_;
};

std::vector<std::vector<std::string>> RecordStatements(const std::string& station_folder) {
  common::testing::TempDir scratch;
  db::reference::CreateReferenceDatabase(Server(scratch.path()), "DEZ_AD", DatabaseKind::kCentral);
  auto local = db::Connection::Open(Server(station_folder) + ";Initial Catalog=DEZ_AD");
  RecordingCentral central(Server(scratch.path()) + ";Initial Catalog=DEZ_AD");
  uploader::ExportContext ctx;
  ctx.local = local.get();
  ctx.central = &central;
  ctx.log = [](std::string_view) {};
  for (const auto& row : local->Query("select fwzh,fc from t_fwzxx order by fwzh desc, fc").rows) {
    uploader::StationWindow w;
    w.fwzh = w.upload_number = row[0].ToText();
    w.fc = row[1].ToText();
    w.brand = "Tarvik";
    w.window_start = {2011, 1, 1, 0, 0, 0, 0};
    w.window_end = common::CurrentClock().Now();
    uploader::ComposeFilters(w);
    uploader::RunCatalogue(ctx, w, [] {});
  }
  return central.batches;
}

double RunDirect(const std::vector<std::vector<std::string>>& batches, double& cpu_seconds) {
  common::testing::TempDir dir;
  db::reference::CreateReferenceDatabase(Server(dir.path()), "DEZ_AD", DatabaseKind::kCentral);
  auto con = db::Connection::Open(Server(dir.path()) + ";Initial Catalog=DEZ_AD");
  const auto t0 = std::chrono::steady_clock::now();
  const double cpu0 = ThreadCpuSeconds();
  for (const auto& batch : batches) {
    con->Begin();
    for (const auto& s : batch) con->Execute(s);
    con->Commit();
  }
  cpu_seconds = ThreadCpuSeconds() - cpu0;
  return Since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const long long rows = argc > 1 ? std::max(1000LL, std::atoll(argv[1])) : 100000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  common::testing::TempDir station;
  const long long seeded = SeedStation(station.path(), rows);
  const auto batches = RecordStatements(station.path());
  size_t statements = 0;
  for (const auto& b : batches) statements += b.size();
  std::printf("station: %lld catalogue rows; %zu statements in %zu batches\n", seeded, statements,
              batches.size());

  // A baseline build beside this one (BASELINE_FERRYSEND and BASELINE_LEDGERWELL: the two
  // programs of an earlier commit), run in the same rounds.
  const char* baseline_ferrysend = std::getenv("BASELINE_FERRYSEND");
  const char* baseline_ledgerwell = std::getenv("BASELINE_LEDGERWELL");
  const bool with_baseline = baseline_ferrysend && baseline_ledgerwell;
  std::vector<double> upload, direct, baseline;
  long peak_full = 0;
  // One upload through a central Ledgerwell of its own (only one at a time, so the CPU time
  // read is that of the centre in use).
  auto upload_through = [&](const std::string& ferrysend, const std::string& ledgerwell) {
    Centre centre;
    centre.Serve(ledgerwell);
    return RunFerrysend(station.path(), centre, ferrysend);
  };
  for (int r = 0; r < rounds; ++r) {
    double direct_cpu = 0;
    direct.push_back(RunDirect(batches, direct_cpu));
    // The baseline goes first in every other round: neither side always follows the direct
    // writes (their files are still being written back then).
    std::optional<Upload> b;
    if (with_baseline && r % 2 == 1) b = upload_through(baseline_ferrysend, baseline_ledgerwell);
    const Upload u = upload_through(FERRYSEND_PATH, LEDGERWELL_PATH);
    if (with_baseline && r % 2 == 0) b = upload_through(baseline_ferrysend, baseline_ledgerwell);
    upload.push_back(u.seconds);
    peak_full = std::max(peak_full, u.peak_rss_kb);
    std::printf("round %d: direct %.2f s, upload %.2f s (ratio %.2f); Ferrysend's %s\n", r + 1,
                direct.back(), upload.back(), direct.back() / upload.back(), u.time_split.c_str());
    // CPU time beside the wall times: on a busy machine the wall times also hold the time the
    // processes waited for a processor.
    std::printf(
        "  %s; CPU: direct %.2f s; Ferrysend %.2f s, central Ledgerwell %.2f s (centre / direct "
        "%.2f)\n",
        u.run_line.c_str(), direct_cpu, u.cpu_seconds, u.centre_cpu_seconds,
        u.centre_cpu_seconds / direct_cpu);
    if (b) {
      baseline.push_back(b->seconds);
      std::printf(
          "  baseline upload %.2f s (ratio %.2f); CPU: Ferrysend %.2f s, central Ledgerwell "
          "%.2f s\n",
          b->seconds, direct.back() / b->seconds, b->cpu_seconds, b->centre_cpu_seconds);
    }
    std::fflush(stdout);
  }
  const double d = bench::Median(direct), u = bench::Median(upload);
  std::printf(
      "median: direct %.0f statements/s, upload %.0f statements/s, ratio %.2f (goal >= 0.80)\n",
      statements / d, statements / u, d / u);
  if (with_baseline) {
    std::printf("median of the baseline: upload %.0f statements/s, ratio %.2f\n",
                statements / bench::Median(baseline), d / bench::Median(baseline));
  }

  common::testing::TempDir small;
  const long long small_rows = SeedStation(small.path(), 10000);
  Centre centre;
  centre.Serve();
  Upload s = RunFerrysend(small.path(), centre);
  std::printf(
      "peak resident memory of Ferrysend: %ld KiB for %lld rows, %ld KiB for %lld rows (%.1f%%)\n",
      s.peak_rss_kb, small_rows, peak_full, seeded,
      100.0 * (static_cast<double>(peak_full) - s.peak_rss_kb) / s.peak_rss_kb);
  return 0;
}
