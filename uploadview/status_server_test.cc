// The status server over real after-sales and central reference databases, on the embedded
// backend and on a throw-away PostgreSQL server, asked over HTTP on loopback.
#include "uploadview/status_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>

#include "common/test_support.h"
#include "database/reference/reference.h"
#include "database/testing/postgres_cluster.h"
#include "uploadview/test_history.h"

namespace uploadview {
namespace {

using db::reference::DatabaseKind;
using nlohmann::json;

// The fixed "now" is noon on the test day, and every lag in these tests is measured from it. For
// example, 370101's main site last uploaded at 11:50, so the expected lag_seconds is 12:00 − 11:50
// = 600.
const common::LocalTime kNow{2026, 12, 13, 12, 0, 0, 0};

// Builds a time on kNow's day with seconds and fractions zeroed. For example, Today(11, 50) is
// 11:50:00 of that day.
common::LocalTime Today(int h, int m) {
  return {2026, 12, 13, h, m, 0, 0};
}

// Selects the database backend for each test instance. kPostgres instances share one cluster
// across the whole suite.
enum class Backend { kEmbedded, kPostgres };

// Three stations with a main site and branch 01 each:
//   370101  both completed after today's run             -> ok, ok (35 uploads of the main site)
//   370102  last completed yesterday, ran today at 11:30 -> failed, failed
//   370103  main site completed at 10:00, 30 minutes     -> late; branch 01 never
class UploadViewServer : public ::testing::TestWithParam<Backend> {
 protected:
  // Releases the cluster shared by every PostgreSQL instance once the last test of the suite has
  // run.
  static void TearDownTestSuite() { cluster_.reset(); }

  // Each test gets a new pair of reference databases and the upload history described above, so no
  // test sees another test's writes.
  void SetUp() override {
    const std::string folder = "Provider=SQLite;Data Source=" + dir_.path();
    std::string server = folder;
    if (GetParam() == Backend::kPostgres) {
      // The cluster is created lazily by the first PostgreSQL test and only kept once it has
      // started. When it is unavailable, GTEST_SKIP returns from SetUp and skips the test, leaves
      // cluster_ null, and lets the next PostgreSQL test probe again.
      if (!cluster_) {
        auto c = std::make_unique<db::testing::PostgresCluster>();
        if (!c->Available()) GTEST_SKIP() << c->Unavailable();
        c->Start();
        cluster_ = std::move(c);
      }
      server = cluster_->ConnectionString();
    }
    // The counter makes the database names unique (DEZ_SH1/DEZ_AD1, then DEZ_SH2/DEZ_AD2, and so
    // on). This is needed because the PostgreSQL cluster outlives each test, so names must not
    // repeat within the suite.
    static std::atomic<int> serial{0};
    const std::string n = std::to_string(++serial);
    const std::string sh = "DEZ_SH" + n, ad = "DEZ_AD" + n;
    db::reference::CreateReferenceDatabase(server, sh, DatabaseKind::kAfterSales);
    db::reference::CreateReferenceDatabase(server, ad, DatabaseKind::kCentral);
    // Builds each database's own connection string: from the cluster on PostgreSQL, otherwise the
    // SQLite folder plus an Initial Catalog.
    auto database = [&](const std::string& name) {
      return cluster_ && GetParam() == Backend::kPostgres ? cluster_->ConnectionString(name)
                                                          : folder + ";Initial Catalog=" + name;
    };
    reader_.after_sales = database(sh);
    reader_.central = database(ad);
    // These connections stay open so the seeding below can write through them and the tests can
    // count the expected rows directly.
    after_sales_ = db::Connection::Open(reader_.after_sales);
    central_ = db::Connection::Open(reader_.central);
    // The after-sales data gets 3 stations, each with a main site and branch 01. The central
    // database is then seeded with only one station, using the same per-branch options.
    db::reference::SeedOptions seed;
    seed.stations = 3;
    seed.branches_per_station = 1;
    seed.work_orders_per_branch = 3;
    db::reference::SeedAfterSalesData(*after_sales_, seed);
    seed.stations = 1;
    db::reference::SeedDemoData(*central_, seed);
    auto& as = *after_sales_;
    // Thirty-five main-site uploads at 00:00 through 00:34, plus the one at 11:50, give the 36
    // completed uploads the list expects. Adding branch 01's upload makes 37 for the station page.
    for (int i = 0; i < 35; ++i) testing::AddUpload(as, "370101", "", Today(0, 0 + i));
    testing::AddUpload(as, "370101", "", Today(11, 50));
    testing::AddUpload(as, "370101", "01", Today(11, 52));
    // Today's run ends at 11:49, before the last uploads at 11:50 and 11:52, so both sites of
    // 370101 are expected to be ok. Today's record carries the default version, which the list
    // must show rather than yesterday's 1.11.0301.1.
    testing::SetRun(as, "370101", "20261213", "20261213080000", "20261213114900");
    testing::SetRun(as, "370101", "20261212", "20261212080000", "20261212230000", "1.11.0301.1");
    // 370102's last uploads are yesterday, but it has a run today from 09:00 to 11:30, so both of
    // its sites are expected to be failed.
    testing::AddUpload(as, "370102", "", {2026, 12, 12, 10, 0, 0, 0});
    testing::AddUpload(as, "370102", "01", {2026, 12, 12, 10, 1, 0, 0});
    testing::SetRun(as, "370102", "20261213", "20261213090000", "20261213113000", "1.11.0301.1");
    // 370103's main site uploaded today at 10:00, but its newest run record is yesterday's, so it
    // is expected to be late. Branch 01 has no upload, so it is expected to be never.
    testing::AddUpload(as, "370103", "", Today(10, 0));
    testing::SetRun(as, "370103", "20261212", "20261212080000", "20261212100000");
    // Only 370101 and 370103 are cleared. 370102 keeps the seeded flag, which the list test reads
    // back as upload_request 1.
    testing::SetFlag(as, "370101", 0);
    testing::SetFlag(as, "370103", 0);
  }

