// The status page in a real browser: a real upload run (Ferrysend --once against a central
// Ledgerwell and dataserver publishing the after-sales database), then one station made late
// and one made to fail, the real uploadview program serving both databases, and headless
// Chromium driven through chromedriver reading what it renders. Screenshots of the list and of
// a station page are kept under the build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "appserver/testing/ledgerwell_process.h"
#include "common/clock.h"
#include "common/metrics/scrape.h"
#include "common/test_support.h"
#include "database/reference/reference.h"
#include "uploader/tests/central_database.h"
#include "uploader/tests/child_process.h"
#include "uploadview/test_history.h"
#include "uploadview/tests/webdriver_client.h"

namespace uploadview {
namespace {

using db::reference::DatabaseKind;
using uploader::testing::ChildProcess;

// Program paths come from the command line in main. Chromium and chromedriver default to the
// system locations.
struct Paths {
  std::string ferrysend, ledgerwell, dataserver, uploadview, artifacts;
  std::string chromedriver = "/usr/bin/chromedriver";
  std::string chromium = "/usr/bin/chromium";
};
// A function-local static, so main fills the same object that SetUp later reads.
Paths& Programs() {
  static Paths p;
  return p;
}

// The uploadview program runs on the wall clock, so the history written here must be relative to
// the real now, converted to local time.
common::LocalTime Ago(std::chrono::minutes m) {
  return common::ToLocalTime(std::chrono::system_clock::now() - m);
}

// Reads the first column of the first row as an integer. The at() calls throw if the query returns
// no rows.
int64_t CountOf(db::Connection& con, const std::string& sql) {
  return std::stoll(con.Query(sql).rows.at(0).at(0).ToText());
}

class UploadViewBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    const Paths& p = Programs();
    // All five program paths are required. The test fails rather than skips when any of them is
    // missing.
    ASSERT_FALSE(p.ferrysend.empty() || p.ledgerwell.empty() || p.dataserver.empty() ||
                 p.uploadview.empty() || p.artifacts.empty())
        << "run with --ferrysend, --ledgerwell, --dataserver, --uploadview and --artifacts";
    for (const std::string& tool : {p.chromium, p.chromedriver}) {
      ASSERT_TRUE(std::filesystem::exists(tool))
          << tool << " is missing: scripts/setup installs chromium and chromium-driver";
    }
    db::reference::RegisterRepairProcedures();
    const std::string station_server = "Provider=SQLite;Data Source=" + station_dir_.path();
    centre_server_ = "Provider=SQLite;Data Source=" + centre_dir_.path();
    // The station database DEZ_AD lives in its own folder. The central database and the
    // after-sales DEZ_SH share the centre folder.
    db::reference::CreateReferenceDatabase(station_server, "DEZ_AD", DatabaseKind::kStation);
    centre_db_ = std::make_unique<uploader::testing::CentralDatabase>(
        uploader::testing::CentralBackend::kEmbedded, centre_dir_.path(), nullptr);
    db::reference::CreateReferenceDatabase(centre_server_, "DEZ_SH", DatabaseKind::kAfterSales);
    // Two stations, each with branch 01 and six work orders of two lines per branch.
    db::reference::SeedOptions seed;
    seed.stations = 2;
    seed.branches_per_station = 1;
    seed.work_orders_per_branch = 6;
    seed.lines_per_work_order = 2;
    auto station = db::Connection::Open(station_server + ";Initial Catalog=DEZ_AD");
    db::reference::SeedDemoData(*station, seed);
    after_sales_ = db::Connection::Open(centre_server_ + ";Initial Catalog=DEZ_SH");
    db::reference::SeedAfterSalesData(*after_sales_, seed);
    central_ = centre_db_->Open();
    // The after-sales server reads the stations' intervals from its sibling DEZ_AD.
    central_->Execute(
        "insert into t_fwzxx(fwzh,fc,sjsjjg) values('370102','',30),('370101','',30)");
    // CRLF-separated INI text for the upload program's station database. UploadOnce appends the
    // upload section to it.
    station_ini_ = "[DATABASE]\r\ndriver=SQLite\r\nserver=" + station_dir_.path() +
                   "\r\ndatabase=DEZ_AD\r\nusername=\r\npassword=\r\npsi=\r\n";
  }

