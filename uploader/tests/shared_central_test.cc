// Two central Ledgerwell processes on one PostgreSQL central database, as the hosts of a
// CentralAddressList share it: each serves the upload of its own station, both at once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "appserver/testing/ledgerwell_process.h"
#include "common/clock.h"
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

constexpr int kExtraStockRows = 6000;  // a few batches more after the first tables

// The same DATABASE section layout as CentralDatabase::ConfigureIni writes for the embedded
// backend.
std::string EmbeddedIni(const std::string& folder, const std::string& database) {
  return "[DATABASE]\r\ndriver=SQLite\r\nserver=" + folder + "\r\ndatabase=" + database +
         "\r\nusername=\r\npassword=\r\npsi=\r\n";
}

// A station database of one demo station (370101), optionally uploading under another number
// from today on, with a program folder for its Ferrysend.
struct Station {
  common::testing::TempDir dir, program_dir;
  std::unique_ptr<db::Connection> con;
  std::string upload_number;

  // Local rows keep fwzh 370101 even when the station uploads under another number; the comparison
  // maps 370101 to upload_number.
  Station(unsigned seed, const std::string& number) : upload_number(number) {
    const std::string server = "Provider=SQLite;Data Source=" + dir.path();
    db::reference::CreateReferenceDatabase(server, "DEZ_AD", DatabaseKind::kStation);
    con = db::Connection::Open(server + ";Initial Catalog=DEZ_AD");
    db::reference::SeedOptions o;
    o.stations = 1;
    o.branches_per_station = 1;
    o.work_orders_per_branch = 12;
    o.seed = seed;
    db::reference::SeedDemoData(*con, o);
    if (number != "370101") {
      con->Execute("update t_fwzxx set newfwzh='" + number + "', oldfwzh='270101', fwzhtzrq='" +
                   common::FormatDate8(common::CurrentClock().Now()) + "' where fwzh='370101'");
    }
    // One transaction around the extra stock inserts, committed once.
    con->Begin();
    for (int i = 0; i < kExtraStockRows; ++i) {
      con->Execute(
          "insert into T_PJ_KC(fwzh,fc,cldl,clh,clmc,sl) values('370101','','大件',:c,'件',1)",
          {{"c", "BIG" + std::to_string(10000 + i)}});
    }
    con->Commit();
  }

  // CentralAddressList names one host, 127.0.0.1. Each station passes its own repair port, so each
  // Ferrysend reaches its own Ledgerwell, while both share the one after-sales port.
  std::string ConfigureIni(uint16_t repair_port, uint16_t after_sales_port) const {
    return EmbeddedIni(dir.path(), "DEZ_AD") +
           "[upLoadSet]\r\nCentralAddressList=127.0.0.1/\r\nRepairPort=" +
           std::to_string(repair_port) + "\r\nAfterSalesPort=" + std::to_string(after_sales_port) +
           "\r\n";
  }

  // Every file in the program folder's log directory, concatenated; empty when no log was written.
  std::string Log() const {
    std::string all;
    const std::string log_dir = program_dir.file("log");
    if (!std::filesystem::exists(log_dir)) return all;
    for (const auto& e : std::filesystem::directory_iterator(log_dir)) {
      all += common::testing::ReadFile(e.path().string());
    }
    return all;
  }
};