  // Destroys the server while the fixture's connections and temporary folder still exist.
  void TearDown() override { server_.reset(); }

  // The port is always forced to 0. The port that Start returns is kept for Get, so parallel
  // servers cannot collide on a fixed port.
  void Serve(ServerSettings settings = {}) {
    settings.port = 0;
    server_ = std::make_unique<StatusServer>(settings, reader_, clock_);
    port_ = server_->Start();
  }

  // Uses a new client per request with a 30-second read timeout, long enough for slow PostgreSQL
  // reads.
  httplib::Result Get(const std::string& path) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);
    return client.Get(path.c_str());
  }

  // A missing answer is recorded as a failure and yields an empty JSON value. json::parse throws
  // on a body that is not JSON, which also fails the test.
  json GetJson(const std::string& path, int status = 200) {
    auto r = Get(path);
    if (!r) {
      ADD_FAILURE() << path << ": no answer";
      return {};
    }
    EXPECT_EQ(r->status, status) << path << "\n" << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    return json::parse(r->body);
  }

  static inline std::unique_ptr<db::testing::PostgresCluster> cluster_;
  common::testing::TempDir dir_;
  common::FixedClock clock_{kNow};
  ReaderSettings reader_;
  std::unique_ptr<db::Connection> after_sales_, central_;
  std::unique_ptr<StatusServer> server_;
  int port_ = 0;
};

// Three stations times two sites gives 6 rows. The expected counts follow the setup: ok 2 (both
// sites of 370101), late 1 (370103's main site), failed 2 (both sites of 370102), never 1
// (370103/01).
TEST_P(UploadViewServer, ListsEveryStationAndBranchWithItsState) {
  Serve();
  const json j = GetJson("/api/stations");
  std::map<std::string, json> by;
  for (const auto& r : j["stations"])
    by[r["fwzh"].get<std::string>() + "/" + r["fc"].get<std::string>()] = r;
  ASSERT_EQ(by.size(), 6u) << j.dump(1);
  EXPECT_EQ(by["370101/"]["state"], "ok");
  EXPECT_EQ(by["370101/"]["last_upload"], "2026-12-13 11:50:00");
  EXPECT_EQ(by["370101/"]["lag_seconds"], 600);
  EXPECT_EQ(by["370101/"]["completed_uploads"], 36);
  EXPECT_EQ(by["370101/"]["first_run_today"], "2026-12-13 08:00:00");
  EXPECT_EQ(by["370101/"]["latest_run_today"], "2026-12-13 11:49:00");
  EXPECT_EQ(by["370101/"]["version"], "1.11.0418.1");  // today's record, not yesterday's
  EXPECT_EQ(by["370101/"]["upload_request"], 0);
  EXPECT_EQ(by["370101/01"]["state"], "ok");
  EXPECT_EQ(by["370102/"]["state"], "failed");
  EXPECT_EQ(by["370102/01"]["state"], "failed");
  EXPECT_EQ(by["370102/"]["version"], "1.11.0301.1");
  EXPECT_EQ(by["370102/"]["upload_request"], 1);
  EXPECT_EQ(by["370103/"]["state"], "late");
  EXPECT_TRUE(by["370103/"]["first_run_today"].is_null());  // its newest run was yesterday
  EXPECT_EQ(by["370103/"]["last_run_day"], "20261212");
  EXPECT_EQ(by["370103/01"]["state"], "never");
  EXPECT_TRUE(by["370103/01"]["last_upload"].is_null());
  EXPECT_EQ(j["published_version"], "1.11.0418.1");
  EXPECT_EQ(j["counts"], json::parse(R"({"ok":2,"late":1,"failed":2,"never":1})"));

  // The page shows the same, one row per station and branch, with a link to the station.
  auto page = Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // Each row carries its state as a CSS class and its station and branch as data attributes. The
  // browser test selects rows by these same attributes.
  EXPECT_NE(page->body.find("<tr class=\"failed\" data-fwzh=\"370102\" data-fc=\"\">"),
            std::string::npos);
  EXPECT_NE(page->body.find("<a href=\"/stations/370103\">"), std::string::npos);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // The policy must forbid every source by default.
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"),
            std::string::npos);
}

