// Ferrysend end to end: the real program, one run at a time (--once), against a central
// Ledgerwell serving a central reference database (embedded, then on a throw-away PostgreSQL
// server) and dataserver publishing the after-sales server over the after-sales reference
// database, all on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <thread>

#include "appserver/testing/ledgerwell_process.h"
#include "common/clock.h"
#include "common/ini_file.h"
#include "common/metrics/scrape.h"
#include "common/test_support.h"
#include "common/text_util.h"
#include "database/embedded/embedded_connection.h"
#include "database/reference/reference.h"
#include "database/testing/postgres_cluster.h"
#include "uploader/tests/after_sales_server.h"
#include "uploader/tests/central_database.h"
#include "uploader/tests/centre_compare.h"
#include "uploader/tests/child_process.h"
#include "uploader/tests/program_paths.h"
#include "uploader/time_text.h"

#include <nlohmann/json.hpp>

namespace uploader {
namespace {

using db::reference::DatabaseKind;
using testing::CentralBackend;
using testing::Count;
using testing::Texts;

std::string Ini(const std::string& folder, const std::string& database) {
  return "[DATABASE]\r\ndriver=SQLite\r\nserver=" + folder + "\r\ndatabase=" + database +
         "\r\nusername=\r\npassword=\r\npsi=\r\n";
}

// The central repair database runs on each backend in turn; the station and the after-sales
// database stay embedded. On PostgreSQL the after-sales database, which reads the stations'
// upload intervals from its sibling dez_ad.dbo.t_fwzxx, keeps an embedded DEZ_AD of its own
// for them: a PostgreSQL database cannot reach another database by a three-part name.
class UploadEndToEnd : public ::testing::TestWithParam<CentralBackend> {
 protected:
  static void TearDownTestSuite() { cluster_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(testing::Programs().complete())
        << "run with --ferrysend, --ledgerwell and --dataserver";
    db::testing::PostgresCluster* pg = nullptr;
    if (GetParam() == CentralBackend::kPostgres) {
      if (!cluster_) {
        auto cluster = std::make_unique<db::testing::PostgresCluster>();
        if (!cluster->Available()) GTEST_SKIP() << cluster->Unavailable();
        cluster->Start();
        cluster_ = std::move(cluster);
      }
      pg = cluster_.get();
    }
    db::reference::RegisterRepairProcedures();
    const std::string station_server = "Provider=SQLite;Data Source=" + station_dir_.path();
    const std::string centre_server = "Provider=SQLite;Data Source=" + centre_dir_.path();
    db::reference::CreateReferenceDatabase(station_server, "DEZ_AD", DatabaseKind::kStation);
    centre_db_ = std::make_unique<testing::CentralDatabase>(GetParam(), centre_dir_.path(), pg);
    db::reference::CreateReferenceDatabase(centre_server, "DEZ_SH", DatabaseKind::kAfterSales);
    seed_.stations = 2;
    seed_.branches_per_station = 1;
    seed_.work_orders_per_branch = 8;
    seed_.lines_per_work_order = 2;
    station_ = db::Connection::Open(station_server + ";Initial Catalog=DEZ_AD");
    central_ = centre_db_->Open();
    ASSERT_EQ(central_->BackendName(),
              GetParam() == CentralBackend::kPostgres ? "postgresql" : "embedded");
    after_sales_ = db::Connection::Open(centre_server + ";Initial Catalog=DEZ_SH");
    db::reference::SeedDemoData(*station_, seed_);
    db::reference::SeedAfterSalesData(*after_sales_, seed_);
    // The after-sales server reads the interval from the t_fwzxx of its sibling DEZ_AD.
    if (GetParam() == CentralBackend::kPostgres) {
      db::reference::CreateReferenceDatabase(centre_server, "DEZ_AD", DatabaseKind::kCentral);
      intervals_ = db::Connection::Open(centre_server + ";Initial Catalog=DEZ_AD");
    }
    Intervals().Execute(
        "insert into t_fwzxx(fwzh,fc,sjsjjg) values('370102','',0),('370101','',5)");
    StartLedgerwell();
    dataserver_ = std::make_unique<testing::AfterSalesServer>(
        testing::Programs().dataserver, centre_server + ";Initial Catalog=DEZ_SH",
        program_dir_.file("as-classes.ini"));
    after_sales_port_ = static_cast<uint16_t>(dataserver_->port());
    program_ = program_dir_.file("Ferrysend");
    std::error_code ec;
    std::filesystem::create_hard_link(testing::Programs().ferrysend, program_, ec);
    if (ec) std::filesystem::copy_file(testing::Programs().ferrysend, program_);
    address_list_ = "127.0.0.1/";
  }