  // One real upload run of every station and branch.
  void UploadOnce() {
    // Starts the central server and the dataserver, the latter on port 0 with its class bound to
    // the after-sales database. The output is then awaited so the chosen port can be parsed.
    appserver::testing::LedgerwellProcess ledgerwell(Programs().ledgerwell,
                                                     centre_db_->ConfigureIni());
    ChildProcess dataserver(
        Programs().dataserver,
        {"--port", "0", "--registry", program_dir_.file("as-classes.ini"), "--class",
         "Harrowgate.HarrowgateRemote={1224D098-96D8-45AB-9A89-C05676DACECD}=" + centre_server_ +
             ";Initial Catalog=DEZ_SH"});
    ASSERT_TRUE(dataserver.WaitForOutput("listening on 127.0.0.1:", 30000)) << dataserver.Output();
    const std::string& out = dataserver.Output();
    const int as_port = std::stoi(out.substr(out.find("127.0.0.1:") + 10));
    const std::string program = program_dir_.file("Ferrysend");
    // The upload program is copied into program_dir_, and configure.ini is written beside it with
    // the ports just learned.
    std::filesystem::copy_file(Programs().ferrysend, program);
    common::testing::WriteFile(program_dir_.file("configure.ini"),
                               station_ini_ +
                                   "[upLoadSet]\r\nCentralAddressList=127.0.0.1/\r\nRepairPort=" +
                                   std::to_string(ledgerwell.port()) +
                                   "\r\nAfterSalesPort=" + std::to_string(as_port) + "\r\n");
    // A single upload pass must exit with 0 within 300000 ms.
    ChildProcess ferrysend(program, {"--once"});
    ASSERT_EQ(ferrysend.Wait(300000), 0) << ferrysend.Output();
  }

  common::testing::TempDir station_dir_, centre_dir_, program_dir_;
  std::string centre_server_, station_ini_;
  std::unique_ptr<uploader::testing::CentralDatabase> centre_db_;
  std::unique_ptr<db::Connection> after_sales_, central_;
};

