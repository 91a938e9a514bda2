// Command line of Ferrysend.
//
//   Ferrysend              the window in the tray (when built with the window)
//   Ferrysend --headless   no window: the timers run, log lines go to standard output too
//   Ferrysend --once       one upload run now; exit 0 when every station completed
//   Ferrysend --help
#pragma once

#include <string>
#include <vector>

namespace uploader {

enum class ProgramMode { kWindow, kHeadless, kOnce, kHelp };

struct ProgramOptions {
  ProgramMode mode = ProgramMode::kWindow;
  std::string error;  // non-empty: the arguments were not understood
};

ProgramOptions ParseProgramOptions(const std::vector<std::string>& args);
const char* ProgramUsage();

}  // namespace uploader
