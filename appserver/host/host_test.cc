// The host core on a real embedded station database, with the clock and the machine
// (processes, programs, HTTP) replaced.
#include "appserver/host/host.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "appserver/host/fake_host_ui.h"
#include "appserver/testing/station_fixture.h"
#include "common/connection_settings.h"
#include "common/program_folder.h"
#include "common/test_support.h"

namespace appserver {
namespace {

namespace fs = std::filesystem;

// Each environment hook records what it is given in a vector or counter and returns a canned
// answer set by running_ or listener_fails_, so tests assert on calls instead of real processes,
// programs or HTTP, while the station database stays real.
class HostTest : public ::testing::Test {
 protected:
  HostTest()
      : clock_(std::make_shared<common::FixedClock>(common::LocalTime{2026, 3, 1, 1, 59, 55, 0})) {
    // The station's configure.ini goes into the temp folder, the file env_.configure_ini names,
    // before any test rewrites it.
    WriteConfigure(station_.ConfigureIni());
    // The program folder is where the embedded backend lets a backup be written.
    common::SetProgramFolderForTesting(folder_.path());
    env_.program_folder = folder_.path() + "/";
    env_.configure_ini = folder_.file("configure.ini");
    env_.write_install_ini = false;
    env_.machine_identifier = "m1";
    env_.clock = clock_.get();
    env_.log = [this](std::string_view line) { log_.emplace_back(line); };
    // Answers running_ for every name and records each name asked, so checked_ counts the
    // watchdog's checks.
    env_.is_process_running = [this](const std::string& name) {
      checked_.push_back(name);
      return running_;
    };
    env_.start_program = [this](const std::string& name, const std::vector<std::string>& args) {
      started_.push_back(name);
      (void)args;
      return 1;
    };
    env_.http_get = [this](const std::string& url, const std::string&) {
      urls_.push_back(url);
      return HttpResult{true, 200, ""};
    };
    // Port 212 when it opens; with listener_fails_ it throws, which Start turns into a return of 0
    // and an error box.
    env_.open_listener = [this]() -> uint16_t {
      ++listener_opens_;
      if (listener_fails_) throw std::runtime_error("Socket Error # 98");
      return 212;
    };
    env_.quit = [this] { ++quits_; };
  }

  // Clears the program folder so nothing later writes into this test's temp folder once it is
  // gone.
  ~HostTest() override { common::SetProgramFolderForTesting(""); }

  void WriteConfigure(const std::string& text) {
    common::testing::WriteFile(folder_.file("configure.ini"), text);
  }
  // Rebuilds both connection strings from the current configure.ini; these are Start's two
  // arguments.
  std::pair<std::string, std::string> Strings() {
    auto s = common::ReadConnectionSettings(env_.configure_ini);
    return {common::SqlLoginConnectionString(s), common::IntegratedConnectionString(s)};
  }
  // Moves only the time of day; the date stays the clock's start date.
  void Set(int h, int m, int s) { clock_->Set({2026, 3, 1, h, m, s, 0}); }
  bool Logged(const std::string& part) const {
    for (const auto& l : log_) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }

