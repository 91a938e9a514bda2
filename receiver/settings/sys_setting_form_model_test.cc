/*
 * Tests SysSettingFormModel against a fixture that points the settings file, the program path and
 * the autostart folders into a temporary directory, and scripts the address lister and the log.
 * Each test builds a model over the fixture's ServiceSettings and FakeUiPort and calls Show() to
 * fill the fields. It then changes fields through the setters or directly, calls Ok(), and checks
 * the settings, the saved file, the autostart entry, the log lines and the messages shown. The
 * fixture's settings_ is shared by every model a test builds, including those built in loops.
 */
#include "receiver/settings/sys_setting_form_model.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/test_support.h"
#include "receiver/settings/fake_ui_port.h"

namespace receiver {
namespace {

using common::testing::TempDir;
using testing::FakeUiPort;

class SysSettingFormTest : public ::testing::Test {
 protected:
  // Builds a fresh environment on each call. The lambdas capture this, so they read addresses_ and
  // log_ when the model uses them, and a test may change addresses_ before building the model.
  SysSettingFormModel::Environment Env() {
    SysSettingFormModel::Environment env;
    env.settings_path = dir_.path() + "/cfg/Brellix/03020101.reg";
    env.program_path = "/opt/dock/Dockrecv";
    env.autorun_folders = {dir_.path() + "/autostart", dir_.path() + "/user-autostart"};
    env.list_addresses = [this](std::vector<std::string>& list) {
      list.insert(list.end(), addresses_.begin(), addresses_.end());
    };
    env.log = [this](const std::string& line) { log_.push_back(line); };
    return env;
  }
  // Only the first autorun folder is checked; the entry is named after "Dockserver".
  std::string EntryPath() const { return dir_.path() + "/autostart/Dockserver.desktop"; }

