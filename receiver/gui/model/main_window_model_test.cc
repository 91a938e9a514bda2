/*
 * Exercises MainWindowModel against a fake service and a fake UI port, with settings written to a
 * file in a fresh temporary folder. Each test fills the shared settings_ first, then calls Create,
 * which builds the model and runs FormCreate. It then drives the model through its event methods
 * (clicks, shows, service callbacks) and checks what the window would display, the fake's counters
 * and what the settings file holds. Tests set the fake service's slot_table, active and listening
 * fields directly, then call StatusChanged or RefreshStatus so the model reads them.
 */
#include "receiver/gui/model/main_window_model.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "receiver/gui/model/fake_service.h"
#include "receiver/settings/fake_ui_port.h"

namespace receiver {
namespace {

using testing::FakeService;
using testing::FakeUiPort;

class MainWindowModelTest : public ::testing::Test {
 protected:
  // Both paths lie inside the temp folder, so every save and load in a test stays there; log lines
  // are collected in log_.
  MainWindowModelTest() {
    env_.settings_path = dir_.path() + "/Brellix/03020101.reg";
    env_.program_folder = dir_.path() + "/prog";
    env_.log = [this](const std::string& line) { log_.push_back(line); };
  }
  // Replaces any earlier model. FormCreate must run before the model is used, since the tests read
  // boxes and panels right after it.
  MainWindowModel& Create() {
    model_ = std::make_unique<MainWindowModel>(settings_, service_, ui_, env_);
    model_->FormCreate();
    return *model_;
  }
  // Reads the file anew on each call, so it shows what the model last saved, not what settings_
  // holds in memory.
  ServiceSettings Stored() const {
    ServiceSettings s;
    LoadSettings(s, env_.settings_path);
    return s;
  }

