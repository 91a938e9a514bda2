// Builds the real widgets offscreen and drives them through their controls.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeWidget>
#include <thread>

#include "common/test_support.h"
#include "receiver/gui/main_form.h"
#include "receiver/gui/model/fake_service.h"
#include "receiver/gui/qt_test_app.h"
#include "receiver/gui/sys_setting_form.h"
#include "receiver/settings/fake_ui_port.h"

namespace receiver {
namespace {

using testing::FakeService;
using testing::PumpUntil;
using testing::TestApp;

class GuiSmokeTest : public ::testing::Test {
 protected:
  // TestApp() is called first so that the shared application object exists before any widget is
  // built. Both logs are discarded. list_addresses returns two fixed entries, which is why the
  // dialog's address box counts 2.
  GuiSmokeTest() {
    TestApp();
    options_.env.settings_path = dir_.path() + "/Brellix/03020101.reg";
    options_.env.program_folder = dir_.path();
    options_.env.log = [](const std::string&) {};
    options_.settings_env.settings_path = options_.env.settings_path;
    options_.settings_env.autorun_folders = {dir_.path() + "/autostart", dir_.path() + "/user"};
    options_.settings_env.list_addresses = [](std::vector<std::string>& l) {
      l = {"127.0.0.1", "192.168.7.7"};
    };
    options_.settings_env.log = [](const std::string&) {};
    options_.tray = false;
  }
  common::testing::TempDir dir_;
  MainFormOptions options_;
  ServiceSettings settings_;
  FakeService service_;
};

TEST_F(GuiSmokeTest, MainWindowShowsItsControlsAndFollowsStartAndStop) {
  settings_.MaxConnectCount = 4;
  TMainForm form(settings_, service_, options_);
  form.show();
  EXPECT_EQ(form.windowTitle(), "Dockserver");
  EXPECT_EQ(form.PageControl1->tabText(0), "文件上传服务器");
  EXPECT_EQ(form.PageControl1->tabText(1), "帮助");
  EXPECT_EQ(form.PageControl1->currentIndex(), 0);
  EXPECT_EQ(form.BitStart->text(), "开始监听");
  EXPECT_EQ(form.BitStop->text(), "停止监听");
  EXPECT_EQ(form.BitSet->text(), "选项设置");
  EXPECT_FALSE(form.BitStop->isEnabled());
  EXPECT_EQ(form.listenport->minimum(), 1025);
  EXPECT_EQ(form.listenport->maximum(), 50000);
  EXPECT_EQ(form.SpeTimeOut->toolTip(), "设置超时控制10~6000秒");
  EXPECT_EQ(form.StatusPanels[0]->width(), 133);
  EXPECT_EQ(form.StatusPanels[2]->text(), "最大连接：4");
  EXPECT_EQ(form.StatusPanels[3]->text(), "Dockserver     ");

  form.BitStart->click();
  EXPECT_EQ(service_.starts, 1);
  EXPECT_FALSE(form.BitStart->isEnabled());
  EXPECT_FALSE(form.listenport->isEnabled());
  EXPECT_TRUE(form.BitStop->isEnabled());
  // One tree node per slot: MaxConnectCount 4 gives nodes [00] to [03], all waiting.
  ASSERT_EQ(form.ThreadTreeView->topLevelItemCount(), 4);
  EXPECT_EQ(form.ThreadTreeView->topLevelItem(3)->text(0), "[03]等待");
  // The stack holds one view per slot plus one more that stays after stopping (count 1 below). So
  // slot n's view is widget n + 1, and slot 2's view is widget(3).
  EXPECT_EQ(form.SlotViews->count(), 5);
  EXPECT_EQ(form.StatusPanels[1]->text(), "[00]线程");

  // A worker thread's line reaches slot 2's view through the window's thread.
  std::thread worker([&] { form.observer()->OnSlotLogLine(2, "接收上传文件[abc]"); });
  worker.join();
  auto* view2 = qobject_cast<QPlainTextEdit*>(form.SlotViews->widget(3));
  ASSERT_NE(view2, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return view2->toPlainText().contains("接收上传文件[abc]"); }));
  EXPECT_TRUE(view2->toPlainText().startsWith("[02]线程正在等待..."));

  // Selecting a node brings its view to the front.
  form.ThreadTreeView->setCurrentItem(form.ThreadTreeView->topLevelItem(2));
  EXPECT_EQ(form.SlotViews->currentWidget(), view2);
  EXPECT_EQ(form.StatusPanels[1]->text(), "[02]线程");

  // A busy slot shows as such after a status change.
  service_.slot_table[2].in_use = true;
  service_.active = 1;
  // Only after the status change does the form reread service_, showing 1/4 and slot 2 as busy.
  form.observer()->OnStatusChanged(1, 4);
  EXPECT_TRUE(PumpUntil([&] { return form.StatusPanels[2]->text() == "当前连接/最大连接：1/4"; }));
  EXPECT_EQ(form.ThreadTreeView->topLevelItem(2)->text(0), "[02]处理");

