// The shell's core: version comparison, the watch timer's decisions, the upload timer's
// refusal to start a second run, and the settings it reads.
#include "uploader/upload_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/test_support.h"
#include "database/reference/test_database.h"

namespace uploader {
namespace {

// Only the sign of the result is checked. Groups compare as numbers, so "0418" equals "418" and
// "1.9" is older than "1.11" because 9 < 11. A trailing ".0" group counts the same as no group.
TEST(VersionTest, ComparesGroupsAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"1.11.0418.1", "1.11.0418.1", 0}, {"1.11.0418.2", "1.11.0418.1", 1},
      {"1.9", "1.11.0418.1", -1},        {"1.11.0418.1.0", "1.11.0418.1", 0},
      {"2", "1.11.0418.1", 1},           {" 1.11.0418.10", "1.11.0418.9", 1},
      {"1.11.418.1", "1.11.0418.1", 0},  {"1.11.0418.1", "1.11.0418.1a", -1},
  };
  for (const Case& c : cases) {
    const int r = CompareVersions(c.a, c.b);
    // Maps any result to -1, 0 or 1; for example r = 7 gives (1) - (0) = 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

// One call the fake starter recorded, in place of a real program start.
struct Started {
  std::string name;
  std::vector<std::string> args;
};

class ServiceTest : public ::testing::Test {
 protected:
  // Each call rewrites configure.ini and replaces service_, which destroys the previous service,
  // so references from earlier calls must not be used afterwards. The starter only records the
  // call and returns the fake pid 4242.
  UploadService& Make(const std::string& ini = "", bool exit_for_restart = false) {
    common::testing::WriteFile(dir_.file("configure.ini"), ini);
    ServiceConfig c;
    c.exit_for_restart = exit_for_restart;
    c.program_folder = dir_.path() + "/";
    c.program_file = "Ferrysend";
    c.log = [this](std::string_view m) {
      // Locked because a run thread logs while the test thread reads.
      std::lock_guard<std::mutex> lock(mu_);
      log_.emplace_back(m);
    };
    c.start_program = [this](const std::string& name, const std::vector<std::string>& args) {
      started_.push_back({name, args});
      return 4242;
    };
    c.connect_timeout_ms = 2000;
    service_ = std::make_unique<UploadService>(c);
    return *service_;
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
  }

  common::testing::TempDir dir_;
  std::mutex mu_;
  std::vector<std::string> log_;
  std::vector<Started> started_;
  std::unique_ptr<UploadService> service_;
};

TEST_F(ServiceTest, SettingsAndTheirDefaults) {
  UploadService& s = Make(
      "[upLoadSet]\r\nsjsjjg=5\r\nCentralAddressList=10.0.0.1/10.0.0.2/\r\nRepairPort=2110\r\n"
      "SpreadCentralHosts= 1 \r\n");
  // 5 minutes gives 5 * 60000 = 300000 ms, and the unset AfterSalesPort falls back to 211.
  EXPECT_EQ(s.UploadIntervalMs(), 300000);
  EXPECT_EQ(s.settings().central_address_list, "10.0.0.1/10.0.0.2/");
  EXPECT_EQ(s.settings().repair_port, 2110);
  EXPECT_EQ(s.settings().after_sales_port, 211);
  EXPECT_TRUE(s.settings().spread_central_hosts);
  EXPECT_TRUE(UploadSettingWarnings(dir_.file("configure.ini")).empty());
  // Anything but 1 keeps the list's order; a value other than 0 is reported.
  const struct {
    const char* value;
    bool warned;
  } off[] = {{"0", false}, {"", false}, {"2", true}, {"yes", true}};
  for (const auto& c : off) {
    UploadService& o = Make(std::string("[upLoadSet]\r\nSpreadCentralHosts=") + c.value + "\r\n");
    EXPECT_FALSE(o.settings().spread_central_hosts) << c.value;
    EXPECT_EQ(UploadSettingWarnings(dir_.file("configure.ini")).size(), c.warned ? 1u : 0u)
        << c.value;
  }
  UploadService& d = Make("");
  EXPECT_FALSE(d.settings().spread_central_hosts);
  // The default of 30 minutes gives 1800000 ms.
  EXPECT_EQ(d.UploadIntervalMs(), 1800000);
  EXPECT_EQ(d.settings().cp, "Tarvik");
  EXPECT_EQ(d.settings().upload_time, "12:00");
  EXPECT_EQ(d.settings().wllx, "1");
  EXPECT_EQ(d.shared().RestartRequest(), "0");
}

TEST_F(ServiceTest, WatchStartsTheUpdaterForANewerVersionOnly) {
  UploadService& s = Make();
  // None of these is newer than kUploaderVersion, and the restart request is still "0", so each
  // watch returns kNone and starts nothing.
  for (const char* same_or_older : {"", "1.11.0418.1", "1.9", "1.11.0417.9"}) {
    s.shared().SetPublishedVersion(same_or_older);
    EXPECT_EQ(s.Watch(), WatchAction::kNone) << same_or_older;
  }
  s.shared().SetPublishedVersion("1.11.0418.2");
  s.shared().SetAfterSalesAddress("10.1.2.3");
  // A restart request is set as well, to show that the updater takes precedence over it.
  s.shared().SetRestartRequest("1");
  EXPECT_EQ(s.Watch(), WatchAction::kUpdater);
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0].name, "download");
  EXPECT_EQ(started_[0].args,
            (std::vector<std::string>{"VelmoraDMS系统应用服务器", "Configure.ini", "VERSION",
                                      "VersionNo", "http://10.1.2.3/upgrade/FERRYSEND.rar",
                                      "Ledgerwell.rar", "1.11.0418.2", "Ferrysend.exe"}));
  // The watch timer stays stopped afterwards.
  EXPECT_EQ(s.Watch(), WatchAction::kStopped);
  EXPECT_EQ(started_.size(), 1u);
}

