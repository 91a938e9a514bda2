/*
 * Creates the Qt application, builds the service configuration with a logging callback and a
 * RunProgress observer, then constructs the service and the window and runs the event loop. When
 * the loop ends, the service is asked to stop and is joined before returning, while the progress
 * object, the service and the window are all still alive on the stack.
 */
#include "uploader/gui/run_window.h"

#include <QApplication>
#include <filesystem>
#include <iostream>

#include "common/daily_log.h"
#include "common/program_folder.h"
#include "uploader/gui/main_frm.h"

namespace uploader::gui {

int RunWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  // Keeps the loop running while the window is hidden in the tray; only quit() ends it.
  app.setQuitOnLastWindowClosed(false);
  ServiceConfig c;
  c.program_folder = common::DataFolder();  // where configure.ini lives
  std::error_code ec;
  c.program_file = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
  if (ec) c.program_file = "Ferrysend";
  c.log = [](std::string_view m) {
    try {
      common::WriteFerrysendLog(m);
    } catch (const common::LogError& e) {
      std::cerr << "Ferrysend: cannot write the log: " << e.what() << std::endl;
    }
  };
  RunProgress progress;
  c.observers.push_back(&progress);
  UploadService service(c);
  MainFrmOptions window_options;
  window_options.progress = &progress;
  Tmain_frm window(service, window_options);
  const int code = app.exec();
  service.RequestStop();
  service.Join();
  return code;
}

}  // namespace uploader::gui
