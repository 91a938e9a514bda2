// Test-only tool: saves pictures of the main window (listening, with busy slot_table and log
// lines) and of the settings dialog, for a person to look at.
//   receiver_gui_shots <folder>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>

#include "common/test_support.h"
#include "receiver/gui/main_form.h"
#include "receiver/gui/model/fake_service.h"
#include "receiver/gui/model/main_window_text.h"
#include "receiver/gui/qt_ui_port.h"
#include "receiver/gui/sys_setting_form.h"
#include "receiver/settings/fake_ui_port.h"

// Builds the main window over a FakeService, starts listening, marks slots 1 and 3 busy with two
// active, feeds slot 1 some log lines, and opens the settings dialog and two confirmation boxes. A
// timer then saves five pictures into the given folder. The exit code is 2 without a folder, 0
// when every save worked and 1 otherwise.
int main(int argc, char** argv) {
  using namespace receiver;
  if (argc < 2) {
    std::fprintf(stderr, "usage: receiver_gui_shots <folder>\n");
    return 2;
  }
  QApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  common::testing::TempDir dir;

  ServiceSettings settings;
  settings.MaxConnectCount = 6;
  testing::FakeService service;
  MainFormOptions options;
  // The settings file and the autorun folders sit in a TempDir, so the run leaves nothing behind
  // outside it.
  options.env.settings_path = dir.path() + "/03020101.reg";
  options.env.program_folder = dir.path();
  options.settings_env.settings_path = options.env.settings_path;
  options.settings_env.autorun_folders = {dir.path() + "/a", dir.path() + "/b"};
  options.tray = false;

  bool ok_boxes = false;
  TMainForm form(settings, service, options);
  form.show();
  form.model().BitStartClick();
  service.slot_table[1].in_use = true;
  service.slot_table[3].in_use = true;
  service.active = 2;
  form.model().SlotLogLine(1, "\r\n\r\n★192.168.1.31:50412于10:15:02开始连接...");
  form.model().SlotLogLine(1, "接收上传文件[3302011001]");
  form.model().SlotLogLine(1, "开始解压缩");
  form.model().SlotLogLine(1, "开始上传文件校验");
  // Selecting slot 1 brings the view holding those log lines to the front for the picture.
  form.model().ThreadTreeViewChange(1);
  form.model().StatusChanged();

  ServiceSettings dialog_settings;
  dialog_settings.ServerIP = "127.0.0.1";
  testing::FakeUiPort ui;
  TSysSettingForm dialog(dialog_settings, ui, options.settings_env);
  dialog.show();

  auto close_box = BuildMessageBox(&form, main_window_text::kConfirmTitle,
                                   std::string(main_window_text::kConfirmClose) + "Dockserver？",
                                   MessageIcon::kQuestion, MessageButtons::kOkCancel);
  auto stop_box =
      BuildMessageBox(&form, main_window_text::kConfirmTitle, main_window_text::kForceStop,
                      MessageIcon::kQuestion, MessageButtons::kYesCancel);
  close_box->show();
  stop_box->show();

  // The grabs run once the event loop has run for 800 ms with the windows shown.
  QTimer::singleShot(800, [&] {
    ok_boxes = close_box->grab().save(out + "/close_question.png") &&
               stop_box->grab().save(out + "/stop_question.png");
    bool ok = form.grab().save(out + "/main_window.png");
    // The save comes before `&& ok`, so each picture is still attempted after an earlier one
    // failed.
    ok = dialog.grab().save(out + "/settings_dialog.png") && ok;
    // Tab 1 is shown for the second picture of the main window.
    form.PageControl1->setCurrentIndex(1);
    ok = form.grab().save(out + "/main_window_help.png") && ok;
    app.exit(ok && ok_boxes ? 0 : 1);
  });
  return app.exec();
}
