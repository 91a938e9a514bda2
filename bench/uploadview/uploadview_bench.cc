// The status program's station list against the plain SQL behind it.
//
// An after-sales database with `stations` stations (main site only), `days` days of history
// each: `per_day` completed uploads a day in t_drjl and one daily run record in wxyyfwqrz;
// fwzk and cssz as the upload keeps them. On each backend (embedded, then a throw-away
// PostgreSQL server):
//   plain SQL   the statements the list is read with (ListQueries), run through the
//               database layer one after the other, rows fetched and dropped;
//   read        StatusReader::ReadAll: the same statements plus merging and judging;
//   page        GET / from a running StatusServer over loopback (the list, judged at the
//               request, rendered as HTML);
//   api         GET /api/stations (the same as JSON).
// Medians over `rounds` (after one warm-up); the ratio is each against plain SQL.
//
//   bench_uploadview [stations] [days] [per_day] [rounds] [embedded]
//                                      (defaults 3000 30 4 20; "embedded": skip PostgreSQL)
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/test_support.h"
#include "database/reference/reference.h"
#include "database/testing/postgres_cluster.h"
#include "uploadview/status_reader.h"
#include "uploadview/status_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Ms(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string Station(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06d", 400000 + i);
  return buf;
}

// Rows go out as multi-row inserts of `batch` rows, inside one transaction.
class BulkInsert {
 public:
  BulkInsert(db::Connection& con, std::string head) : con_(con), head_(std::move(head)) {}
  ~BulkInsert() { Flush(); }
  void Add(const std::string& values) {
    sql_ += (n_ == 0 ? head_ + " values " : std::string(",")) + "(" + values + ")";
    if (++n_ == 500) Flush();
  }
  void Flush() {
    if (n_ == 0) return;
    con_.Execute(sql_);
    sql_.clear();
    n_ = 0;
  }

 private:
  db::Connection& con_;
  std::string head_;
  std::string sql_;
  int n_ = 0;
};

void Seed(db::Connection& con, int stations, int days, int per_day, const common::LocalTime& now) {
  const auto t0 = Clock::now();
  con.Begin();
  con.Execute("insert into cssz (bh, mc, sm) values ('ZD', '1.11.0418.1', '上传程序最新版本')");
  const auto now_tp = std::chrono::system_clock::now();
  {
    BulkInsert fwzxx(con, "insert into t_fwzxx (fwzh, fc, fwzmc, wxdascbz, sjsjjg)");
    BulkInsert fwzk(con, "insert into fwzk (fwzh, fwzmc, wxdascbz)");
    BulkInsert drjl(con, "insert into t_drjl (fwzh, fc, wjm, wjdx, scsj, drbz, drsj, bbh)");
    BulkInsert runs(con, "insert into wxyyfwqrz (fwzh, rq, kqsj, zjgxsj, bbh)");
    for (int s = 0; s < stations; ++s) {
      const std::string no = Station(s);
      fwzxx.Add("'" + no + "', '', '服务站" + no + "', 0, 30");
      fwzk.Add("'" + no + "', '服务站" + no + "', " + std::to_string(s % 2));
      // Station s last uploaded s % 300 minutes ago, so the states vary.
      for (int d = 0; d < days; ++d) {
        for (int u = 0; u < per_day; ++u) {
          const auto at = now_tp - std::chrono::minutes(s % 300) - std::chrono::hours(24 * d) -
                          std::chrono::minutes(u * 24 * 60 / per_day);
          const std::string t = common::FormatSqlDateTime(common::ToLocalTime(at));
          drjl.Add("'" + no + "', '', '" + t + "', 0, '" + t + "', '1', '" + t +
                   "', '1.11.0418.1'");
        }
        const common::LocalTime day = common::ToLocalTime(now_tp - std::chrono::minutes(s % 300) -
                                                          std::chrono::hours(24 * d));
        const std::string stamp = common::FormatStamp14(day);
        runs.Add("'" + no + "', '" + common::FormatDate8(day) + "', '" + stamp + "', '" + stamp +
                 "', '1.11.0418.1'");
      }
    }
  }
  con.Commit();
  (void)now;
  std::fprintf(stderr, "  seeded %d stations, %d history rows in %.1f s\n", stations,
               stations * days * per_day, Ms(t0) / 1000);
}

struct Figures {
  double plain = 0, read = 0, page = 0, api = 0;
  size_t page_bytes = 0, api_bytes = 0;
};