  void TearDown() override {
    // Everything on the central database closes before it is dropped.
    intervals_.reset();
    ledgerwell_.reset();
    central_.reset();
    centre_db_.reset();
  }

  // The t_fwzxx whose sjsjjg the after-sales server reads.
  db::Connection& Intervals() { return intervals_ ? *intervals_ : *central_; }

  void StartLedgerwell() {
    ledgerwell_.reset();
    ledgerwell_ = std::make_unique<appserver::testing::LedgerwellProcess>(
        testing::Programs().ledgerwell, centre_db_->ConfigureIni());
  }

  void WriteConfigure() {
    common::testing::WriteFile(
        program_dir_.file("configure.ini"),
        Ini(station_dir_.path(), "DEZ_AD") + "[upLoadSet]\r\nCentralAddressList=" + address_list_ +
            "\r\nRepairPort=" + std::to_string(ledgerwell_->port()) +
            "\r\nAfterSalesPort=" + std::to_string(after_sales_port_) + "\r\n");
  }

  struct Result {
    int status = -1;
    std::string output;
  };

  // One Ferrysend --once; rows changed in the last second are left to settle first, as the
  // window's end is taken to the second.
  Result RunOnce() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    WriteConfigure();
    testing::ChildProcess p(program_, {"--once"});
    Result r;
    r.status = p.Wait(300000);
    r.output = p.Output();
    return r;
  }

  std::string Log() {
    std::string all;
    const std::string dir = program_dir_.file("log");
    if (!std::filesystem::exists(dir)) return all;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      all += common::testing::ReadFile(e.path().string());
    }
    return all;
  }

  // Every catalogue table of the uploaded stations equals its central copy. `numbers` maps
  // each compared station to its upload number (all demo stations under their own number
  // when empty).
  void ExpectCentreEqualsStation(std::map<std::string, std::string> numbers = {}) {
    if (numbers.empty()) {
      for (const std::string& fwzh : db::reference::DemoStations(seed_)) numbers[fwzh] = fwzh;
    }
    const auto problems = testing::CompareCentreWithStation(*station_, *central_, numbers);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  }

  static inline std::unique_ptr<db::testing::PostgresCluster> cluster_;
  common::testing::TempDir station_dir_, centre_dir_, program_dir_;
  db::reference::SeedOptions seed_;
  std::unique_ptr<testing::CentralDatabase> centre_db_;
  std::unique_ptr<db::Connection> station_, central_, after_sales_, intervals_;
  std::unique_ptr<appserver::testing::LedgerwellProcess> ledgerwell_;
  std::unique_ptr<testing::AfterSalesServer> dataserver_;
  uint16_t after_sales_port_ = 0;
  std::string program_;
  std::string address_list_;
};

