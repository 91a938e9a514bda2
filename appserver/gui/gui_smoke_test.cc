// Builds the real widgets offscreen and drives them through their controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <QMessageBox>
#include <QScreen>
#include <atomic>
#include <mutex>
#include <thread>

#include "appserver/gui/main_window.h"
#include "appserver/gui/qt_host_ui.h"
#include "appserver/gui/settings_dialog.h"
#include "appserver/gui/upgrade_server_dialog.h"
#include "appserver/host/fake_host_ui.h"
#include "appserver/testing/station_fixture.h"
#include "common/ini_file.h"

namespace appserver {
namespace {

// One QApplication is created on first use, never deleted, and shared by every test in the
// process. argc and argv are static because QApplication keeps referring to them. The offscreen
// platform is set only when QT_QPA_PLATFORM is unset, so a run can still ask for a real display.
QApplication& App() {
  static int argc = 1;
  static char name[] = "appserver_gui_test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Processes events until `done` holds (at most `ms`).
bool ProcessUntil(const std::function<bool()>& done, int ms = 10000) {
  // `waited` counts nominal 10 ms slices, so the default of 10000 allows at most 1000 rounds. The
  // final done() reports the state after the last round, whether or not time ran out.
  for (int waited = 0; waited < ms && !done(); waited += 10) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

// The visible top-level widgets of type T.
template <typename T>
std::vector<T*> Visible() {
  std::vector<T*> found;
  // dynamic_cast filters by type, and isVisible skips hidden instances, such as a dialog that has
  // closed but is not yet deleted.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* t = dynamic_cast<T*>(w); t && t->isVisible()) found.push_back(t);
  }
  return found;
}

// Checks the captions, the menu order, and that each button reaches its own action. The close box
// must leave `exits` at 0, while the menu's last entry calls exit once.
TEST(GuiSmoke, MainWindowButtonsCloseBoxAndMenu) {
  App();
  int send = 0, upgrade = 0, settings = 0, shown = 0, exits = 0;
  MainWindowActions a;
  a.send_ip = [&] { ++send; };
  a.upgrade = [&] { ++upgrade; };
  a.settings = [&] { ++settings; };
  a.shown = [&] { ++shown; };
  a.exit = [&] { ++exits; };
  Tmain_frm w(a, "1.11.0415.1", false);
  // The constructor never shows the window; only ShowInFront or show() does.
  EXPECT_FALSE(w.isVisible());  // starts hidden
  EXPECT_EQ(w.windowTitle(), "VelmoraDMS系统-维修部分应用服务器");
  EXPECT_EQ(w.btnSendIp->text(), "发送IP");
  EXPECT_EQ(w.btnUpgrade->text(), "升级（&U）");
  EXPECT_EQ(w.btnSet->text(), "设置（&S）");
  EXPECT_EQ(w.btnClose->text(), "关闭（&X）");
  EXPECT_EQ(w.version_lbl->text(), "1.11.0415.1");
  EXPECT_TRUE(w.version_lbl->styleSheet().contains("blue"));
  QStringList items;
  // Separators are recorded as "-" so the expected list also pins where the separator sits.
  for (QAction* act : w.server_ppm->actions()) items << (act->isSeparator() ? "-" : act->text());
  EXPECT_EQ(items, (QStringList{"主界面", "设置", "-", "退出"}));
  w.ShowInFront();
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(shown, 1);
  w.btnSendIp->click();
  w.btnUpgrade->click();
  w.btnSet->click();
  EXPECT_EQ(send + upgrade + settings, 3);
  // close() goes through closeEvent, which ignores the event because exiting_ is still false.
  w.close();  // the close box does not end the program
  EXPECT_EQ(exits, 0);
  // back() is the last action added, which is the exit entry.
  w.server_ppm->actions().back()->trigger();  // "退出"
  EXPECT_EQ(exits, 1);
}

// The station folder is the SQLite server named in the ini, and the test expects "连接(&C)" to list
// exactly one database from it, DEZ_AD.
TEST(GuiSmoke, SettingsDialogListsAndSaves) {
  App();
  testing::StationFolder station(false);
  common::testing::TempDir dir;
  const std::string ini = dir.file("configure.ini");
  common::testing::WriteFile(ini, "[DATABASE]\r\ndriver=SQLite\r\nserver=" + station.folder() +
                                      "\r\n[dbbackup]\r\ntime=083000\r\n");
  testing::FakeHostUi ui;
  std::string handed;
  SettingsEnvironment env;
  env.configure_ini = ini;
  env.machine_identifier = "mid";
  env.set_backup_time = [&](const std::string& t) { handed = t; };
  TSetDatabase_frm d(ui, env);
  d.show();
  EXPECT_EQ(d.windowTitle(), "数据库服务器设置");
  // The stored 083000 appears through the mask as 08:30.
  EXPECT_EQ(d.medtBackupTime->text(), "08:30");
  EXPECT_EQ(d.tzm_edt->text(), "mid");
  EXPECT_TRUE(d.tzm_edt->isReadOnly());
  EXPECT_EQ(d.password_edt->echoMode(), QLineEdit::Password);
  d.btn->click();
  ASSERT_EQ(d.db_cmb->count(), 1);
  EXPECT_EQ(d.db_cmb->itemText(0), "DEZ_AD");
  d.db_cmb->setCurrentIndex(0);
  d.medtBackupTime->setFocus();
  d.medtBackupTime->selectAll();
  // "2400" fills the mask as 24:00, which lies outside 0:00 to 23:59.
  QTest::keyClicks(d.medtBackupTime, "2400");
  QTest::keyClick(d.medtBackupTime, Qt::Key_Return);  // Enter acts as OK
  // The refusal is reported through the fake UI, and the dialog stays open.
  EXPECT_EQ(ui.messages.back().text, "时间输入有误，请重新输入。   ");
  EXPECT_TRUE(d.isVisible());
  d.medtBackupTime->selectAll();
  QTest::keyClicks(d.medtBackupTime, "0945");
  d.btnOk->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // The typed 09:45 reaches set_backup_time as "094500", with the seconds filled in as zero.
  EXPECT_EQ(handed, "094500");
  EXPECT_EQ(common::ReadIniString(ini, "DATABASE", "database", ""), "DEZ_AD");
}

// Enter in the time field is "确定(&O)" also when the mask holds no complete time: an empty
// field saves 12:30, an incomplete one is refused with the time message.
TEST(GuiSmoke, EnterInTheTimeFieldActsAsOkWhateverItHolds) {
  App();
  testing::StationFolder station(false);
  // Each case gets a fresh ini holding 083000 and a fresh dialog. A refused case must leave 083000
  // in the file, while an empty field saves 123000.
  struct Case {
    const char* typed;  // after clearing the field
    bool accepted;
    const char* saved;
  } cases[] = {{"", true, "123000"}, {"7", false, "083000"}, {"2400", false, "083000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    common::testing::TempDir dir;
    const std::string ini = dir.file("configure.ini");
    common::testing::WriteFile(ini, "[DATABASE]\r\ndriver=SQLite\r\nserver=" + station.folder() +
                                        "\r\ndatabase=DEZ_AD\r\n[dbbackup]\r\ntime=083000\r\n");
    testing::FakeHostUi ui;
    SettingsEnvironment env;
    env.configure_ini = ini;
    TSetDatabase_frm d(ui, env);
    d.show();
    d.medtBackupTime->setFocus();
    d.medtBackupTime->clear();
    QTest::keyClicks(d.medtBackupTime, c.typed);
    QTest::keyClick(d.medtBackupTime, Qt::Key_Return);
    EXPECT_EQ(d.result() == QDialog::Accepted, c.accepted);
    EXPECT_EQ(common::ReadIniString(ini, "dbbackup", "time", ""), c.saved);
    if (!c.accepted) {
      ASSERT_FALSE(ui.messages.empty());
      EXPECT_EQ(ui.messages.back().text, "时间输入有误，请重新输入。   ");
      EXPECT_TRUE(d.isVisible());
    }
  }
}

// The windows open centred on the screen; the main window and the upgrade-server choice have
// their sizes with the frame, the settings dialog its client area.
TEST(GuiSmoke, WindowsOpenCentredAtTheirSizes) {
  App();
  common::testing::TempDir dir;
  testing::FakeHostUi ui;
  SettingsEnvironment env;
  env.configure_ini = dir.file("configure.ini");
  UpgradeServerChoice choice;
  Tmain_frm main_window(MainWindowActions{}, "1.11.0415.1", false);
  TSetDatabase_frm settings(ui, env);
  Tsjfwq_f upgrade(choice, &main_window);
  // `outer` is compared with frameGeometry and `client` with size(); an empty QSize skips that
  // comparison.
  struct Case {
    QWidget* window;
    QSize outer;   // empty: not checked
    QSize client;  // empty: not checked
  } cases[] = {
      {&main_window, {388, 264}, {}}, {&settings, {}, {395, 323}}, {&upgrade, {328, 159}, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window->windowTitle().toStdString());
    c.window->show();
    ASSERT_TRUE(ProcessUntil([&] { return c.window->isVisible(); }));
    // One more pass lets the centring done in showEvent settle before the geometry is read.
    QCoreApplication::processEvents();
    const QRect frame = c.window->frameGeometry();
    // Sizes become pairs so that a failure prints both numbers.
    auto wh = [](QSize s) { return std::pair(s.width(), s.height()); };
    if (!c.outer.isEmpty()) {
      EXPECT_EQ(wh(frame.size()), wh(c.outer));
    }
    if (!c.client.isEmpty()) {
      EXPECT_EQ(wh(c.window->size()), wh(c.client));
    }
    const QPoint centre = c.window->screen()->availableGeometry().center();
    // One pixel of slack allows for the half pixel lost when an odd size is centred.
    EXPECT_LE((frame.center() - centre).manhattanLength(), 1)
        << frame.center().x() << "," << frame.center().y();
    c.window->hide();
  }
}

// The boxes the core opens: the core's call returns while the box is open, and the answer comes
// back as a task handed to the core. After Close() no answer reaches the core.
TEST(GuiHostUi, TheCoreNeverWaitsAndAnswersArePosted) {
  App();
  // `posted` collects the tasks QtHostUi hands to the core. The test runs them itself, so
  // `answers` changes only when take_posted's tasks are run.
  std::mutex mu;
  std::vector<std::function<void()>> posted;
  auto take_posted = [&] {
    std::lock_guard lock(mu);
    return std::exchange(posted, {});
  };
  QtHostUi ui(nullptr, {}, [&](std::function<void()> task) {
    std::lock_guard lock(mu);
    posted.push_back(std::move(task));
  });
  std::vector<std::string> answers;  // written by the posted tasks, run below
  std::atomic<bool> returned{false};
  // The core makes all three calls back to back, and each must return while its box is still
  // unanswered. The loop below allows 500 × 10 ms = 5 s for that.
  std::thread core([&] {
    ui.AskYesNo("提示", "是否现在更新？", [&](bool yes) { answers.push_back(yes ? "yes" : "no"); });
    ui.ChooseUpgradeServer({"1.1.1.1/", "2.2.2.2/", true},
                           [&](std::optional<UpgradeServerChoice> c) {
                             answers.push_back(c ? c->chosen() : "cancelled");
                           });
    ui.ShowMessage("软件错误信息", "出错了", BoxIcon::kError);
    returned = true;
  });
  for (int i = 0; i < 500 && !returned; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!returned) {
    // Detaching avoids blocking in join() on a thread that has not returned.
    core.detach();
    FAIL() << "the core waited for the window";
  }
  core.join();

  // Two boxes are expected, the question and the error message; the chooser is a Tsjfwq_f, not a
  // QMessageBox.
  ASSERT_TRUE(ProcessUntil([] { return Visible<QMessageBox>().size() == 2; }));
  ASSERT_TRUE(ProcessUntil([] { return Visible<Tsjfwq_f>().size() == 1; }));
  QMessageBox* question = nullptr;
  for (QMessageBox* box : Visible<QMessageBox>()) {
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    // Only the question box has a Yes button, which tells it apart from the error box.
    if (box->button(QMessageBox::Yes)) question = box;
  }
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->windowTitle(), "提示");
  EXPECT_EQ(question->button(QMessageBox::No)->text(), "否(&N)");
  // Nothing may be posted before the user has answered.
  EXPECT_TRUE(take_posted().empty());

  question->button(QMessageBox::Yes)->click();
  Tsjfwq_f* choice = Visible<Tsjfwq_f>()[0];
  choice->wt_rb->setChecked(true);
  choice->DBEdit2->setText("3.3.3.3/");
  choice->ok_btn->click();
  // Waits until the two answered windows have closed, leaving only the error box.
  ProcessUntil([] { return Visible<QMessageBox>().size() == 1 && Visible<Tsjfwq_f>().empty(); });
  // The posted tasks run here on the test thread, in the order the answers were given.
  for (auto& task : take_posted()) task();
  EXPECT_EQ(answers, (std::vector<std::string>{"yes", "3.3.3.3/"}));

  // The error box needs no answer; after Close() a question's answer is dropped.
  Visible<QMessageBox>()[0]->button(QMessageBox::Ok)->click();
  ui.AskYesNo("提示", "q", [&](bool) { answers.push_back("late"); });
  ASSERT_TRUE(ProcessUntil([] { return Visible<QMessageBox>().size() == 1; }));
  // Close() comes after the box is open, so the No click below must post nothing.
  ui.Close();
  Visible<QMessageBox>()[0]->button(QMessageBox::No)->click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(take_posted().empty());
}

// On OK the dialog writes back into the choice it was given. Picking wt_rb clears use_telecom, and
// chosen() then returns the edited address.
TEST(GuiSmoke, UpgradeChoiceTakesTheEdits) {
  App();
  UpgradeServerChoice c{"1.1.1.1/", "2.2.2.2/", true};
  Tsjfwq_f d(c);
  EXPECT_EQ(d.windowTitle(), "升级服务器选择");
  EXPECT_TRUE(d.dx_rb->isChecked());
  EXPECT_EQ(d.DBEdit2->text(), "2.2.2.2/");
  d.wt_rb->setChecked(true);
  d.DBEdit2->setText("3.3.3.3/");
  d.ok_btn->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_FALSE(c.use_telecom);
  EXPECT_EQ(c.chosen(), "3.3.3.3/");
}

}  // namespace
}  // namespace appserver