Figures Measure(const std::string& after_sales, int rounds) {
  Figures f;
  auto con = db::Connection::Open(uploadview::ReadOnlyConnectionString(after_sales));
  const auto queries = uploadview::ListQueries(common::CurrentClock().Now());
  std::vector<std::vector<double>> each(queries.size());
  std::vector<double> t;
  for (int r = 0; r <= rounds; ++r) {
    const auto t0 = Clock::now();
    for (size_t q = 0; q < queries.size(); ++q) {
      const auto tq = Clock::now();
      con->Query(queries[q].first, queries[q].second);
      if (r > 0) each[q].push_back(Ms(tq));
    }
    if (r > 0) t.push_back(Ms(t0));
  }
  f.plain = Median(t);
  for (size_t q = 0; q < queries.size(); ++q) {
    std::fprintf(stderr, "  %8.1f ms  %s\n", Median(each[q]), queries[q].first.c_str());
  }

  uploadview::ReaderSettings rs;
  rs.after_sales = after_sales;
  uploadview::StatusReader reader(rs);
  t.clear();
  for (int r = 0; r <= rounds; ++r) {
    const auto t0 = Clock::now();
    auto snap = reader.ReadAll(common::CurrentClock().Now(), {});
    if (!snap.error.empty()) {
      std::fprintf(stderr, "read failed: %s\n", snap.error.c_str());
      std::exit(1);
    }
    if (r > 0) t.push_back(Ms(t0));
  }
  f.read = Median(t);

  uploadview::ServerSettings ss;
  ss.refresh_seconds = 3600;
  uploadview::StatusServer server(ss, rs, common::CurrentClock());
  const int port = server.Start();
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  auto time_get = [&](const char* path, size_t& bytes) {
    std::vector<double> v;
    for (int r = 0; r <= rounds; ++r) {
      const auto t0 = Clock::now();
      auto res = client.Get(path);
      const double ms = Ms(t0);
      if (!res || res->status != 200) {
        std::fprintf(stderr, "GET %s failed\n", path);
        std::exit(1);
      }
      bytes = res->body.size();
      if (r > 0) v.push_back(ms);
    }
    return Median(v);
  };
  f.page = time_get("/", f.page_bytes);
  f.api = time_get("/api/stations", f.api_bytes);
  return f;
}

void Report(const char* backend, const Figures& f) {
  std::printf("%-11s %9.1f %9.1f %9.1f %9.1f %10.2f %10.2f %8zu %8zu\n", backend, f.plain, f.read,
              f.page, f.api, f.page / f.plain, f.api / f.plain, f.page_bytes / 1024,
              f.api_bytes / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  const int stations = argc > 1 ? std::atoi(argv[1]) : 3000;
  const int days = argc > 2 ? std::atoi(argv[2]) : 30;
  const int per_day = argc > 3 ? std::atoi(argv[3]) : 4;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 20;
  const bool embedded_only = argc > 5 && std::string(argv[5]) == "embedded";
  using db::reference::DatabaseKind;
  const common::LocalTime now = common::CurrentClock().Now();
  std::printf("stations %d, days %d, uploads a day %d (t_drjl %d rows), median of %d\n", stations,
              days, per_day, stations * days * per_day, rounds);
  std::printf("%-11s %9s %9s %9s %9s %10s %10s %8s %8s\n", "backend", "plain ms", "read ms",
              "page ms", "api ms", "page/plain", "api/plain", "page KiB", "api KiB");

  common::testing::TempDir dir;
  const std::string server = "Provider=SQLite;Data Source=" + dir.path();
  db::reference::CreateReferenceDatabase(server, "DEZ_SH", DatabaseKind::kAfterSales);
  {
    auto con = db::Connection::Open(server + ";Initial Catalog=DEZ_SH");
    Seed(*con, stations, days, per_day, now);
  }
  Report("embedded", Measure(server + ";Initial Catalog=DEZ_SH", rounds));

  db::testing::PostgresCluster pg;
  if (embedded_only) return 0;
  if (!pg.Available()) {
    std::printf("postgresql  skipped: %s\n", pg.Unavailable().c_str());
    return 0;
  }
  pg.Start();
  db::reference::CreateReferenceDatabase(pg.ConnectionString(), "DEZ_SH",
                                         DatabaseKind::kAfterSales);
  {
    auto con = db::Connection::Open(pg.ConnectionString("DEZ_SH"));
    Seed(*con, stations, days, per_day, now);
  }
  Report("postgresql", Measure(pg.ConnectionString("DEZ_SH"), rounds));
  return 0;
}