  common::testing::TempDir dir_;
  MainWindowEnvironment env_;
  std::vector<std::string> log_;
  ServiceSettings settings_;
  FakeService service_;
  FakeUiPort ui_;
  std::unique_ptr<MainWindowModel> model_;
};

TEST_F(MainWindowModelTest, CreateShowsTheStoppedState) {
  settings_.ServerIP = "10.1.2.3";
  settings_.ListenPort = 4000;
  MainWindowModel& m = Create();
  EXPECT_EQ(m.caption(), "Dockserver");
  EXPECT_TRUE(m.first_show());
  EXPECT_EQ(m.listen_port_box(), 4000);
  EXPECT_EQ(m.time_out_box(), 60);
  // Panel 0 shows the address as "<ip:port>"; panel 2 shows the maximum connection count while
  // stopped.
  EXPECT_EQ(m.panels()[0], "<10.1.2.3:4000>");
  EXPECT_EQ(m.panels()[1], "");
  EXPECT_EQ(m.panels()[2], "最大连接：3");
  EXPECT_EQ(m.panels()[3], "Dockserver     ");
  EXPECT_TRUE(m.start_enabled() && m.settings_enabled() && m.listenport_enabled() &&
              m.time_out_enabled());
  EXPECT_FALSE(m.stop_enabled());
  EXPECT_TRUE(m.nodes().empty());
  EXPECT_EQ(service_.starts, 0);
}

// Stored values outside a box's range show clamped and are stored clamped at once.
TEST_F(MainWindowModelTest, BoxesClampStoredValuesAndSaveThem) {
  struct Case {
    int port, timeout, port_box, timeout_box;
  };
  // The expected values imply ranges of 1025..50000 for the port box and 10..6000 for the timeout
  // box. For example, port 80 shows as 1025 and timeout 9000 as 6000, while {1300, 120} lies
  // inside both and is unchanged.
  const Case cases[] = {
      {80, 5, 1025, 10}, {60000, 9000, 50000, 6000}, {0, -1, 1025, 10}, {1300, 120, 1300, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    settings_.ListenPort = c.port;
    settings_.MaxTimeOut = c.timeout;
    // Saved before Create so that each case starts from a file holding the out-of-range values.
    ASSERT_TRUE(SaveSettings(settings_, env_.settings_path));  // the file they were loaded from
    MainWindowModel& m = Create();
    EXPECT_EQ(m.listen_port_box(), c.port_box);
    EXPECT_EQ(m.time_out_box(), c.timeout_box);
    EXPECT_EQ(settings_.ListenPort, c.port_box);
    EXPECT_EQ(settings_.MaxTimeOut, c.timeout_box);
    EXPECT_EQ(Stored().ListenPort, c.port_box);
    EXPECT_EQ(Stored().MaxTimeOut, c.timeout_box);
  }
  // The operator's changes are stored at once too.
  MainWindowModel& m = Create();
  m.FormShow();
  m.SetListenPortBox(2222);
  m.SetTimeOutBox(7000);
  EXPECT_EQ(Stored().ListenPort, 2222);
  // 7000 is above the timeout box's maximum, so 6000 is stored.
  EXPECT_EQ(Stored().MaxTimeOut, 6000);
  // ServerIP is empty in this test, hence nothing before the colon.
  EXPECT_EQ(m.panels()[0], "<:2222>");  // refreshed once the window has been shown
}

TEST_F(MainWindowModelTest, StartFillsAddressAndRootAndShowsTheSlots) {
  settings_.MaxConnectCount = 12;
  MainWindowModel& m = Create();
  m.BitStartClick();
  EXPECT_EQ(service_.starts, 1);
  // Before the options go to the service, an empty ServerIP is filled with the loopback address
  // and FilePath with the program folder plus "/UpFiles/".
  EXPECT_EQ(settings_.ServerIP, "127.0.0.1");
  EXPECT_EQ(settings_.FilePath, dir_.path() + "/prog/UpFiles/");
  EXPECT_EQ(service_.last_options.server_ip, "127.0.0.1");
  EXPECT_EQ(service_.last_options.max_connect_count, 12);
  EXPECT_EQ(service_.last_options.program_folder, dir_.path() + "/prog/");
  EXPECT_EQ(Stored().ServerIP, "");  // filled values are stored with the next save only

  EXPECT_FALSE(m.start_enabled() || m.settings_enabled() || m.listenport_enabled() ||
               m.time_out_enabled());
  EXPECT_TRUE(m.stop_enabled());
  EXPECT_EQ(m.panels()[1], "[00]线程");
  EXPECT_EQ(m.panels()[2], "当前连接/最大连接：0/12");
  // There is one node per slot, so MaxConnectCount decides the count. Image 1 marks a free slot
  // and image 0 a busy one.
  ASSERT_EQ(m.nodes().size(), 12u);
  EXPECT_EQ(m.nodes()[0], (SlotNode{"[00]等待", 1}));
  EXPECT_EQ(m.nodes()[11], (SlotNode{"[11]等待", 1}));
  EXPECT_EQ(m.slot_lines()[7], std::vector<std::string>{"[07]线程正在等待..."});
  EXPECT_EQ(m.selected_node(), 0);

  // A connection in slot 3: node busy, count shown, its lines in its own view.
  service_.slot_table[3].in_use = true;
  service_.active = 1;
  // The initial waiting line plus one line per call gives three lines in the slot's view. The
  // back() check shows that line breaks around each text are not kept.
  m.SlotLogLine(3, "\r\n\r\n★127.0.0.1:5000于12:00:00开始连接...");
  m.SlotLogLine(3, "接收上传文件[abc]\r\n\r\n");
  // The node text and the counts change only once StatusChanged reads the fake's slot table and
  // active count.
  m.StatusChanged();
  EXPECT_EQ(m.nodes()[3], (SlotNode{"[03]处理", 0}));
  EXPECT_EQ(m.panels()[2], "当前连接/最大连接：1/12");
  EXPECT_EQ(m.slot_lines()[3].back(), "接收上传文件[abc]");
  EXPECT_EQ(m.slot_lines()[3].size(), 3u);
  m.SlotLogClear(3);
  EXPECT_TRUE(m.slot_lines()[3].empty());

  // Selecting node 3 moves both the slot selection and panel 1 to that slot.
  m.ThreadTreeViewChange(3);
  EXPECT_EQ(m.selected_slot(), 3);
  EXPECT_EQ(m.panels()[1], "[03]线程");
}

TEST_F(MainWindowModelTest, StartFailureShowsTheMessageAndStaysStopped) {
  service_.start_message = "初始化出错,无法绑定!";
  MainWindowModel& m = Create();
  m.BitStartClick();
  // The fake returns start_message as the start's failure text, and the model shows it in exactly
  // one message box.
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].text, "初始化出错,无法绑定!");
  EXPECT_TRUE(m.start_enabled());
  EXPECT_TRUE(m.settings_enabled());
  EXPECT_FALSE(m.stop_enabled());
  EXPECT_TRUE(m.nodes().empty());
}

TEST_F(MainWindowModelTest, AutoStartListensAtProgramStartWithoutAnyShow) {
  settings_.AutoStart = true;
  MainWindowModel& m = Create();
  EXPECT_EQ(service_.starts, 0);
  // ProgramStarted starts the service only because AutoStart is set. first_show still holds
  // because no FormShow has run.
  m.ProgramStarted();  // the window stays hidden in the tray
  EXPECT_EQ(service_.starts, 1);
  EXPECT_TRUE(m.stop_enabled());
  EXPECT_TRUE(m.first_show());
  m.FormShow();       // showing never starts, listening or not
  m.BitStartClick();  // a stray start while listening does nothing
  EXPECT_EQ(service_.starts, 1);
  service_.listening = false;
  // Even after the fake reports that listening ended and the model refreshes, a show does not
  // start the service again.
  m.RefreshStatus();
  m.FormShow();
  EXPECT_EQ(service_.starts, 1);
}

TEST_F(MainWindowModelTest, WithoutAutoStartNeitherProgramStartNorShowStarts) {
  MainWindowModel& m = Create();
  m.ProgramStarted();
  m.FormShow();
  // A show clears first_show.
  EXPECT_FALSE(m.first_show());
  EXPECT_EQ(service_.starts, 0);
}

TEST_F(MainWindowModelTest, StopAsksOnlyWithConnectionsAndFollowsTheAnswer) {
  settings_.MaxConnectCount = 4;
  MainWindowModel& m = Create();

  // No connection: stops without a question and empties the tree.
  m.BitStartClick();
  // With active at zero, BitStopClick asks nothing and ends listening directly.
  m.BitStopClick();
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_FALSE(service_.listening);
  EXPECT_TRUE(m.nodes().empty());
  EXPECT_TRUE(m.slot_lines().empty());
  EXPECT_EQ(m.panels()[2], "最大连接：4");
  EXPECT_TRUE(m.start_enabled());

  // One connection, Cancel: everything keeps running.
  m.BitStartClick();
  service_.active = 1;
  service_.slot_table[0].in_use = true;
  // The fake hands out answers in order, one per message box.
  ui_.answers = {MessageAnswer::kCancel};
  m.BitStopClick();
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].text, "当前还有连接,强行停止?");
  EXPECT_EQ(ui_.messages[0].buttons, MessageButtons::kYesCancel);
  EXPECT_EQ(service_.force_stops, 0);
  EXPECT_TRUE(service_.listening);
  EXPECT_EQ(m.nodes().size(), 4u);
  EXPECT_TRUE(m.stop_enabled());

  // Yes: forced stop, stopped state.
  ui_.answers = {MessageAnswer::kYes};
  m.BitStopClick();
  EXPECT_EQ(service_.force_stops, 1);
  EXPECT_FALSE(service_.listening);
  EXPECT_TRUE(m.nodes().empty());
  EXPECT_TRUE(m.start_enabled());
  // Lines still on their way for a discarded view are dropped.
  m.SlotLogLine(0, "关闭连接");
  EXPECT_TRUE(m.slot_lines().empty());
}