  testing::StationFolder station_;
  common::testing::TempDir folder_;
  std::shared_ptr<common::FixedClock> clock_;
  HostEnvironment env_;
  testing::FakeHostUi ui_;
  std::vector<std::string> log_, checked_, started_, urls_;
  bool running_ = false;
  bool listener_fails_ = false;
  int listener_opens_ = 0;
  int quits_ = 0;
};

// X1 is still open (empty tcsj) and X2 already has its tcsj, so Start must stamp only X1 with the
// start stamp and leave no empty tcsj.
TEST_F(HostTest, StartClosesTheLoginRecordsLeftOpen) {
  auto db = station_.Open();
  db->Execute(
      "insert into T_CZRZ (fwzh, fc, czy_dm, czy_mc, dlsj, tcsj, zt) values "
      "('370101', '', 'X1', 'a', '20260228100000', '', '1')");
  db->Execute(
      "insert into T_CZRZ (fwzh, fc, czy_dm, czy_mc, dlsj, tcsj, zt) values "
      "('370101', '', 'X2', 'b', '20260228110000', '20260228120000', '0')");
  Host host(ui_, env_);
  auto [sql, integrated] = Strings();
  // 212 is the listener port from the hook, which Start passes back.
  EXPECT_EQ(host.Start(sql, integrated), 212);
  EXPECT_TRUE(Logged("数据库连接成功。"));
  EXPECT_EQ(host.start_stamp(), "20260301015955");
  auto rs =
      db->Query("select czy_dm, tcsj from T_CZRZ where czy_dm in ('X1','X2') order by czy_dm");
  ASSERT_EQ(rs.rows.size(), 2u);
  EXPECT_EQ(rs.rows[0][1].ToText(), "20260301015955");
  EXPECT_EQ(rs.rows[1][1].ToText(), "20260228120000");
  EXPECT_TRUE(db->Query("select 1 from T_CZRZ where tcsj=''").rows.empty());
  EXPECT_FALSE(host.connection().connected());  // step 13: disconnected until needed
  EXPECT_EQ(ui_.settings_dialogs, 0);
  EXPECT_EQ(host.backup_time(), "123000");  // loaded at start, window or not
  // 9999 minutes times 60,000 ms is 599,940,000 ms.
  EXPECT_EQ(host.report_interval_ms(), 9999LL * 60000);
}

TEST_F(HostTest, UnreachableDatabaseOpensTheSettingsAndStartUpGoesOn) {
  // The server path names no file, so both the SQL-login and the integrated attempt fail; the
  // password is there to check that it never reaches the log.
  WriteConfigure("[DATABASE]\r\ndriver=SQLite\r\nserver=" + folder_.file("none") +
                 "\r\ndatabase=DEZ_AD\r\npassword=s3cret\r\n[DLFWQ]\r\nsjjg=abc\r\n");
  listener_fails_ = true;
  ui_.answer_at_once = false;  // nobody at the screen
  Host host(ui_, env_);
  auto [sql, integrated] = Strings();
  EXPECT_EQ(host.Start(sql, integrated), 0);
  EXPECT_EQ(ui_.settings_dialogs, 1);
  EXPECT_EQ(ui_.pending.size(), 1u);  // the dialog is still open
  int connect_errors = 0;
  for (const auto& l : log_) {
    // starts_with gives a bool that adds as 0 or 1; two errors means one per connection attempt.
    connect_errors += l.starts_with("数据库连接错误：");
    EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
  }
  EXPECT_EQ(connect_errors, 2);
  EXPECT_TRUE(Logged("Integrated Security=SSPI"));
  // The statement that stamps the open records still shows up in the log.
  EXPECT_TRUE(Logged("update T_CZRZ set tcsj='20260301015955' where tcsj='' "));
  // The listener opens without waiting for the dialog; its failure is shown and the host runs
  // on.
  EXPECT_EQ(listener_opens_, 1);
  ASSERT_FALSE(ui_.messages.empty());
  EXPECT_EQ(ui_.messages.back().icon, BoxIcon::kError);
  // With sjjg=abc the interval comes out as 600,000 ms, ten minutes.
  EXPECT_EQ(host.report_interval_ms(), 600000);
}

TEST_F(HostTest, BackupAtItsTimeThenHandOverAtTwo) {
  // The maintenance program has to exist in the program folder for the hand-over; its contents
  // don't matter.
  common::testing::WriteFile(folder_.file("Wardenctl"), "#!/bin/sh\n");
  Host host(ui_, env_);
  auto [sql, integrated] = Strings();
  host.Start(sql, integrated);
  host.set_backup_time("020000");
  // 01:59:59 is before the 02:00:00 backup time: no backup and no quit.
  Set(1, 59, 59);
  host.Tick();
  EXPECT_EQ(quits_, 0);
  EXPECT_FALSE(fs::exists(folder_.file("db_backup")));
  Set(2, 0, 1);  // the tick came late: 02:00:00 is still handled
  host.Tick();
  EXPECT_EQ(quits_, 1);
  EXPECT_TRUE(host.handed_over());
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0], env_.program_folder + "Wardenctl");
  // The backup of 02:00:00 ran first (stamped with the time it started) and is a database
  // that opens.
  const std::string bak = folder_.file("db_backup/20260301020001.bak");
  // The file name ends in the tick's time, 020001, not the configured 020000.
  ASSERT_TRUE(fs::is_regular_file(bak)) << (log_.empty() ? "" : log_.back());
  fs::copy_file(bak, folder_.file("db_backup/copy.db"));
  auto copy = db::Connection::Open("Provider=SQLite;Data Source=" + folder_.file("db_backup") +
                                   ";Initial Catalog=copy");
  // A row in t_fwzxx shows the copy holds the station's data, not just an empty file.
  EXPECT_FALSE(copy->Query("select top 1 fwzh from t_fwzxx").rows.empty());
}

