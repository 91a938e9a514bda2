// Ferrysend: the upload service.
#include <iostream>
#include <string>
#include <vector>

#include "database/reference/reference.h"
#include "uploader/headless.h"
#include "uploader/program_options.h"

#ifdef FERRYSEND_WITH_WINDOW
#include "uploader/gui/run_window.h"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  uploader::ProgramOptions o = uploader::ParseProgramOptions(args);
  if (!o.error.empty()) {
    std::cerr << "Ferrysend: " << o.error << "\n\n" << uploader::ProgramUsage();
    return 2;
  }
  // On the embedded backend the repair database's stored procedures (psUpdateWtsHF) run
  // inside the calling program.
  db::reference::RegisterRepairProcedures();
  switch (o.mode) {
    case uploader::ProgramMode::kHelp:
      std::cout << uploader::ProgramUsage();
      return 0;
    case uploader::ProgramMode::kOnce:
      return uploader::RunOnceMode();
    case uploader::ProgramMode::kHeadless:
      return uploader::RunHeadlessMode(o.metrics);
    case uploader::ProgramMode::kWindow:
      break;
  }
#ifdef FERRYSEND_WITH_WINDOW
  return uploader::gui::RunWindow(argc, argv);
#else
  std::cerr << "Ferrysend was built without its window; use --headless or --once\n";
  return 2;
#endif
}