TEST_P(UploadEndToEnd, FirstRunCopiesEveryCatalogueTable) {
  Result r = RunOnce();
  ASSERT_EQ(r.status, 0) << r.output << Log();
  ExpectCentreEqualsStation();
  // Stations from the highest number down, branches ascending, never 000000 or 999999.
  const std::string log = Log();
  std::vector<size_t> at;
  for (const char* line : {"正在上传服务站号370102", "正在上传分厂01", "正在上传服务站号370101"}) {
    at.push_back(log.find(line));
    EXPECT_NE(at.back(), std::string::npos) << line;
  }
  EXPECT_LT(at[0], at[1]);
  EXPECT_LT(at[1], at[2]);
  EXPECT_EQ(log.find("正在上传服务站号000000"), std::string::npos);
  EXPECT_EQ(log.find("正在上传服务站号999999"), std::string::npos);
  EXPECT_EQ(Count(*central_, "select count(*) from T_WTS where fwzh in ('000000','999999')"), 0);
  // History: one row per station and branch; the day's row per station.
  EXPECT_EQ(Texts(*after_sales_, "select fwzh,fc,drbz,wjdx,bbh from t_drjl order by fwzh,fc"),
            (std::vector<std::string>{"370101||1|0|1.11.0418.1", "370101|01|1|0|1.11.0418.1",
                                      "370102||1|0|1.11.0418.1", "370102|01|1|0|1.11.0418.1"}));
  const std::string today = common::FormatDate8(common::CurrentClock().Now());
  EXPECT_EQ(Count(*after_sales_, "select count(*) from wxyyfwqrz where rq='" + today +
                                     "' and kqsj<=zjgxsj and kqsj like '" + today +
                                     "%' and bbh='1.11.0418.1'"),
            2);
  EXPECT_EQ(Count(*after_sales_, "select count(*) from fwzk where wxdascbz<>0"), 0);
  // The last station's interval (5) went to configure.ini; the other's 0 would have been 30.
  EXPECT_NE(common::testing::ReadFile(program_dir_.file("configure.ini")).find("sjsjjg=5"),
            std::string::npos);
  // Progress per station and table.
  EXPECT_NE(r.output.find("370102/- T_XS (销售表): "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("run: 4 of 4 stations completed"), std::string::npos) << r.output;
}

TEST_P(UploadEndToEnd, SecondRunFollowsLocalEditsInsertsAndDeletes) {
  ASSERT_EQ(RunOnce().status, 0);
  // A work order edited and a new one; an open visit removed; an order deleted; a part
  // whose quantity fell to 0; a new opinion.
  const std::string wtsh =
      Texts(*station_, "select max(wtsh) from T_WTS where fwzh='370101' and fc=''").at(0);
  station_->Execute(
      "update T_WTS set bz='客户要求加急 O''Neil' where fwzh='370101' and fc='' and wtsh='" + wtsh +
      "'");
  station_->Execute("update T_WTS_WXXM set xmmc='更换' where fwzh='370101' and fc='' and wtsh='" +
                    wtsh + "'");
  const std::string hfdh =
      Texts(*station_, "select min(hfdh) from T_HF where fwzh='370102' and fc='' and hfzt='0'")
          .at(0);
  ASSERT_FALSE(hfdh.empty());
  station_->Execute("delete from T_HF where fwzh='370102' and fc='' and hfdh='" + hfdh + "'");
  station_->Execute("delete from T_WTS_HF where fwzh='370102' and fc='' and wtsh='" + hfdh + "'");
  const std::string ddh =
      Texts(*station_, "select min(ddh) from T_DD where fwzh='370101' and fc='01' and zt<>'6'")
          .at(0);
  ASSERT_FALSE(ddh.empty());
  station_->Execute("delete from T_DD where fwzh='370101' and fc='01' and ddh='" + ddh + "'");
  station_->Execute("delete from T_DD_MX where fwzh='370101' and fc='01' and ddh='" + ddh + "'");
  const std::string clh =
      Texts(*station_, "select min(clh) from T_PJ_KC where fwzh='370102' and fc='' and sl<>0")
          .at(0);
  station_->Execute("update T_PJ_KC set sl=0 where fwzh='370102' and fc='' and clh='" + clh + "'");
  station_->Execute(
      "insert into T_KHYJ(fwzh,fc,yjdh,yjnr,zt) values('370101','','YJ000009','新意见','未处理')");

  Result r = RunOnce();
  ASSERT_EQ(r.status, 0) << r.output << Log();
  ExpectCentreEqualsStation();
  EXPECT_EQ(
      Count(*central_, "select count(*) from T_PJ_KC where fwzh='370102' and fc='' and clh='" +
                           clh + "' and sl=0"),
      1);
  EXPECT_EQ(Count(*central_, "select count(*) from T_DD_MX where ddh='" + ddh +
                                 "' and fwzh='370101' and fc='01'"),
            0);
  EXPECT_EQ(Count(*after_sales_, "select count(*) from t_drjl"), 8);
  const std::string today = common::FormatDate8(common::CurrentClock().Now());
  EXPECT_EQ(Count(*after_sales_, "select count(*) from wxyyfwqrz where rq='" + today + "'"), 2);
}

TEST_P(UploadEndToEnd, InterruptedRunWritesNoHistoryAndTheNextCompletes) {
  // Enough stock rows for many batches in the first station uploaded (370102, main site), so
  // that the central server's stop lands while batches are still to come.
  constexpr int kRows = 20000;
  station_->Begin();
  for (int i = 0; i < kRows; ++i) {
    station_->Execute(
        "insert into T_PJ_KC(fwzh,fc,cldl,clh,clmc,sl) values('370102','','大件',:c,'件',1)",
        {{"c", "BIG" + std::to_string(10000 + i)}});
  }
  station_->Commit();
  WriteConfigure();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  testing::ChildProcess run(program_, {"--once"});
  // Kill the central server once the first stock batch is committed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (Count(*central_, "select count(*) from T_PJ_KC where clh like 'BIG%'") == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << run.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ledgerwell_->Stop();
  const int status = run.Wait(240000);
  EXPECT_NE(status, 0) << run.Output();
  const long long sent = Count(*central_, "select count(*) from T_PJ_KC where clh like 'BIG%'");
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, kRows);
  EXPECT_EQ(Count(*after_sales_, "select count(*) from t_drjl where fwzh='370102' and fc=''"), 0);
  EXPECT_NE(Log().find("远程维修服务器连接不上！！停止上传"), std::string::npos);

  StartLedgerwell();
  Result r = RunOnce();
  ASSERT_EQ(r.status, 0) << r.output << Log();
  ExpectCentreEqualsStation();
  EXPECT_EQ(Count(*central_, "select count(*) from T_PJ_KC where clh like 'BIG%'"), kRows);
}