  service_.active = 0;
  service_.slot_table[2].in_use = false;
  // Stopping removes every node and every slot view, leaving only the extra one, and the panel
  // returns to showing the maximum alone.
  form.BitStop->click();
  EXPECT_EQ(form.ThreadTreeView->topLevelItemCount(), 0);
  EXPECT_EQ(form.SlotViews->count(), 1);
  EXPECT_TRUE(form.BitStart->isEnabled());
  EXPECT_EQ(form.StatusPanels[2]->text(), "最大连接：4");
}

TEST_F(GuiSmokeTest, StartsHiddenListeningWithAutoStartAndAWakeShowsTheWindow) {
  settings_.AutoStart = true;
  TMainForm form(settings_, service_, options_);
  // With AutoStart the program listens at start-up, the window never shown.
  EXPECT_TRUE(PumpUntil([&] { return service_.starts == 1; }));
  EXPECT_FALSE(form.isVisible());
  form.Wake();
  EXPECT_TRUE(form.isVisible());
  form.hide();
  form.Wake();  // shows never start again
  EXPECT_EQ(service_.starts, 1);
}

TEST_F(GuiSmokeTest, PortBoxSavesTheOperatorsValue) {
  TMainForm form(settings_, service_, options_);
  form.show();
  // Changing the box stores the value at once, both in settings_ and in the settings file, without
  // any other control being touched.
  form.listenport->setValue(3456);
  EXPECT_EQ(settings_.ListenPort, 3456);
  ServiceSettings stored;
  LoadSettings(stored, options_.env.settings_path);
  EXPECT_EQ(stored.ListenPort, 3456);
  EXPECT_EQ(form.StatusPanels[0]->text(), "<:3456>");
}

TEST_F(GuiSmokeTest, SettingsDialogFillsItsControlsAndSavesOnOk) {
  settings_.ServerIP = "192.168.7.7";
  settings_.MaxSendFileSize = 10;
  settings_.recvstoptime = "18:15:00";
  testing::FakeUiPort ui;
  TSysSettingForm dialog(settings_, ui, options_.settings_env);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "参数设置");
  EXPECT_EQ(dialog.CBoxServerIP->count(), 2);
  EXPECT_EQ(dialog.CBoxServerIP->currentText(), "192.168.7.7");
  EXPECT_EQ(dialog.SpeMaxSendFileSize->value(), 10);
  EXPECT_EQ(dialog.SpeMaxSendFileSize->maximum(), 100);
  EXPECT_EQ(dialog.dtp_stoptime->time(), QTime(18, 15, 0));
  EXPECT_EQ(dialog.CheckAutoRun->text(), "Windows起动时自动运行");
  EXPECT_EQ(dialog.BtnOk->text(), "确定");

  dialog.SpeMaxConnectCount->setValue(12);
  // Surrounding spaces are trimmed on OK: "  /srv/up  " is saved as "/srv/up".
  dialog.FilePath->setText("  /srv/up  ");
  dialog.ck_stoprecv->setChecked(true);
  dialog.dtp_stoptime->setTime(QTime(17, 30, 5));
  dialog.BtnOk->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(settings_.MaxConnectCount, 12);
  EXPECT_EQ(settings_.FilePath, "/srv/up");
  EXPECT_TRUE(settings_.stoprecv);
  // The time control's value is stored as HH:MM:SS text, so 17:30:05 becomes "17:30:05".
  EXPECT_EQ(settings_.recvstoptime, "17:30:05");
  ServiceSettings stored;
  LoadSettings(stored, options_.settings_env.settings_path);
  // Reloading the file and comparing every field shows that OK wrote all of the dialog's settings.
  EXPECT_EQ(stored, settings_);
}

// An object whose event handler fails.
class Failing : public QObject {
 public:
  // Only QEvent::User throws. Every other event goes on to QObject::event.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::out_of_range("slot index 51");
    return QObject::event(e);
  }
};

TEST(ApplicationErrorHandler, LogsAnErrorThatEscapesAHandlerAndGoesOn) {
  DockrecvApplication& app = TestApp();
  std::vector<std::string> lines;
  app.SetErrorLog([&](const std::string& line) { lines.push_back(line); });
  Failing failing;
  QEvent event(QEvent::User);
  // sendEvent answers false because notify catches the exception and returns false. The posted
  // event fails the same way during processEvents, which makes two lines.
  EXPECT_FALSE(QCoreApplication::sendEvent(&failing, &event));
  QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
  QCoreApplication::processEvents();
  // The application is shared between tests and the old logger captures the local `lines`, so it
  // is replaced before the test ends.
  app.SetErrorLog([](const std::string&) {});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "UnHandle Exception[std::out_of_range]: slot index 51");
}

}  // namespace
}  // namespace receiver
