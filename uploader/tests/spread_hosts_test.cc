// SpreadCentralHosts end to end: two central hosts (127.0.0.1 and 127.0.0.2, one port, one
// PostgreSQL central database, the after-sales server on both) and two stations whose numbers
// pick different hosts. With the setting on, the real Ferrysend --once of each station
// uploads through its own host, so both hosts receive uploads.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "appserver/testing/ledgerwell_process.h"
#include "common/metrics/scrape.h"
#include "common/test_support.h"
#include "database/reference/reference.h"
#include "database/testing/postgres_cluster.h"
#include "uploader/tests/after_sales_server.h"
#include "uploader/tests/central_database.h"
#include "uploader/tests/centre_compare.h"
#include "uploader/tests/child_process.h"
#include "uploader/tests/program_paths.h"

namespace uploader {
namespace {

using db::reference::DatabaseKind;
using testing::Count;

constexpr const char* kHosts[] = {"127.0.0.1", "127.0.0.2"};

// Statements a host's Ledgerwell ran for ExeSql, from its /metrics.
double StatementsAt(int metrics_port) {
  const metrics::HttpReply r = metrics::HttpGet(metrics_port, "/metrics");
  EXPECT_EQ(r.status, 200);
  return metrics::SampleValue(r.body, "ledgerwell_exesql_statements_total").value_or(0);
}

// A station database holding the one station `fwzh` (of the demo stations 370101, 370102),
// with the program folder of its Ferrysend.
struct Station {
  common::testing::TempDir dir, program_dir;
  std::string fwzh;

  explicit Station(const std::string& number) : fwzh(number) {
    const std::string server = "Provider=SQLite;Data Source=" + dir.path();
    db::reference::CreateReferenceDatabase(server, "DEZ_AD", DatabaseKind::kStation);
    auto con = db::Connection::Open(server + ";Initial Catalog=DEZ_AD");
    db::reference::SeedOptions o;
    o.stations = 2;
    o.branches_per_station = 0;
    o.work_orders_per_branch = 6;
    o.include_never_uploaded_stations = false;
    db::reference::SeedDemoData(*con, o);
    con->Execute("delete from t_fwzxx where fwzh<>'" + number + "'");
  }

  std::unique_ptr<testing::ChildProcess> StartOnce(int repair_port, int after_sales_port) {
    const std::string exe = program_dir.file("Ferrysend");
    std::filesystem::copy_file(testing::Programs().ferrysend, exe);
    common::testing::WriteFile(
        program_dir.file("configure.ini"),
        "[DATABASE]\r\ndriver=SQLite\r\nserver=" + dir.path() +
            "\r\ndatabase=DEZ_AD\r\n[upLoadSet]\r\nCentralAddressList=127.0.0.1/127.0.0.2/\r\n"
            "SpreadCentralHosts=1\r\nRepairPort=" +
            std::to_string(repair_port) + "\r\nAfterSalesPort=" + std::to_string(after_sales_port) +
            "\r\n");
    return std::make_unique<testing::ChildProcess>(exe, std::vector<std::string>{"--once"});
  }
};

TEST(SpreadCentralHosts, EachStationUploadsThroughTheHostItsNumberPicks) {
  ASSERT_TRUE(testing::Programs().complete())
      << "run with --ferrysend, --ledgerwell and --dataserver";
  db::testing::PostgresCluster pg;
  if (!pg.Available()) GTEST_SKIP() << pg.Unavailable();
  pg.Start(40);
  testing::CentralDatabase central(testing::CentralBackend::kPostgres, "", &pg);

  // The after-sales server on both hosts, over one embedded after-sales database.
  common::testing::TempDir as_dir;
  const std::string as_server = "Provider=SQLite;Data Source=" + as_dir.path();
  testing::CreateAfterSalesDatabase(as_server, 2);
  std::unique_ptr<appserver::testing::LedgerwellProcess> hosts[2];
  std::unique_ptr<testing::AfterSalesServer> after_sales[2];
  int repair_port = 0, after_sales_port = 0, metrics_ports[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    std::vector<std::string> args = {"--address", kHosts[i], "--metrics-port", "0"};
    if (i > 0) args.insert(args.end(), {"--port", std::to_string(repair_port)});
    hosts[i] = std::make_unique<appserver::testing::LedgerwellProcess>(
        testing::Programs().ledgerwell, central.ConfigureIni(), args);
    if (i == 0) repair_port = hosts[i]->port();
    const std::string metrics_marker = "Ledgerwell: metrics on 127.0.0.1:";
    ASSERT_TRUE(hosts[i]->WaitForOutput(metrics_marker)) << hosts[i]->output();
    metrics_ports[i] = testing::PortAfter(hosts[i]->output(), metrics_marker);

    after_sales[i] = std::make_unique<testing::AfterSalesServer>(
        testing::Programs().dataserver, as_server + ";Initial Catalog=DEZ_SH",
        as_dir.file(std::string("classes-") + kHosts[i] + ".ini"), kHosts[i], after_sales_port);
    if (i == 0) after_sales_port = after_sales[i]->port();
  }

  // 370102 is even: the first host; 370101 the second. Without the setting both would go
  // to the first host, which answers.
  Station even("370102"), odd("370101");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the window ends at a second
  double first_after_even = 0;
  for (Station* s : {&even, &odd}) {
    auto run = s->StartOnce(repair_port, after_sales_port);
    ASSERT_EQ(run->Wait(300000), 0) << run->Output();
    EXPECT_NE(run->Output().find("completed"), std::string::npos) << run->Output();
    // Only the host this station picked has run its statements.
    const double first = StatementsAt(metrics_ports[0]), second = StatementsAt(metrics_ports[1]);
    if (s == &even) {
      EXPECT_GT(first, 0) << "the first host received nothing from 370102";
      EXPECT_EQ(second, 0) << "370102 reached the second host";
      first_after_even = first;
    } else {
      EXPECT_GT(second, 0) << "the second host received nothing from 370101";
      EXPECT_EQ(first, first_after_even) << "370101 reached the first host";
    }
  }
  auto centre = central.Open();
  for (const char* fwzh : {"370101", "370102"}) {
    EXPECT_GT(Count(*centre, std::string("select count(*) from T_WTS where fwzh='") + fwzh + "'"),
              0)
        << fwzh;
  }
}

}  // namespace
}  // namespace uploader