TEST_P(UploadEndToEnd, HeadlessStopsAfterTheBatchInFlightAndLosesNothing) {
  station_->Begin();
  for (int i = 0; i < 4500; ++i) {
    station_->Execute(
        "insert into T_PJ_KC(fwzh,fc,cldl,clh,clmc,sl) values('370102','','大件',:c,'件',1)",
        {{"c", "BIG" + std::to_string(10000 + i)}});
  }
  station_->Commit();
  WriteConfigure();
  common::WriteIniString(program_dir_.file("configure.ini"), "upLoadSet", "sjsjjg", "1");
  testing::ChildProcess service(program_, {"--headless"});
  // The first run starts one interval (a minute) after start-up.
  ASSERT_TRUE(service.WaitForOutput("启动线程！！！！！", 90000)) << service.Output();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (Count(*central_, "select count(*) from T_PJ_KC where clh like 'BIG%'") == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << service.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(60000), 0) << service.Output();
  EXPECT_NE(service.Output().find("服务停止，上传在本批语句之后中止"), std::string::npos)
      << service.Output();
  EXPECT_LT(Count(*central_, "select count(*) from T_PJ_KC where clh like 'BIG%'"), 4500);
  EXPECT_EQ(Count(*after_sales_, "select count(*) from t_drjl where fwzh='370102' and fc=''"), 0);
  // The next run sends everything.
  Result r = RunOnce();
  ASSERT_EQ(r.status, 0) << r.output << Log();
  ExpectCentreEqualsStation();
}

