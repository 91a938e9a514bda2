#include "receiver/gui/run_window.h"

#include <unistd.h>

#include <sys/socket.h>

#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/daily_log.h"
#include "common/program_folder.h"
#include "receiver/core/service.h"
#include "receiver/gui/application.h"
#include "receiver/gui/main_form.h"
#include "receiver/gui/single_instance.h"

namespace {

int g_signal_pipe[2] = {-1, -1};

void OnTerminate(int) {
  char byte = 1;
  (void)!::write(g_signal_pipe[1], &byte, 1);
}

}  // namespace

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
  if (!loaded.usable()) {
    // As headless: never run on defaults that the next save would write over the file.
    const std::string message = loaded.Message(SettingsFilePath());
    common::WriteLevyhallLog(message);
    std::fprintf(stderr, "%s\n", message.c_str());
    return 2;
  }

  ReceiverService service;
  ReceiverServiceControl control(service);
  MainFormOptions options;
  options.env.program_folder = folder;
  TMainForm window(settings, control, options);
  service.SetObserver(window.observer());
  QObject::connect(&instance, &SingleInstance::wakeRequested, &window, &TMainForm::Wake);
  // exit(), not quit(): quit() would first offer every window a close, which the window
  // refuses while listening.
  QObject::connect(&window, &TMainForm::exitApproved, &app, [&app] { app.exit(0); });

  // SIGTERM and SIGINT (service manager, end of session) end the program like an approved
  // exit: listening stops and the settings are saved.
  std::unique_ptr<QSocketNotifier> terminate_notifier;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_pipe) == 0) {
    terminate_notifier = std::make_unique<QSocketNotifier>(g_signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(terminate_notifier.get(), &QSocketNotifier::activated, &app,
                     [&app] { app.exit(0); });
    std::signal(SIGTERM, OnTerminate);
    std::signal(SIGINT, OnTerminate);
  }

  // Without a notification area the window is the only way in: show it at once.
  if (!window.HasTray()) window.show();

  // Test-only: DOCKRECV_TEST_SCREENSHOT=<file.png> shows the window, saves a picture of it
  // after a moment and ends the program.
  if (const char* shot = std::getenv("DOCKRECV_TEST_SCREENSHOT"); shot && *shot) {
    window.show();
    QString path = QString::fromUtf8(shot);
    QTimer::singleShot(1500, &window, [&window, &app, path] {
      window.grab().save(path);
      app.exit(0);
    });
  }

  int rc = app.exec();
  window.model().Shutdown();  // stop listening, save the settings
  service.SetObserver(nullptr);
  return rc;
}
