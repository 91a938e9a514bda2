#include "receiver/gui/run_window.h"

#include <unistd.h>

#include <QSystemTrayIcon>
#include <QTimer>
#include <csignal>
#include <cstdlib>

#include "common/daily_log.h"
#include "common/program_folder.h"
#include "receiver/core/service.h"
#include "receiver/gui/application.h"
#include "receiver/gui/main_form.h"
#include "receiver/gui/single_instance.h"

int RunDockrecvWindow(int argc, char** argv) {
  using namespace receiver;
  std::signal(SIGPIPE, SIG_IGN);
  DockrecvApplication app(argc, argv);
  app.setApplicationName("Dockserver");
  app.setQuitOnLastWindowClosed(false);

  SingleInstance instance;
  if (!instance.Acquire()) {
    instance.WakeRunning();
    return 0;
  }

  const std::string folder = common::ProgramFolder();
  if (::chdir(folder.c_str()) != 0) {
    common::WriteLevyhallLog("cannot enter the program folder " + folder);
  }
  ServiceSettings settings;
  const LoadOutcome loaded = LoadSettings(settings);
  if (!loaded.complete) {
    common::WriteLevyhallLog("LoadSettings stopped at " + loaded.stopped_at + ": " + loaded.error);
  } else if (!loaded.error.empty()) {
    common::WriteLevyhallLog("LoadSettings: " + loaded.error);
  }

  ReceiverService service;
  ReceiverServiceControl control(service);
  MainFormOptions options;
  options.env.program_folder = folder;
  TMainForm window(settings, control, options);
  service.SetObserver(window.observer());
  QObject::connect(&instance, &SingleInstance::wakeRequested, &window, &TMainForm::Wake);
  QObject::connect(&window, &TMainForm::exitApproved, &app, &QApplication::quit);

  // Without a notification area the window is the only way in: show it at once.
  if (!window.HasTray()) window.show();

  // Test-only: DOCKRECV_TEST_SCREENSHOT=<file.png> shows the window, saves a picture of it
  // after a moment and ends the program.
  if (const char* shot = std::getenv("DOCKRECV_TEST_SCREENSHOT"); shot && *shot) {
    window.show();
    QString path = QString::fromUtf8(shot);
    QTimer::singleShot(1500, &window, [&window, &app, path] {
      window.grab().save(path);
      app.quit();
    });
  }

  int rc = app.exec();
  window.model().Shutdown();  // stop listening, save the settings
  service.SetObserver(nullptr);
  return rc;
}