// Sets or clears the file's immutable attribute (nobody, root included, may replace it);
// false when the file system or the account does not allow it.
bool SetImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// The run stores the station's interval in configure.ini; when that file cannot be replaced
// the reason is logged and the upload goes on.
TEST_P(UploadEndToEnd, UnwritableSettingsAreLoggedAndTheRunGoesOn) {
  WriteConfigure();
  const std::string ini = program_dir_.file("configure.ini");
  if (!SetImmutable(ini, true)) GTEST_SKIP() << "cannot make " << ini << " immutable here";
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Result r;
  {
    testing::ChildProcess p(program_, {"--once"});
    r.status = p.Wait(300000);
    r.output = p.Output();
  }
  SetImmutable(ini, false);
  EXPECT_EQ(r.status, 0) << r.output << Log();
  EXPECT_NE(Log().find("cannot write " + ini + ": "), std::string::npos) << Log();
  ExpectCentreEqualsStation();
}

TEST_P(UploadEndToEnd, HostsFirstDownSecondUpThenAllDown) {
  // 127.0.0.2 is loopback too, but nothing listens there.
  address_list_ = "127.0.0.2/127.0.0.1/";
  Result r = RunOnce();
  ASSERT_EQ(r.status, 0) << r.output << Log();
  EXPECT_EQ(Count(*after_sales_, "select count(*) from t_drjl"), 4);

  address_list_ = "127.0.0.2/";
  r = RunOnce();
  EXPECT_NE(r.status, 0);
  EXPECT_NE(Log().find("厂牌售后连接出错！！    "), std::string::npos);
  // Without the final "/" the second host is never tried.
  address_list_ = "127.0.0.2/127.0.0.1";
  r = RunOnce();
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(Count(*after_sales_, "select count(*) from t_drjl"), 4);
}

TEST_P(UploadEndToEnd, RenumberedStationsUploadUnderTheNumberOfTheDay) {
  const std::string today = common::FormatDate8(common::CurrentClock().Now());
  // From today on the new number; before the adjustment date the old one.
  station_->Execute("update t_fwzxx set newfwzh='470101', oldfwzh='270101', fwzhtzrq='" + today +
                    "' where fwzh='370101'");
  station_->Execute(
      "update t_fwzxx set newfwzh='470102', oldfwzh='270102', fwzhtzrq='29991231' where "
      "fwzh='370102'");
  Result r = RunOnce();
  ASSERT_EQ(r.status, 0) << r.output << Log();
  ExpectCentreEqualsStation({{"370101", "470101"}});
  EXPECT_NE(r.output.find("station 370102/- as 270102: completed"), std::string::npos) << r.output;
  EXPECT_EQ(Count(*central_, "select count(*) from T_KHYJ where fwzh='270102'"), 4);
  EXPECT_EQ(Count(*central_, "select count(*) from T_WTS where fwzh in ('370101','370102')"), 0);
  EXPECT_EQ(Texts(*after_sales_, "select distinct fwzh from t_drjl order by fwzh"),
            (std::vector<std::string>{"270102", "470101"}));
}

