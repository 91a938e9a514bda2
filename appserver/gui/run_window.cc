#include "appserver/gui/run_window.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <iostream>
#include <thread>

#include "appserver/gui/main_window.h"
#include "appserver/gui/qt_host_ui.h"
#include "appserver/host/host_program.h"
#include "appserver/module/dms_identity.h"
#include "common/daily_log.h"

namespace appserver {

namespace {

int g_signal_pipe[2] = {-1, -1};

void OnTerminate(int) {
  char byte = 1;
  (void)!::write(g_signal_pipe[1], &byte, 1);
}

}  // namespace

int RunHostWindow(const HostOptions& options) {
  std::signal(SIGPIPE, SIG_IGN);
  static int argc = 1;
  static char name[] = "Ledgerwell";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("Ledgerwell"));
  app.setQuitOnLastWindowClosed(false);

  remote::RegistrationFile registration;
  std::optional<int> exit_code;
  const ProcessStart process = StartProcess(options, registration, exit_code);
  if (exit_code) return *exit_code;
  RemoteServing serving;
  try {
    serving = StartRemoteServer(options, process, registration);
  } catch (const std::exception& e) {
    std::cerr << "Ledgerwell: " << e.what() << "\n";
    return 1;
  }
  std::cout << ServingLine(options, process, serving.server->port()) << std::endl;

  HostLoop loop;
  auto quit = [&app] {
    QMetaObject::invokeMethod(
        &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  };
  HostEnvironment env = MakeHostEnvironment(options, process, loop, quit);
  std::unique_ptr<Host> host;
  SettingsEnvironment settings_env;
  settings_env.configure_ini = env.configure_ini;
  settings_env.machine_identifier = env.machine_identifier;
  settings_env.set_backup_time = [&host](const std::string& t) { host->set_backup_time(t); };
  settings_env.log = env.log;

  MainWindowActions actions;
  actions.send_ip = [&] { loop.Post([&] { host->SendIpClicked(); }); };
  actions.upgrade = [&] { loop.Post([&] { host->UpgradeClicked(); }); };
  actions.shown = [&] { loop.Post([&] { host->WindowShown(); }); };
  actions.exit = [] { QCoreApplication::exit(0); };
  QtHostUi* ui_ptr = nullptr;
  actions.settings = [&ui_ptr] { ui_ptr->RunSettingsDialog({}); };
  Tmain_frm window(actions, std::string(kServerVersion));
  // The boxes' answers reach the core as tasks on its loop.
  QtHostUi ui(&window, settings_env,
              [&loop](std::function<void()> task) { loop.Post(std::move(task)); });
  ui_ptr = &ui;
  host = std::make_unique<Host>(ui, env);

  std::thread core([&] {
    const uint16_t port = host->Start(process.strings.sql_login, process.strings.integrated);
    std::cout << StartedLine(options, port) << std::endl;
    loop.Run([&] { host->Tick(); }, TickPeriod(process.clock_speed));
  });

  std::unique_ptr<QSocketNotifier> terminate_notifier;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_pipe) == 0) {
    terminate_notifier = std::make_unique<QSocketNotifier>(g_signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(terminate_notifier.get(), &QSocketNotifier::activated, &app,
                     [] { QCoreApplication::exit(0); });
    std::signal(SIGTERM, OnTerminate);
    std::signal(SIGINT, OnTerminate);
  }
  // Without a notification area the window is the only way in: show it at once.
  if (!window.HasTray()) window.show();

  // Testing: LEDGERWELL_TEST_SCREENSHOT=<file.png> shows the window, saves a picture of it
  // after a moment and ends the program.
  if (const char* shot = std::getenv("LEDGERWELL_TEST_SCREENSHOT"); shot && *shot) {
    window.show();
    const QString path = QString::fromUtf8(shot);
    QTimer::singleShot(1500, &window, [&window, path] {
      window.grab().save(path);
      QCoreApplication::exit(0);
    });
  }

  const int rc = app.exec();
  // No answer of a box still open reaches the core any more; the core never waits for the
  // window, so it ends as soon as its loop stops.
  ui.Close();
  loop.Stop();
  core.join();
  window.hide();
  serving.Stop();
  return rc;
}

}  // namespace appserver