TEST_F(MainWindowModelTest, CloseAsksWhileStoppedAndRefusesWhileListening) {
  MainWindowModel& m = Create();
  // Cancel refuses the first close and OK allows the second. While listening, the close is refused
  // after an information box, whatever the answer.
  ui_.answers = {MessageAnswer::kCancel, MessageAnswer::kOk};
  EXPECT_FALSE(m.FormCloseQuery());
  EXPECT_TRUE(m.FormCloseQuery());
  ASSERT_EQ(ui_.messages.size(), 2u);
  EXPECT_EQ(ui_.messages[0].title, "确认信息");
  EXPECT_EQ(ui_.messages[0].text, "确认关闭Dockserver？");
  EXPECT_EQ(ui_.messages[0].icon, MessageIcon::kQuestion);
  EXPECT_EQ(ui_.messages[0].buttons, MessageButtons::kOkCancel);

  m.BitStartClick();
  ui_.answers = {MessageAnswer::kOk};
  EXPECT_FALSE(m.FormCloseQuery());
  EXPECT_EQ(ui_.messages.back().text, "服务正在运行，请先停止监听！");
  EXPECT_EQ(ui_.messages.back().icon, MessageIcon::kInformation);
  EXPECT_TRUE(service_.listening);
}

TEST_F(MainWindowModelTest, SettingsDialogThenRefreshAndShutdownSaves) {
  MainWindowModel& m = Create();
  // Changed before the click because the fake dialog changes nothing; the test checks that panel 2
  // is refreshed after the dialog.
  settings_.MaxConnectCount = 9;  // what a dialog's OK would have changed
  m.BitSetClick();
  EXPECT_EQ(ui_.settings_dialogs, 1);
  EXPECT_EQ(m.panels()[2], "最大连接：9");

  m.BitStartClick();
  m.Shutdown();
  // GE rather than EQ: the check only needs Shutdown to have force-stopped at least once.
  EXPECT_GE(service_.force_stops, 1);
  ServiceSettings stored = Stored();
  // Unlike BitStartClick alone, Shutdown writes the values filled in at start to the file.
  EXPECT_EQ(stored.ServerIP, "127.0.0.1");  // the filled-in values are saved at exit
  EXPECT_EQ(stored.MaxConnectCount, 9);
}