// Under a service manager a restart request ends the program with status 75 for the manager
// to start it again; the restarter is not started (it would end the unit's main process and
// start a copy inside the unit).
TEST_P(UploadEndToEnd, HeadlessUnderAServiceManagerEndsWith75ForARestart) {
  WriteConfigure();
  const std::string ini = program_dir_.file("configure.ini");
  common::WriteIniString(ini, "upLoadSet", "sjsjjg", "1");
  // Nothing listens there: the run cannot reach the after-sales server and asks for a restart.
  common::WriteIniString(ini, "upLoadSet", "AfterSalesPort", "1");
  const std::string marker = program_dir_.file("rekindler.ran");
  common::testing::WriteFile(program_dir_.file("Rekindler"),
                             "#!/bin/sh\necho \"$*\" > \"" + marker + "\"\n");
  std::filesystem::permissions(program_dir_.file("Rekindler"), std::filesystem::perms::owner_all);
  testing::ChildProcess service(program_, {"--headless"}, {"INVOCATION_ID=0123456789abcdef"});
  // The first run starts one interval (a minute) after start-up.
  EXPECT_EQ(service.Wait(180000), 75) << service.Output();
  EXPECT_NE(service.Output().find("restart requested: ending with status 75"), std::string::npos)
      << service.Output();
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_P(UploadEndToEnd, FaultsOfAStationLeftAlone) {
  // The address list starts with an empty entry: it is skipped, not the end of the list.
  address_list_ = "/127.0.0.1/";
  // 370102 goes first with an interval of 7; 370101's is negative: 7 stays.
  Intervals().Execute("update t_fwzxx set sjsjjg=7 where fwzh='370102'");
  Intervals().Execute("update t_fwzxx set sjsjjg=-5 where fwzh='370101'");
  // Numbers of every other type stay NULL centrally.
  for (db::Connection* c : {station_.get(), central_.get()}) {
    c->Execute(
        "alter table T_FWC add ts smallint, xs tinyint, zs bigint, jl float, bl real, "
        "je money, xe smallmoney");
  }
  station_->Execute("insert into T_FWC(fwzh,fc,cphm,lc) values('370101','','CAR1',null)");
  // A work order of this month, changed long ago: only the gap repair can send it again.
  const std::string month = FormatMonth6(common::CurrentClock().Now());
  const std::string w3 = month + "0900", w9 = month + "0999";
  station_->Execute("insert into T_WTS(fwzh,fc,wtsh,cp_dm) values('370101','','" + w3 +
                    "','Tarvik')");
  db::embedded::ExecuteNative(*station_, "drop trigger \"tr_T_WTS_UpdateRQ_upd\"");
  station_->Execute("update T_WTS set UpdateRQ='2020-01-01' where wtsh='" + w3 + "'");

  Result r = RunOnce();
  ASSERT_EQ(r.status, 0) << r.output << Log();
  EXPECT_EQ(Count(*after_sales_, "select count(*) from t_drjl"), 4);
  EXPECT_EQ(Count(*central_,
                  "select count(*) from T_FWC where fwzh='370101' and fc='' and cphm='CAR1' and "
                  "lc is null and ts is null and xs is null and zs is null and jl is null and bl "
                  "is null and je is null and xe is null"),
            1);
  EXPECT_NE(common::testing::ReadFile(program_dir_.file("configure.ini")).find("sjsjjg=7"),
            std::string::npos);
  EXPECT_NE(Log().find("sjsjjg of station 370101 is not a whole number of minutes (\"-5\"); the "
                       "upload interval stays 7"),
            std::string::npos)
      << Log();

  // The centre lost W3 and holds W9 instead: as many of this month's work orders as the
  // station, but W3 is sent again all the same. The station removed all its service cars.
  central_->Execute("delete from T_WTS where fwzh='370101' and fc='' and wtsh='" + w3 + "'");
  central_->Execute("insert into T_WTS(fwzh,fc,wtsh,cp_dm) values('370101','','" + w9 +
                    "','Tarvik')");
  station_->Execute("delete from T_FWC where fwzh='370101' and fc=''");
  r = RunOnce();
  ASSERT_EQ(r.status, 0) << r.output << Log();
  EXPECT_EQ(Count(*central_,
                  "select count(*) from T_WTS where fwzh='370101' and fc='' and wtsh='" + w3 + "'"),
            1);
  EXPECT_EQ(Count(*central_, "select count(*) from T_FWC where fwzh='370101' and fc=''"), 0);
}

// The central database refuses the sales of one station (embedded central only: the trigger is
// SQLite's), so its stations fail at their first table while the other's complete.
void RefuseSalesOf(const std::string& centre_folder, const std::string& fwzh) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((centre_folder + "/DEZ_AD.db").c_str(), &db), SQLITE_OK);
  const std::string sql = "create trigger refuse_sales before insert on T_XS when new.fwzh='" +
                          fwzh + "' begin select raise(abort, 'sales refused'); end";
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST_P(UploadEndToEnd, ReportOfARunWithAFailingStation) {
  if (GetParam() != CentralBackend::kEmbedded) GTEST_SKIP() << "the refusal is a SQLite trigger";
  RefuseSalesOf(centre_dir_.path(), "370101");
  // An old report goes; other files of the folder stay.
  const std::string reports = program_dir_.file("reports");
  std::filesystem::create_directories(reports);
  common::testing::WriteFile(reports + "/run-20000101-000000.json", "{}");
  common::testing::WriteFile(reports + "/notes.txt", "kept");

  Result r = RunOnce();
  EXPECT_EQ(r.status, 1) << r.output << Log();
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(reports))
    files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
  EXPECT_EQ(files[0], "notes.txt");
  ASSERT_TRUE(files[1].starts_with("run-")) << files[1];
  EXPECT_NE(r.output.find("report: " + reports + "/" + files[1]), std::string::npos) << r.output;

  const nlohmann::json report =
      nlohmann::json::parse(common::testing::ReadFile(reports + "/" + files[1]));
  EXPECT_EQ(report["result"], "incomplete");
  EXPECT_EQ(report["station_count"], 4);
  EXPECT_LE(report["start"].get<std::string>(), report["end"].get<std::string>());
  const auto& stations = report["stations"];
  ASSERT_EQ(stations.size(), 4u) << report.dump(2);
  std::map<std::string, nlohmann::json> by_name;
  for (const auto& s : stations)
    by_name[s["fwzh"].get<std::string>() + "/" + s["fc"].get<std::string>()] = s;

  // The station that completed: every catalogue table, the rows and statements it sent, the
  // counts the gap repair compared.
  const nlohmann::json& ok = by_name["370102/"];
  EXPECT_EQ(ok["result"], "completed");
  EXPECT_EQ(ok["failure"], "");
  EXPECT_EQ(ok["upload_number"], "370102");
  EXPECT_EQ(ok["window_start"], "2011-01-01 00:00:00");  // no import history yet
  EXPECT_TRUE(ok["history_written"].get<bool>());
  ASSERT_FALSE(ok["tables"].empty());
  EXPECT_EQ(ok["tables"][0]["table"], "T_XS");
  long long rows = 0, statements = 0;
  for (const auto& t : ok["tables"]) {
    EXPECT_TRUE(t["ok"].get<bool>()) << t.dump();
    rows += t["rows"].get<long long>();
    statements += t["statements"].get<long long>();
  }
  EXPECT_GT(rows, 0);
  EXPECT_GE(statements, rows);
  bool compared_work_orders = false;
  for (const auto& c : ok["compared"]) {
    if (c["table"] != "T_WTS") continue;
    compared_work_orders = true;
    // After the work orders were sent the centre holds this month's as the station does.
    EXPECT_EQ(c["local"], c["central"]) << c.dump();
  }
  EXPECT_TRUE(compared_work_orders) << ok["compared"].dump();

  // The failing station: its first table, refused by the centre, with the reason logged.
  for (const char* name : {"370101/", "370101/01"}) {
    const nlohmann::json& failed = by_name[name];
    EXPECT_EQ(failed["result"], "failed") << name;
    EXPECT_EQ(failed["failure"], "a table failed") << name;
    EXPECT_FALSE(failed["history_written"].get<bool>()) << name;
    ASSERT_EQ(failed["tables"].size(), 1u) << failed.dump(2);
    EXPECT_EQ(failed["tables"][0]["table"], "T_XS");
    EXPECT_FALSE(failed["tables"][0]["ok"].get<bool>());
    EXPECT_EQ(failed["tables"][0]["failure"], "远程执行出错！！！！    ");
    EXPECT_EQ(failed["tables"][0]["batches"], 1);
  }
  // The short table on standard output.
  for (const char* line : {"station/branch", "370102/-", "370101/01", "run incomplete"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

TEST_P(UploadEndToEnd, MetricsOfHeadlessRuns) {
  if (GetParam() != CentralBackend::kEmbedded) GTEST_SKIP() << "the same on every backend";
  WriteConfigure();
  common::WriteIniString(program_dir_.file("configure.ini"), "upLoadSet", "sjsjjg", "1");
  testing::ChildProcess service(program_, {"--headless", "--metrics-port", "0"});
  const std::string marker = "Ferrysend: metrics on 127.0.0.1:";
  ASSERT_TRUE(service.WaitForOutput(marker, 30000)) << service.Output();
  const std::string out = service.Output();
  const int port = std::stoi(out.substr(out.find(marker) + marker.size()));
  // Ready once the timers run, before the first run.
  std::string text;
  for (int i = 0; i < 100 && metrics::HttpGet(port, "/healthz").status != 200; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(metrics::HttpGet(port, "/healthz").body, "ok\n");
  EXPECT_EQ(metrics::SampleValue(metrics::HttpGet(port, "/metrics").body,
                                 "ferrysend_last_completed_run_timestamp_seconds"),
            0);
  // The first run starts a minute after the start and ends with every station completed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (!metrics::SampleValue(text, "ferrysend_runs_total{result=\"completed\"}")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << service.Output() << text;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    text = metrics::HttpGet(port, "/metrics").body;
  }
  auto sample = [&](const char* series) { return metrics::SampleValue(text, series).value_or(-1); };
  EXPECT_EQ(sample("ferrysend_runs_total{result=\"completed\"}"), 1) << text;
  EXPECT_EQ(sample("ferrysend_stations_total{result=\"completed\"}"), 4);
  EXPECT_GT(sample("ferrysend_statements_total"), 100);
  EXPECT_EQ(sample("ferrysend_run_seconds_count"), 1);
  EXPECT_GT(sample("ferrysend_last_run_seconds"), 0);
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(sample("ferrysend_last_completed_run_timestamp_seconds"), now, 300);
  EXPECT_EQ(sample("ferrysend_run_in_progress"), 0);
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(60000), 0) << service.Output();
}

INSTANTIATE_TEST_SUITE_P(Central, UploadEndToEnd,
                         ::testing::Values(CentralBackend::kEmbedded, CentralBackend::kPostgres),
                         [](const auto& test) { return testing::BackendLabel(test.param); });

// The window without a display: one line that says what to do, exit status 2, before the
// window toolkit could abort.
TEST(FerrysendProgram, WindowWithoutDisplaySaysToStartItHeadless) {
  ASSERT_FALSE(testing::Programs().ferrysend.empty()) << "run with --ferrysend";
  common::testing::TempDir folder;
  const std::string program = folder.file("Ferrysend");
  std::error_code ec;
  std::filesystem::create_hard_link(testing::Programs().ferrysend, program, ec);
  if (ec) std::filesystem::copy_file(testing::Programs().ferrysend, program);
  const common::testing::Finished f =
      common::testing::RunWithoutDisplay(program, {}, folder.path());
  EXPECT_EQ(f.status, 2) << f.err;
  EXPECT_EQ(f.err, "no display; start it with --headless\n");
}

}  // namespace
}  // namespace uploader

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--ferrysend")
      uploader::testing::Programs().ferrysend = argv[++i];
    else if (a == "--ledgerwell")
      uploader::testing::Programs().ledgerwell = argv[++i];
    else if (a == "--dataserver")
      uploader::testing::Programs().dataserver = argv[++i];
  }
  return RUN_ALL_TESTS();
}