TEST_F(UploadViewBrowser, ListAndStationPageAfterARealUpload) {
  ASSERT_NO_FATAL_FAILURE(UploadOnce());
  // Two stations times two sites gives 4 completed uploads.
  ASSERT_EQ(CountOf(*after_sales_, "select count(*) from t_drjl where drbz='1'"), 4);

  // 370101 made late on purpose: its last uploads three hours ago, no run since yesterday.
  const common::LocalTime now = Ago(std::chrono::minutes(0));
  const common::LocalTime yesterday = Ago(std::chrono::minutes(24 * 60));
  // 370101's uploads are moved to three hours ago, and only yesterday's run record is left, which
  // makes both of its sites late.
  after_sales_->Execute("update t_drjl set scsj=:t where fwzh='370101'",
                        {{"t", Ago(std::chrono::minutes(180))}});
  after_sales_->Execute("delete from wxyyfwqrz where fwzh='370101'");
  testing::SetRun(*after_sales_, "370101", common::FormatDate8(yesterday),
                  common::FormatStamp14(yesterday), common::FormatStamp14(yesterday));
  // 370102 failed: it completed an hour ago, a run started now did not complete.
  after_sales_->Execute("update t_drjl set scsj=:t where fwzh='370102'",
                        {{"t", Ago(std::chrono::minutes(60))}});
  // 370102's uploads are moved to an hour ago, and a run record starting and ending now makes both
  // of its sites failed.
  testing::SetRun(*after_sales_, "370102", common::FormatDate8(now), common::FormatStamp14(now),
                  common::FormatStamp14(now));

  // Both ports are chosen free in advance and passed explicitly, because the program's own output
  // is not parsed for them.
  const int port = db::testing::PostgresCluster::FreePort();
  const int metrics_port = db::testing::PostgresCluster::FreePort();
  ChildProcess view(
      Programs().uploadview,
      {"--config", program_dir_.file("none.ini"), "--aftersales",
       centre_server_ + ";Initial Catalog=DEZ_SH", "--central", centre_db_->ConnectionString(),
       "--port", std::to_string(port), "--metrics-port", std::to_string(metrics_port)});
  httplib::Client probe("127.0.0.1", port);
  bool up = false;
  // Polls up to 300 × 100 ms, about 30 seconds, until the list API answers 200.
  for (int i = 0; i < 300 && !up; ++i) {
    auto r = probe.Get("/api/stations");
    up = r && r->status == 200;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(up) << "uploadview did not answer on port " << port;
  // Health and metrics on their own port: ready, the stations read, the answer counted.
  EXPECT_EQ(metrics::HttpGet(metrics_port, "/healthz").body, "ok\n");
  const std::string exposition = metrics::HttpGet(metrics_port, "/metrics").body;
  // Expects 4, one for each station-and-branch row in the list.
  EXPECT_EQ(metrics::SampleValue(exposition, "uploadview_stations"), 4) << exposition;
  EXPECT_GE(metrics::SampleValue(exposition, "uploadview_requests_total{code=\"200\"}").value_or(0),
            1)
      << exposition;
  EXPECT_GE(metrics::SampleValue(exposition, "uploadview_reads_total{result=\"ok\"}").value_or(0),
            1)
      << exposition;

  // The session is declared after the driver, so it is destroyed first and its DELETE still
  // reaches a running chromedriver.
  testing::ChromeDriver driver(Programs().chromedriver, Programs().chromium);
  testing::WebSession browser(driver);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  browser.Navigate(base + "/");
  EXPECT_EQ(browser.Title(), "服务站上传状态");
  const auto rows = browser.FindAll("table#stations tbody tr");
  EXPECT_EQ(rows.size(), 4u);
  // Finds the state cell through the row's data attributes, the same ones the server test checks
  // in the HTML.
  auto state_of = [&](const std::string& fwzh, const std::string& fc) {
    return browser.TextOf("tr[data-fwzh='" + fwzh + "'][data-fc='" + fc + "'] td.state");
  };
  EXPECT_EQ(state_of("370101", ""), "滞后");
  EXPECT_EQ(state_of("370101", "01"), "滞后");
  EXPECT_EQ(state_of("370102", ""), "未完成");
  EXPECT_EQ(state_of("370102", "01"), "未完成");
  const std::string header = browser.TextOf("table#stations thead");
  for (const char* column : {"服务站号", "最后完成上传", "滞后", "今日最近运行", "上传程序版本"}) {
    EXPECT_NE(header.find(column), std::string::npos) << column;
  }
  // The upload version the run recorded, in the row as the browser shows it.
  EXPECT_NE(browser.TextOf("tr[data-fwzh='370102'][data-fc='']").find("1.11.0418.1"),
            std::string::npos);
  browser.Screenshot(Programs().artifacts + "/uploadview-list.png");

  // The filter link keeps only the failed station's rows; sorting by state keeps them first.
  browser.Click(browser.Find("a#filter-failed"));
  EXPECT_NE(browser.Url().find("state=failed"), std::string::npos) << browser.Url();
  EXPECT_EQ(browser.FindAll("table#stations tbody tr.failed").size(), 2u);
  EXPECT_EQ(browser.FindAll("table#stations tbody tr").size(), 2u);

  // Follow the station link to its page: branches, uploads and the central row counts.
  browser.Click(browser.Find("a[href='/stations/370102']"));
  EXPECT_EQ(browser.Url(), base + "/stations/370102");
  EXPECT_NE(browser.TextOf("h1").find("370102"), std::string::npos);
  EXPECT_EQ(browser.FindAll("table#branches tbody tr.failed").size(), 2u);
  EXPECT_EQ(browser.FindAll("table#uploads tbody tr").size(), 2u);
  EXPECT_EQ(browser.TextOf("table#central thead"), "表 名称 本部 分厂 01");
  const auto central_rows = browser.FindAll("table#central tbody tr");
  EXPECT_EQ(central_rows.size(), 26u);
  // Row index 3 is expected to be T_WTS. rfind(prefix, 0) == 0 checks that the row text starts
  // with the name, its caption and the main-site count taken from the database.
  const std::string wts = browser.Text(central_rows.at(3));
  const int64_t wts_main =
      CountOf(*central_, "select count(*) from T_WTS where fwzh='370102' and fc=''");
  EXPECT_GT(wts_main, 0);
  EXPECT_EQ(wts.rfind("T_WTS 委托书 " + std::to_string(wts_main), 0), 0u) << wts;
  browser.Screenshot(Programs().artifacts + "/uploadview-station.png");
}

}  // namespace
}  // namespace uploadview

// InitGoogleTest runs first and strips gtest's own flags. The loop then pairs each known option
// with the next argument, and i + 1 < argc guarantees that the value exists.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto& p = uploadview::Programs();
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    std::string* target = a == "--ferrysend"    ? &p.ferrysend
                          : a == "--ledgerwell" ? &p.ledgerwell
                          : a == "--dataserver" ? &p.dataserver
                          : a == "--uploadview" ? &p.uploadview
                          : a == "--artifacts"  ? &p.artifacts
                                                : nullptr;
    if (target) *target = argv[++i];
  }
  return RUN_ALL_TESTS();
}
