// Test-only tool: saves pictures of the main window, the settings dialog, the upgrade-server
// choice and a message box, for a person to look at.
//   appserver_gui_shots <folder>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>

#include "appserver/gui/main_window.h"
#include "appserver/gui/qt_host_ui.h"
#include "appserver/gui/settings_dialog.h"
#include "appserver/gui/upgrade_server_dialog.h"
#include "appserver/host/fake_host_ui.h"
#include "appserver/host/upgrade.h"
#include "common/test_support.h"

// Writes a throwaway configure.ini, then builds the main window, the settings dialog over a fake
// host UI, the upgrade-server chooser and a yes/no question box, and shows them all at once. After
// 800 ms of event processing it grabs each window into a PNG in the given folder. The exit code is
// 0 only when all four saves succeed, 1 when any of them fails, and 2 when no folder is given.
int main(int argc, char** argv) {
  using namespace appserver;
  if (argc < 2) {
    std::fprintf(stderr, "usage: appserver_gui_shots <folder>\n");
    return 2;
  }
  QApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  common::testing::TempDir dir;
  common::testing::WriteFile(dir.file("configure.ini"),
                             "[DATABASE]\r\nserver=(Local)\r\ndatabase=DEZ_AD\r\nusername=sa\r\n"
                             "[DLFWQ]\r\nfwqip=proxy.example\r\nsjjg=30\r\n");
  // No tray icon is asked for, so the picture shows the bare window.
  Tmain_frm window(MainWindowActions{}, "1.11.0415.1", false);
  window.show();
  testing::FakeHostUi ui;
  SettingsEnvironment env;
  env.configure_ini = dir.file("configure.ini");
  env.machine_identifier = "4c4c4544004a3510804ab4c04f4d3032";
  TSetDatabase_frm settings(ui, env);
  settings.show();
  UpgradeServerChoice choice{"61.1.2.3/61.1.2.4/", std::string(kDefaultUpgradeServers), true};
  Tsjfwq_f chooser(choice);
  chooser.show();
  auto box = BuildHostMessageBox(&window, host_text::kQuestionTitle,
                                 "有新版本[1.11.0501.1]发布，您使用的版本是[1.11.0415.1]。\r\n"
                                 "是否现在更新？",
                                 BoxIcon::kQuestion, true);
  box->show();
  // The delay lets the windows be laid out and painted before grab(). The by-reference capture
  // holds because app.exec() keeps main's locals alive until exit.
  QTimer::singleShot(800, [&] {
    bool ok = window.grab().save(out + "/main_window.png");
    // The save comes before `&& ok`, so every picture is still attempted after an earlier save has
    // failed.
    ok = settings.grab().save(out + "/settings_dialog.png") && ok;
    ok = chooser.grab().save(out + "/upgrade_choice.png") && ok;
    ok = box->grab().save(out + "/question.png") && ok;
    app.exit(ok ? 0 : 1);
  });
  return app.exec();
}