// With a one-hour refresh, the states are still expected to follow the clock from one read to the
// next.
TEST_P(UploadViewServer, StatesMoveWithTheClockBetweenReads) {
  ServerSettings s;
  s.refresh_seconds = 3600;
  Serve(s);
  // At 12:45, 370101's main site is 55 minutes past its 11:50 upload and not yet late. Branch 01
  // is 53 minutes past 11:52.
  clock_.Set(Today(12, 45));  // 370101's main site: 55 minutes without an upload
  json j = GetJson("/api/stations?state=late");
  std::vector<std::string> late;
  for (const auto& r : j["stations"])
    late.push_back(r["fwzh"].get<std::string>() + "/" + r["fc"].get<std::string>());
  EXPECT_EQ(late, (std::vector<std::string>{"370103/"}));
  // At 12:51 the main site is 61 minutes without an upload, more than 2 × 30, so it becomes late.
  // Branch 01, at 59 minutes, does not.
  clock_.Set(Today(12, 51));  // past two intervals of 30 minutes
  // The minus sign sorts by fwzh descending, which puts 370103 before 370101.
  j = GetJson("/api/stations?state=late&sort=-fwzh");
  late.clear();
  for (const auto& r : j["stations"])
    late.push_back(r["fwzh"].get<std::string>() + "/" + r["fc"].get<std::string>());
  EXPECT_EQ(late, (std::vector<std::string>{"370103/", "370101/"}));
}

TEST_P(UploadViewServer, StationPageShowsUploadsAndCentralCounts) {
  Serve();
  const json j = GetJson("/api/stations/370101");
  // Newest first: 11:52 (branch 01), then 11:50, then 00:34 down to 00:07. Those 28 main-site
  // uploads bring the total to 30, so uploads 00:00 through 00:06 are left out.
  ASSERT_EQ(j["uploads"].size(), 30u);  // the newest 30 of 37
  EXPECT_EQ(j["uploads"][0]["fc"], "01");
  EXPECT_EQ(j["uploads"][0]["scsj"], "2026-12-13 11:52:00");
  EXPECT_EQ(j["uploads"][1]["scsj"], "2026-12-13 11:50:00");
  EXPECT_EQ(j["uploads"][29]["scsj"], "2026-12-13 00:07:00");
  ASSERT_EQ(j["branches"].size(), 2u);
  EXPECT_TRUE(j["central_error"].is_null()) << j["central_error"];
  std::map<std::string, json> tables;
  // The rows are keyed by table name, and 26 tables are expected.
  for (const auto& t : j["central"]) tables[t["table"]] = t;
  EXPECT_EQ(tables.size(), 26u);
  for (const char* t : {"T_WTS", "T_WTS_CL", "T_PJ_KC", "T_HF"}) {
    for (const char* fc : {"", "01"}) {
      // The expected count for each site comes straight from the central database. value(fc, 0)
      // treats a site missing from "rows" as zero rows.
      const db::ResultSet rs = central_->Query(
          std::string("select count(*) from ") + t + " where fwzh='370101' and fc=:fc",
          {{"fc", fc}});
      EXPECT_EQ(tables[t]["rows"].value(fc, int64_t{0}), std::stoll(rs.rows[0][0].ToText()))
          << t << "/" << fc;
    }
    EXPECT_TRUE(tables[t]["error"].is_null()) << tables[t]["error"];
  }
  EXPECT_GT(tables["T_WTS"]["rows"][""].get<int64_t>(), 0);
  for (const auto& [name, t] : tables) {
    EXPECT_TRUE(t["error"].is_null()) << name << ": " << t["error"];
    for (const auto& [fc, n] : t["rows"].items()) {
      // Only the main site ("") and branch 01 may appear as count keys.
      EXPECT_TRUE(fc.empty() || fc == "01") << name << " counts branch '" << fc << "'";
    }
  }
  // The work-hour library has no branch column: one count for the station.
  EXPECT_EQ(tables["DM_WXgsbzk"]["rows"][""].get<int64_t>(),
            std::stoll(central_->Query("select count(*) from DM_WXgsbzk where fwzh='370101'")
                           .rows[0][0]
                           .ToText()));

  auto page = Get("/stations/370101");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<table id=\"central\">"), std::string::npos);
  EXPECT_NE(page->body.find("委托书"), std::string::npos);

  // Each of these gives 404: an unknown station, station numbers containing a quote, an encoded
  // slash or 11 digits, and an unknown path.
  for (const char* missing : {"/stations/123456", "/api/stations/123456", "/stations/37%27--",
                              "/stations/..%2f..%2fetc", "/stations/12345678901", "/nothing"}) {
    auto r = Get(missing);
    ASSERT_TRUE(r) << missing;
    EXPECT_EQ(r->status, 404) << missing;
  }
}