// A window nobody answers: the settings dialog, the upgrade-server choice and a box stay open,
// and the core's timers run on regardless.
TEST_F(HostTest, BoxesLeftOpenHoldUpNeitherTheBackupNorTheHandOver) {
  common::testing::WriteFile(folder_.file("Wardenctl"), "#!/bin/sh\n");
  ui_.answer_at_once = false;
  Host host(ui_, env_);
  auto [sql, integrated] = Strings();
  host.Start(sql, integrated);
  // 01:59:58 is three seconds after start, so the backup falls while both dialogs are still
  // pending.
  host.set_backup_time("015958");
  host.SettingsClicked();
  host.UpgradeClicked();
  EXPECT_EQ(ui_.settings_dialogs, 1);
  EXPECT_EQ(ui_.offered.size(), 1u);
  // Two pending callbacks: the settings dialog and the upgrade-server choice.
  EXPECT_EQ(ui_.pending.size(), 2u);
  Set(1, 59, 58);
  host.Tick();
  EXPECT_TRUE(fs::is_regular_file(folder_.file("db_backup/20260301015958.bak")))
      << (log_.empty() ? "" : log_.back());
  Set(2, 0, 0);
  host.Tick();
  EXPECT_TRUE(host.handed_over());
  EXPECT_EQ(quits_, 1);
  EXPECT_EQ(started_, std::vector<std::string>{env_.program_folder + "Wardenctl"});
}

// The upgrade goes on when the settings dialog it opened is closed, later, on the core's
// thread; an error in that later step reaches the error box instead of escaping into the loop.
TEST_F(HostTest, UpgradeGoesOnWhenTheSettingsDialogClosesAndShowsItsError) {
  // No database at that path, so the start-up connect fails and the upgrade opens a settings
  // dialog of its own.
  WriteConfigure("[DATABASE]\r\ndriver=SQLite\r\nserver=" + folder_.file("none") +
                 "\r\ndatabase=DEZ_AD\r\n");
  ui_.answer_at_once = false;
  Host host(ui_, env_);
  auto [sql, integrated] = Strings();
  host.Start(sql, integrated);
  host.UpgradeClicked();
  EXPECT_EQ(ui_.settings_dialogs, 2);  // the start-up's and the upgrade's
  EXPECT_TRUE(ui_.messages.empty());
  // Closing both dialogs runs their callbacks; the upgrade's later step fails and shows exactly
  // one error box.
  ui_.AnswerPending();
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].title, kProgramTitle);
  EXPECT_EQ(ui_.messages[0].icon, BoxIcon::kError);
  // The failure stops the upgrade before any server choice is offered.
  EXPECT_TRUE(ui_.offered.empty());
}

TEST_F(HostTest, NoHandOverWithoutTheMaintenanceProgram) {
  Host host(ui_, env_);
  auto [sql, integrated] = Strings();
  host.Start(sql, integrated);
  // Ticks at 02:00:00 and 02:00:05 cover the hand-over time and after it, yet without Wardenctl
  // nothing is started.
  Set(2, 0, 0);
  host.Tick();
  Set(2, 0, 5);
  host.Tick();
  EXPECT_EQ(quits_, 0);
  EXPECT_TRUE(started_.empty());
}

TEST_F(HostTest, WatchdogStartsTheUploadServiceOnlyWhenNoneRuns) {
  Host host(ui_, env_);
  auto [sql, integrated] = Strings();
  host.Start(sql, integrated);
  // Start was 01:59:55, so the first check is due at 02:01:55, 120 s after start.
  Set(2, 1, 54);  // 119 s after start: not yet
  host.Tick();
  EXPECT_TRUE(checked_.empty());
  Set(2, 1, 55);
  host.Tick();
  ASSERT_EQ(started_, std::vector<std::string>{"Ferrysend"});
  // The next check, 120 s later at 02:03:55, finds the service running and starts nothing.
  running_ = true;
  Set(2, 3, 55);
  host.Tick();
  EXPECT_EQ(checked_.size(), 2u);
  EXPECT_EQ(started_.size(), 1u);
}

TEST_F(HostTest, PeriodicReportAndButton) {
  // Spaces around both values are trimmed away, as the expected URL below shows.
  WriteConfigure(station_.ConfigureIni() + "[DLFWQ]\r\nfwqip= proxy.local:8080 \r\nsjjg= 1 \r\n");
  // Trimmed to "a b", whose inner space encodes as %20.
  env_.machine_identifier = " a b ";
  Host host(ui_, env_);
  auto [sql, integrated] = Strings();
  host.Start(sql, integrated);
  // Here the first report is due 60 s after start: 02:00:54 is one second short and 02:00:55
  // sends.
  Set(2, 0, 54);
  host.Tick();
  EXPECT_TRUE(urls_.empty());
  Set(2, 0, 55);
  host.Tick();
  ASSERT_EQ(urls_.size(), 1u);
  EXPECT_EQ(urls_[0], "http://proxy.local:8080/GetIP/GetIP.asp?PC_ID=a%20b&Company=");
  EXPECT_TRUE(ui_.messages.empty());  // the timer is silent
  // The button's URL lacks "&Company=" and, unlike the timer, shows an information box.
  host.SendIpClicked();
  EXPECT_EQ(urls_.back(), "http://proxy.local:8080/GetIP/GetIP.asp?PC_ID=a%20b");
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].text, "发送成功！    ");
  EXPECT_EQ(ui_.messages[0].title, "软件提示信息");
}

}  // namespace
}  // namespace appserver
