// Ferrysend: the upload service.
#include <iostream>
#include <string>
#include <vector>

#include "common/display.h"
#include "common/program_version.h"
#include "database/reference/reference.h"
#include "uploader/headless.h"
#include "uploader/program_options.h"
#include "uploader/shared_values.h"

#ifdef FERRYSEND_WITH_WINDOW
#include "uploader/gui/run_window.h"
#endif

int main(int argc, char** argv) {
  if (common::PrintVersionIfAsked(argc, argv, "Ferrysend", uploader::kUploaderVersion)) return 0;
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
  // Without a display the window toolkit would abort the program: say what to do instead.
  if (!common::DisplayAvailable()) {
    std::cerr << common::kNoDisplayLine << std::endl;
    return common::kNoDisplayExitCode;
  }
  return uploader::gui::RunWindow(argc, argv);
#else
  std::cerr << "Ferrysend was built without its window; use --headless or --once\n";
  return 2;
#endif
}