TEST(SharedPostgresCentral, TwoHostsServeTwoStationsUploadingAtOnce) {
  ASSERT_TRUE(testing::Programs().complete())
      << "run with --ferrysend, --ledgerwell and --dataserver";
  db::testing::PostgresCluster pg;
  if (!pg.Available()) GTEST_SKIP() << pg.Unavailable();
  pg.Start(60);
  common::testing::TempDir centre_dir;
  // Both hosts below get this same configure section, so they serve the one PostgreSQL database.
  testing::CentralDatabase central(testing::CentralBackend::kPostgres, centre_dir.path(), &pg);

  // The after-sales server, embedded, with the sibling DEZ_AD it reads upload intervals from.
  const std::string after_sales_server = "Provider=SQLite;Data Source=" + centre_dir.path();
  testing::CreateAfterSalesDatabase(after_sales_server, 1);
  testing::AfterSalesServer dataserver(testing::Programs().dataserver,
                                       after_sales_server + ";Initial Catalog=DEZ_SH",
                                       centre_dir.file("as-classes.ini"));
  const auto after_sales_port = static_cast<uint16_t>(dataserver.port());

  appserver::testing::LedgerwellProcess host_a(testing::Programs().ledgerwell,
                                               central.ConfigureIni());
  appserver::testing::LedgerwellProcess host_b(testing::Programs().ledgerwell,
                                               central.ConfigureIni());
  // Different seeds give different demo data. Station b uploads as 380101, so the two stations
  // land under distinct fwzh centrally.
  Station a(20110418, "370101"), b(20260101, "380101");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the window ends at a second

  std::vector<std::unique_ptr<testing::ChildProcess>> runs;
  // Each station runs its own copy of Ferrysend from its own program folder, next to its
  // configure.ini, and its log goes there; --once runs a single upload.
  for (auto [station, host] : {std::pair{&a, &host_a}, std::pair{&b, &host_b}}) {
    const std::string exe = station->program_dir.file("Ferrysend");
    std::filesystem::copy_file(testing::Programs().ferrysend, exe);
    common::testing::WriteFile(station->program_dir.file("configure.ini"),
                               station->ConfigureIni(host->port(), after_sales_port));
    runs.push_back(
        std::make_unique<testing::ChildProcess>(exe, std::vector<std::string>{"--once"}));
  }
  // The uploads overlap: both stations' first rows are in while both runs still work.
  auto centre = central.Open();
  bool overlapped = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  // Wait(0) returns -1 while a run is still going. The loop ends once both upload numbers appear
  // in the central T_XS, when either run exits, or after 300 s.
  while (!overlapped && runs[0]->Wait(0) == -1 && runs[1]->Wait(0) == -1 &&
         std::chrono::steady_clock::now() < deadline) {
    overlapped =
        Count(*centre, "select count(distinct fwzh) from T_XS where fwzh in ('370101','380101')") ==
        2;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Each run gets up to 300 s. On failure, its output and its Ferrysend log are printed.
  const int status_a = runs[0]->Wait(300000), status_b = runs[1]->Wait(300000);
  ASSERT_EQ(status_a, 0) << runs[0]->Output() << a.Log();
  ASSERT_EQ(status_b, 0) << runs[1]->Output() << b.Log();
  EXPECT_TRUE(overlapped) << "one upload ended before the other had sent its first batch";

  // The centre holds both stations exactly, each under its upload number, and nothing else.
  for (const Station* s : {&a, &b}) {
    const auto problems =
        testing::CompareCentreWithStation(*s->con, *centre, {{"370101", s->upload_number}});
    EXPECT_TRUE(problems.empty()) << s->upload_number << ": " << ::testing::PrintToString(problems);
    // An exact count per upload number shows that no stock batch was lost or sent twice.
    EXPECT_EQ(Count(*centre, "select count(*) from T_PJ_KC where clh like 'BIG%' and fwzh='" +
                                 s->upload_number + "'"),
              kExtraStockRows);
  }
  // Work orders under any other number, such as station b's old one, would mean a run uploaded
  // under the wrong number.
  EXPECT_EQ(Count(*centre, "select count(*) from T_WTS where fwzh not in ('370101','380101')"), 0);
  // No batch was rolled back: neither run logged a failed batch, neither host a statement.
  for (const Station* s : {&a, &b}) {
    EXPECT_EQ(s->Log().find("远程执行出错"), std::string::npos) << s->Log();
  }
  for (const auto* host : {&host_a, &host_b}) {
    EXPECT_EQ(host->Log().find("执行SQL语句出错"), std::string::npos) << host->Log();
  }
  EXPECT_NE(runs[0]->Output().find("completed"), std::string::npos) << runs[0]->Output();
  // Station b's output must name the number it uploaded as.
  EXPECT_NE(runs[1]->Output().find("as 380101: completed"), std::string::npos) << runs[1]->Output();
}

}  // namespace
}  // namespace uploader
