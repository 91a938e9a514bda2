// Builds the real window offscreen and drives it through its controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>

#include "common/ini_file.h"
#include "common/test_support.h"
#include "database/reference/test_database.h"
#include "uploader/gui/main_frm.h"

namespace uploader::gui {
namespace {

// The QApplication is built once per process and never deleted. argc and argv are static because
// it keeps references to them. The offscreen platform is set before construction, and only when no
// platform was already chosen.
QApplication& App() {
  static int argc = 1;
  static char name[] = "uploader_gui_test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

class MainFrmTest : public ::testing::Test {
 protected:
  // The ini file is written before the service is built, so the service and the form read it at
  // construction. start_program returns -1 for every call. The tray is off, and notices are
  // gathered in notices_ so tests can check them.
  void Start(const std::string& ini) {
    App();
    common::testing::WriteFile(dir_.file("configure.ini"), ini);
    ServiceConfig c;
    c.program_folder = dir_.path() + "/";
    c.program_file = "Ferrysend";
    c.start_program = [](const std::string&, const std::vector<std::string>&) { return -1; };
    service_ = std::make_unique<UploadService>(c);
    MainFrmOptions o;
    o.tray = false;
    o.notice = [this](const std::string& n) { notices_.push_back(n); };
    form_ = std::make_unique<Tmain_frm>(*service_, o);
  }
  // "<absent>" as the default tells a missing key apart from a key stored with an empty value.
  std::string Ini(const char* key) {
    return common::ReadIniString(dir_.file("configure.ini"), "upLoadSet", key, "<absent>");
  }

  common::testing::TempDir dir_;
  std::unique_ptr<UploadService> service_;
  std::unique_ptr<Tmain_frm> form_;
  std::vector<std::string> notices_;
};

// With an empty ini, every setting takes its default. Timer1's 1800000 ms is thirty minutes, and
// the form stays hidden until it is opened.
TEST_F(MainFrmTest, DefaultsWithoutASection) {
  Start("");
  EXPECT_EQ(form_->windowTitle().toStdString(), "Tarvik信息上传系统");
  EXPECT_EQ(form_->size(), QSize(611, 301));
  ASSERT_EQ(form_->sccp_lb->count(), 1);
  EXPECT_EQ(form_->sccp_lb->item(0)->text().toStdString(), "Tarvik");
  EXPECT_EQ(form_->upLoadTimeMe->text().toStdString(), "12:00");
  EXPECT_TRUE(form_->RadioButton1->isChecked());
  EXPECT_EQ(form_->Label4->text().toStdString(), "1.11.0418.1");
  EXPECT_EQ(form_->Timer1->interval(), 1800000);
  EXPECT_EQ(form_->Timer3->interval(), 1000);
  EXPECT_TRUE(form_->Timer1->isActive());
  EXPECT_FALSE(form_->isVisible());
  auto actions = form_->server_ppm->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text().toStdString(), "主界面");
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text().toStdString(), "退出");
}

// Showing may happen through queued events, so events are processed up to 100 times. A difference
// of 1 pixel is allowed for rounding when centring.
TEST_F(MainFrmTest, MainOpensCentredOnTheScreen) {
  Start("");
  form_->server_ppm->actions()[0]->trigger();  // "主界面"
  for (int i = 0; i < 100 && !form_->isVisible(); ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(form_->isVisible());
  const QRect frame = form_->frameGeometry();
  const QPoint centre = form_->screen()->availableGeometry().center();
  EXPECT_LE((frame.center() - centre).manhattanLength(), 1)
      << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  form_->hide();
}

TEST_F(MainFrmTest, BrandListsNoticesAndSaving) {
  db::reference::testing::TestDatabase station(db::reference::DatabaseKind::kStation);
  station.Open()->Execute(
      "insert into dm_cp(fwzh,cp_dm) values('370101','Tarvik'),('370101','Velmora')");
  // sjsjjg=5 yields a Timer1 interval of 300000 ms, five minutes, checked below; wllx=2 selects
  // RadioButton2.
  Start("[DATABASE]\r\ndriver=SQLite\r\nserver=" + station.folder() +
        "\r\ndatabase=DEZ_AD\r\n[upLoadSet]\r\ncp=Tarvik/"
        "Other\r\nupLoadtime=08:30\r\nwllx=2\r\nsjsjjg=5\r\n");
  EXPECT_EQ(form_->sccp_lb->count(), 2);  // without the final "/" both are listed
  EXPECT_EQ(form_->upLoadTimeMe->text().toStdString(), "08:30");
  EXPECT_TRUE(form_->RadioButton2->isChecked());
  EXPECT_EQ(form_->Timer1->interval(), 300000);

  // SpeedButton3 lists the station's brands from dm_cp without clearing the list first, so two
  // presses give four entries.
  form_->SpeedButton3->click();
  form_->SpeedButton3->click();
  EXPECT_EQ(form_->cp_lb->count(), 4);  // pressed twice: every brand twice
  form_->SpeedButton1->click();         // nothing selected: nothing happens
  EXPECT_TRUE(notices_.empty());
  form_->cp_lb->setCurrentRow(0);  // Tarvik: already chosen
  form_->SpeedButton1->click();
  EXPECT_EQ(notices_, std::vector<std::string>{"该地址已经加入列表，不能重复加入。"});
  EXPECT_EQ(form_->sccp_lb->count(), 2);
  form_->cp_lb->setCurrentRow(1);
  form_->SpeedButton1->click();
  EXPECT_EQ(form_->sccp_lb->count(), 3);

  form_->sccp_lb->clearSelection();
  form_->SpeedButton2->click();
  EXPECT_EQ(notices_.back(), "请从右边列表中选择要删除的地址。");
  form_->sccp_lb->item(1)->setSelected(true);  // "Other"
  form_->SpeedButton2->click();
  EXPECT_EQ(form_->sccp_lb->count(), 2);

  // Saving writes wllx=1 for RadioButton1, and writes cp with a "/" after each brand; "Other" was
  // removed above.
  form_->RadioButton1->setChecked(true);
  form_->SpeedButton4->click();
  EXPECT_EQ(Ini("cp"), "Tarvik/Velmora/");
  EXPECT_EQ(Ini("upLoadtime"), "08:30");
  EXPECT_EQ(Ini("wllx"), "1");
}

// Removing the only brand saves an empty cp. Loading that back gives "Tarvik" again, so an empty
// value reads as no choice.
TEST_F(MainFrmTest, EmptyChoiceStoresAnEmptyBrandValue) {
  Start("");
  form_->sccp_lb->item(0)->setSelected(true);
  form_->SpeedButton2->click();
  form_->SpeedButton4->click();
  EXPECT_EQ(Ini("cp"), "");
  MainFormModel next([](const std::string&) {});
  next.Load(ReadUploadSettings(dir_.file("configure.ini")));
  EXPECT_EQ(next.chosen(), std::vector<std::string>{"Tarvik"});
}

}  // namespace
}  // namespace uploader::gui