TEST_F(MainWindowModelTest, SelectedSlotOutsideTheTableBecomesZero) {
  settings_.MaxConnectCount = 5;
  MainWindowModel& m = Create();
  m.BitStartClick();
  m.ThreadTreeViewChange(4);
  EXPECT_EQ(m.selected_slot(), 4);
  m.BitStopClick();
  // Restarting with two slots leaves the earlier selection 4 outside the table, so it falls back
  // to slot 0.
  settings_.MaxConnectCount = 2;
  m.BitStartClick();
  EXPECT_EQ(m.selected_slot(), 0);
  EXPECT_EQ(m.selected_node(), 0);
  // Index 7 has no node, so the selection stays at slot 0.
  m.ThreadTreeViewChange(7);  // no such node: nothing changes
  EXPECT_EQ(m.selected_slot(), 0);
}

TEST_F(MainWindowModelTest, BaseViewMessage) {
  settings_.ListenPort = 1300;
  MainWindowModel& m = Create();
  m.BaseViewMessage();
  // BaseViewMessage replaces the base view's content with one line. That line is the stopped text,
  // or, once listening, the waiting text followed by the listen port.
  EXPECT_EQ(m.base_lines(), std::vector<std::string>{"停止监听..."});
  m.BitStartClick();
  m.BaseViewMessage();
  EXPECT_EQ(m.base_lines(), std::vector<std::string>{"正在等待端口：1300"});
}

}  // namespace
}  // namespace receiver