  TempDir dir_;
  // Loopback comes first here, unlike the lister's loopback-last order, so preselection has to
  // skip a leading loopback.
  std::vector<std::string> addresses_ = {"127.0.0.1", "192.168.1.20"};
  std::vector<std::string> log_;
  ServiceSettings settings_;
  FakeUiPort ui_;
};

TEST_F(SysSettingFormTest, ShowFillsTheFieldsFromTheSettings) {
  settings_.ServerIP = "192.168.1.20";
  settings_.MaxConnectCount = 12;
  settings_.MaxSendFileSize = 10;
  settings_.FilePath = "/srv/up";
  settings_.AutoStart = true;
  settings_.AutoRun = false;
  settings_.autoclear = true;
  settings_.stoprecv = true;
  // A stored time without seconds and with a one-digit hour still reads: 8*3600 + 5*60 = 29100
  // seconds.
  settings_.recvstoptime = "8:05";
  SysSettingFormModel model(settings_, ui_, Env());
  model.Show();
  const auto& f = model.fields();
  EXPECT_EQ(f.server_ips, addresses_);
  EXPECT_EQ(f.server_ip_index, 1);
  EXPECT_EQ(f.max_connect_count, 12);
  EXPECT_EQ(f.max_send_file_size, 10);
  EXPECT_EQ(f.file_path, "/srv/up");
  EXPECT_TRUE(f.auto_start);
  EXPECT_FALSE(f.auto_run);
  EXPECT_TRUE(f.autoclear);
  EXPECT_TRUE(f.stoprecv);
  EXPECT_EQ(f.stop_time, 8 * 3600 + 5 * 60);
}

TEST_F(SysSettingFormTest, PreselectionNeverFallsOnLoopbackWhileAnotherAddressExists) {
  struct Case {
    std::vector<std::string> listed;
    const char* server_ip;
    const char* selected;
  } cases[] = {
      {{"127.0.0.1", "192.168.1.20"}, "10.9.9.9", "192.168.1.20"},   // unknown address
      {{"127.0.0.1", "192.168.1.20"}, "127.0.0.1", "192.168.1.20"},  // stored loopback
      {{"127.0.0.1", "192.168.1.20"}, "", "192.168.1.20"},
      {{"10.0.0.2", "192.168.1.20", "127.0.0.1"}, "192.168.1.20", "192.168.1.20"},
      {{"10.0.0.2", "127.0.1.1", "127.0.0.1"}, "127.0.1.1", "10.0.0.2"},
      {{"127.0.1.1", "127.0.0.1"}, "127.0.0.1", "127.0.0.1"},  // loopback only: kept
      {{"127.0.1.1", "127.0.0.1"}, "10.9.9.9", "127.0.1.1"},
      {{}, "127.0.0.1", ""},
  };
  for (const Case& c : cases) {
    addresses_ = c.listed;
    settings_.ServerIP = c.server_ip;
    SysSettingFormModel model(settings_, ui_, Env());
    model.Show();
    EXPECT_EQ(model.ServerIpText(), c.selected) << c.server_ip;
    // OK on the default takes the preselection over.
    model.Ok();
    EXPECT_EQ(settings_.ServerIP, c.selected) << c.server_ip;
  }
}

TEST_F(SysSettingFormTest, SpinFieldsStayInTheirRanges) {
  // Show() clamps as the setters do, so 500 is shown as 100.
  settings_.MaxSendFileSize = 500;  // a stored value beyond the dialog's range
  SysSettingFormModel model(settings_, ui_, Env());
  model.Show();
  EXPECT_EQ(model.fields().max_send_file_size, 100);
  model.SetMaxConnectCount(0);
  EXPECT_EQ(model.fields().max_connect_count, 1);
  model.SetMaxConnectCount(51);
  EXPECT_EQ(model.fields().max_connect_count, 50);
  model.SetMaxSendFileSize(0);
  EXPECT_EQ(model.fields().max_send_file_size, 1);
}

TEST_F(SysSettingFormTest, BrowseTakesTheChosenFolderAndCancelKeepsTheField) {
  settings_.FilePath = "/old";
  SysSettingFormModel model(settings_, ui_, Env());
  model.Show();
  model.Browse();  // cancelled
  EXPECT_EQ(model.fields().file_path, "/old");
  ui_.folder = "/chosen/folder";
  model.Browse();
  EXPECT_EQ(model.fields().file_path, "/chosen/folder");
  // The cancelled call also opened the chooser, so both calls record the title.
  EXPECT_EQ(ui_.chooser_titles, (std::vector<std::string>{"选择文件根路径", "选择文件根路径"}));
}

TEST_F(SysSettingFormTest, OkTakesEverythingOverAndSaves) {
  SysSettingFormModel model(settings_, ui_, Env());
  model.Show();
  auto& f = model.fields();
  model.SelectServerIp(1);
  model.SetMaxConnectCount(12);
  model.SetMaxSendFileSize(10);
  // Only the outer blanks are trimmed; the inner blank stays in the saved path.
  f.file_path = "  /srv/up files  ";
  f.autoclear = true;
  f.stoprecv = true;
  f.stop_time = 18 * 3600 + 30 * 60;
  EXPECT_TRUE(model.Ok());
  EXPECT_EQ(settings_.ServerIP, "192.168.1.20");
  EXPECT_EQ(settings_.MaxConnectCount, 12);
  EXPECT_EQ(settings_.MaxSendFileSize, 10);
  EXPECT_EQ(settings_.FilePath, "/srv/up files");
  EXPECT_TRUE(settings_.autoclear);
  EXPECT_TRUE(settings_.stoprecv);
  EXPECT_EQ(settings_.recvstoptime, "18:30:00");
  // No message means the save succeeded; auto_start was left false, so the autostart entry was not
  // touched.
  EXPECT_TRUE(ui_.messages.empty());

  // A restart shows what was taken over.
  ServiceSettings reloaded;
  LoadSettings(reloaded, Env().settings_path);
  // Every field survives the save and load unchanged.
  EXPECT_EQ(reloaded, settings_);
  SysSettingFormModel again(reloaded, ui_, Env());
  again.Show();
  EXPECT_EQ(again.fields().max_send_file_size, 10);
}

TEST_F(SysSettingFormTest, AutorunEntryFollowsTheTicksOnlyWhenAutoStartIsTicked) {
  struct Case {
    bool entry_before;
    bool auto_start;
    bool auto_run;
    bool entry_after;
  };
  const Case cases[] = {
      {false, true, true, true},    // added
      {true, true, false, false},   // removed in the same OK
      {true, false, false, true},   // AutoStart unticked: not touched
      {false, false, true, false},  // not touched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.entry_before << c.auto_start << c.auto_run);
    // Each case starts from the entry state given by entry_before.
    std::filesystem::remove(EntryPath());
    // This entry points at "/x", not the program path, yet case two still removes it.
    if (c.entry_before) SetAutorunEntry(true, "Dockserver", "/x", Env().autorun_folders);
    SysSettingFormModel model(settings_, ui_, Env());
    model.Show();
    model.fields().auto_start = c.auto_start;
    model.fields().auto_run = c.auto_run;
    model.Ok();
    EXPECT_EQ(std::filesystem::exists(EntryPath()), c.entry_after);
    EXPECT_EQ(settings_.AutoStart, c.auto_start);
    EXPECT_EQ(settings_.AutoRun, c.auto_run);
    if (c.entry_after && !c.entry_before) {
      EXPECT_NE(common::testing::ReadFile(EntryPath()).find("Exec=\"/opt/dock/Dockrecv\""),
                std::string::npos);
    }
  }
}

// When the entry cannot be written anywhere the operator is told, the failure is logged,
// and the dialog's other choices are still taken over and saved.
TEST_F(SysSettingFormTest, AutorunFailureIsReportedAndTheRestIsStillSaved) {
  // A plain file named blocked makes every folder below it impossible to create, so both autorun
  // folders fail whatever the permissions.
  common::testing::WriteFile(dir_.path() + "/blocked", "x");
  auto env = Env();
  env.autorun_folders = {dir_.path() + "/blocked/a", dir_.path() + "/blocked/b"};
  SysSettingFormModel model(settings_, ui_, env);
  model.Show();
  model.fields().auto_start = true;
  model.fields().auto_run = true;
  model.SetMaxConnectCount(7);
  EXPECT_TRUE(model.Ok());
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].icon, MessageIcon::kWarning);
  EXPECT_NE(ui_.messages[0].text.find("无法写入开机自动运行项"), std::string::npos);
  ASSERT_EQ(log_.size(), 1u);
  // rfind from position 0 checks that the log line starts with this prefix.
  EXPECT_EQ(log_[0].rfind("SetAutorunEntry Error ", 0), 0u) << log_[0];
  ServiceSettings reloaded;
  LoadSettings(reloaded, env.settings_path);
  EXPECT_EQ(reloaded.MaxConnectCount, 7);
  // AutoStart is still taken over and saved, although its entry could not be written.
  EXPECT_TRUE(reloaded.AutoStart);
}

TEST_F(SysSettingFormTest, SaveFailureIsShown) {
  common::testing::WriteFile(dir_.path() + "/blocked", "x");
  auto env = Env();
  env.settings_path = dir_.path() + "/blocked/Brellix/03020101.reg";
  SysSettingFormModel model(settings_, ui_, env);
  model.Show();
  model.SetMaxConnectCount(9);
  EXPECT_TRUE(model.Ok());
  EXPECT_EQ(settings_.MaxConnectCount, 9);  // in force until exit even though not stored
  ASSERT_EQ(ui_.messages.size(), 1u);
  // The warning quotes the path that could not be written.
  EXPECT_NE(ui_.messages[0].text.find(env.settings_path), std::string::npos);
}

}  // namespace
}  // namespace receiver
