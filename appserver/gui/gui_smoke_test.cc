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

#include "appserver/gui/main_window.h"
#include "appserver/gui/settings_dialog.h"
#include "appserver/gui/upgrade_server_dialog.h"
#include "appserver/host/fake_host_ui.h"
#include "appserver/testing/station_fixture.h"
#include "common/ini_file.h"

namespace appserver {
namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "appserver_gui_test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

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
  EXPECT_FALSE(w.isVisible());  // starts hidden
  EXPECT_EQ(w.windowTitle(), "VelmoraDMS系统-维修部分应用服务器");
  EXPECT_EQ(w.size(), QSize(388, 264));
  EXPECT_EQ(w.btnSendIp->text(), "发送IP");
  EXPECT_EQ(w.btnUpgrade->text(), "升级（&U）");
  EXPECT_EQ(w.btnSet->text(), "设置（&S）");
  EXPECT_EQ(w.btnClose->text(), "关闭（&X）");
  EXPECT_EQ(w.version_lbl->text(), "1.11.0415.1");
  EXPECT_TRUE(w.version_lbl->styleSheet().contains("blue"));
  QStringList items;
  for (QAction* act : w.server_ppm->actions()) items << (act->isSeparator() ? "-" : act->text());
  EXPECT_EQ(items, (QStringList{"主界面", "设置", "-", "退出"}));
  w.ShowInFront();
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(shown, 1);
  w.btnSendIp->click();
  w.btnUpgrade->click();
  w.btnSet->click();
  EXPECT_EQ(send + upgrade + settings, 3);
  w.close();  // the close box does not end the program
  EXPECT_EQ(exits, 0);
  w.server_ppm->actions().back()->trigger();  // "退出"
  EXPECT_EQ(exits, 1);
}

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
  QTest::keyClicks(d.medtBackupTime, "2400");
  QTest::keyClick(d.medtBackupTime, Qt::Key_Return);  // Enter acts as OK
  EXPECT_EQ(ui.messages.back().text, "时间输入有误，请重新输入。   ");
  EXPECT_TRUE(d.isVisible());
  d.medtBackupTime->selectAll();
  QTest::keyClicks(d.medtBackupTime, "0945");
  d.btnOk->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(handed, "094500");
  EXPECT_EQ(common::ReadIniString(ini, "DATABASE", "database", ""), "DEZ_AD");
}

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