// Writes through a read-only connection throw db::Error and change nothing, so no row has
// wxdascbz=5. ReadOnlyConnectionString appends ";Mode=Read" only when the string has no Mode of
// its own.
TEST_P(UploadViewServer, ReadOnlyConnectionsRefuseWrites) {
  auto con = db::Connection::Open(ReadOnlyConnectionString(reader_.after_sales));
  EXPECT_THROW(con->Execute("update fwzk set wxdascbz=5"), db::Error);
  EXPECT_THROW(con->Execute("insert into cssz (bh, mc) values ('X', 'y')"), db::Error);
  EXPECT_EQ(con->Query("select count(*) from fwzk where wxdascbz=5").rows[0][0].ToText(), "0");
  EXPECT_EQ(ReadOnlyConnectionString("Provider=SQLite;Data Source=/x"),
            "Provider=SQLite;Data Source=/x;Mode=Read");
  EXPECT_EQ(ReadOnlyConnectionString("Provider=SQLite;Mode=ReadWrite;"),
            "Provider=SQLite;Mode=ReadWrite;");
}

// Runs every UploadViewServer test on both backends and names the instances Embedded and
// PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Backends, UploadViewServer,
                         ::testing::Values(Backend::kEmbedded, Backend::kPostgres),
                         [](const auto& test_info) {
                           return test_info.param == Backend::kPostgres ? "PostgreSQL" : "Embedded";
                         });

// HTTP rules, on the embedded backend only.
class UploadViewHttp : public UploadViewServer {};

// Every method except GET and HEAD gets 405 with an Allow header. HEAD / gets 200 with an empty
// body.
TEST_P(UploadViewHttp, ServesOnlyGetAndHead) {
  Serve();
  httplib::Client client("127.0.0.1", port_);
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    httplib::Request req;
    req.method = method;
    req.path = "/api/stations";
    req.body = "fwzh=370101";
    req.set_header("Content-Type", "application/x-www-form-urlencoded");
    auto r = client.send(req);
    ASSERT_TRUE(r) << method;
    EXPECT_EQ(r->status, 405) << method;
    EXPECT_EQ(r->get_header_value("Allow"), "GET, HEAD") << method;
  }
  auto head = client.Head("/");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  // Query values outside the accepted set give 400. State values are case-sensitive, so "OK" is
  // refused.
  for (const char* bad : {"/?state=broken", "/?sort=fwzh;drop", "/api/stations?state=OK"}) {
    auto r = Get(bad);
    ASSERT_TRUE(r) << bad;
    EXPECT_EQ(r->status, 400) << bad;
  }
}

// A loopback client outside the allow list gets 403 and no station data. Networks may be separated
// by a comma and a space or by a space alone.
TEST_P(UploadViewHttp, AllowListDecidesWhoIsServed) {
  ServerSettings s;
  s.allowed_networks = "10.0.0.0/8, 192.168.0.0/16";
  Serve(s);
  auto r = Get("/api/stations");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body.find("370101"), std::string::npos);
  // The first server is destroyed before a second one starts with the widened list.
  server_.reset();
  s.allowed_networks = "10.0.0.0/8 127.0.0.0/8";
  Serve(s);
  r = Get("/api/stations");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// An after-sales database that cannot be opened, with no central database, must give 503 on the
// page, the API and the station page. The JSON error names the missing path "gone".
TEST_P(UploadViewHttp, UnreachableDatabaseIsShownNotFatal) {
  reader_.after_sales = "Provider=SQLite;Data Source=" + dir_.path() + "/gone;Initial Catalog=X";
  reader_.central = "";
  Serve();
  auto r = Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_NE(r->body.find("数据库读取失败"), std::string::npos);
  const json j = GetJson("/api/stations", 503);
  EXPECT_NE(j["error"].get<std::string>().find("gone"), std::string::npos) << j["error"];
  r = Get("/stations/370101");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
}

// The HTTP rules do not depend on the backend, so they run on the embedded one only.
INSTANTIATE_TEST_SUITE_P(Embedded, UploadViewHttp, ::testing::Values(Backend::kEmbedded),
                         [](const auto&) { return "Embedded"; });

}  // namespace
}  // namespace uploadview