TEST_F(ServiceTest, WatchStartsTheRestarterOnRequestAndErrorsRestartToo) {
  UploadService& s = Make();
  s.shared().SetRestartRequest("1");
  EXPECT_EQ(s.Watch(), WatchAction::kRestarter);
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0].name, "Rekindler");
  EXPECT_EQ(started_[0].args, std::vector<std::string>{"Ferrysend"});
  // OnUnhandledError starts the restarter again even though the watch is already latched.
  s.OnUnhandledError("boom");
  EXPECT_EQ(Log().back(), "boom重启");
  EXPECT_EQ(started_.size(), 2u);
}

// Under a service manager neither a restart request nor an unhandled error starts the
// restarter: the program is asked to end with the restart status instead.
TEST_F(ServiceTest, UnderAServiceManagerARestartEndsTheProgramInstead) {
  UploadService& s = Make("", true);
  EXPECT_FALSE(s.RestartExitRequested());
  s.shared().SetRestartRequest("1");
  EXPECT_EQ(s.Watch(), WatchAction::kRestarter);
  EXPECT_TRUE(s.RestartExitRequested());
  // A second service, because s is latched and would only return kStopped; s is destroyed here and
  // is not touched again.
  UploadService& e = Make("", true);
  e.OnUnhandledError("boom");
  EXPECT_TRUE(e.RestartExitRequested());
  EXPECT_TRUE(started_.empty());
  // The log line carries the exit status, 75.
  EXPECT_NE(Log().back().find("ending with status 75"), std::string::npos) << Log().back();
}

TEST_F(ServiceTest, ATickWhileARunWorksStartsNothing) {
  db::reference::testing::TestDatabase station(db::reference::DatabaseKind::kStation);
  station.Open()->Execute("insert into t_fwzxx(fwzh,fc) values('370101','')");
  // A server that accepts and never answers holds the run in its handshake.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // With the port left at 0, bind picks a free loopback port, and getsockname then reads which one
  // it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // The after-sales port points at the silent listener, so the run stays connected and unanswered
  // there.
  UploadService& s = Make("[DATABASE]\r\ndriver=SQLite\r\nserver=" + station.folder() +
                          "\r\ndatabase=DEZ_AD\r\n[upLoadSet]\r\nCentralAddressList=127.0.0.1/\r\n"
                          "AfterSalesPort=" +
                          std::to_string(ntohs(addr.sin_port)) + "\r\n");
  ASSERT_TRUE(s.Tick());
  // accept returns only once the run has connected, so the run is known to be working when the
  // second Tick is tried.
  const int held = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(held, 0);
  EXPECT_TRUE(s.RunWorking());
  EXPECT_FALSE(s.Tick());
  EXPECT_EQ(Log().back(), "上传线程仍在运行，本次不启动新线程   ");
  ::close(held);  // the handshake fails: the run ends
  ::close(listener);
  // Closing the held socket makes the handshake fail; Join then waits for the run to end.
  s.Join();
  EXPECT_FALSE(s.RunWorking());
  const auto log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "启动线程！！！！！   "), 1);
  // The test expects a failed after-sales connection to end with this log line and to set the
  // restart request to "1".
  EXPECT_EQ(log.back(), "厂牌售后连接出错！！    ");
  EXPECT_EQ(s.shared().RestartRequest(), "1");
  // working_ was released when the run ended, so a new run starts; the Join keeps it from
  // outliving the fixture.
  EXPECT_TRUE(s.Tick());  // the next tick starts a run again
  s.Join();
}

}  // namespace
}  // namespace uploader
