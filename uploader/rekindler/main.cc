// Rekindler: ends the running processes of a program and starts it again.
#include <iostream>
#include <string>

#include "common/program_version.h"
#include "common/text_util.h"
#include "uploader/rekindler/restart.h"

namespace {

const char kUsage[] =
    "Usage: Rekindler NAME [--grace SECONDS]\n"
    "\n"
    "Ends every running process whose executable is named NAME (SIGTERM, then SIGKILL after\n"
    "the grace period, default 10 seconds) and starts that executable again from the same\n"
    "folder with the arguments and working folder it had: every process that was ended is\n"
    "started again. When none runs, NAME is started from Rekindler's folder (then PATH).\n"
    "Exit status 0 when every program was started again, 1 otherwise.\n";

}  // namespace

int main(int argc, char** argv) {
  // A version request is handled before any other argument, so it wins even beside a bad one, and
  // exits with 0.
  if (common::PrintVersionIfAsked(argc, argv, "Rekindler")) return 0;
  std::string name;
  long long grace_s = 10;
  // Arguments may come in any order; --grace consumes the next argument as its value, so "app
  // --grace 5" and "--grace 5 app" both work.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--grace") {
      // The 0 to 3600 limit keeps grace_s * 1000 at most 3,600,000, which the int conversion at
      // the Restart call can hold.
      if (i + 1 >= argc || !common::ParseInt(argv[++i], grace_s) || grace_s < 0 || grace_s > 3600) {
        std::cerr << "Rekindler: --grace needs a number of seconds (0 to 3600)\n";
        return 2;
      }
      continue;
    }
    // A second bare name, an empty one or one holding '/' is rejected: names are compared with an
    // executable's file name, so a path could never match.
    if (!name.empty() || a.empty() || a.find('/') != std::string::npos) {
      std::cerr << "Rekindler: unexpected argument \"" << a
                << "\" (a bare program name is expected)\n\n"
                << kUsage;
      // Usage errors end with 2, a failed restart with 1.
      return 2;
    }
    name = a;
  }
  if (name.empty()) {
    std::cerr << "Rekindler: no program name given\n\n" << kUsage;
    return 2;
  }
  rekindler::RestartResult r = rekindler::Restart(name, static_cast<int>(grace_s * 1000));
  // Prints for example "Rekindler: app: 1 ended, 0 killed; started /dir/app (pid 4242)"; started
  // and started_paths are filled in step, so one index serves both.
  std::cout << "Rekindler: " << name << ": " << r.ended_gracefully << " ended, " << r.killed
            << " killed";
  for (size_t i = 0; i < r.started.size(); ++i) {
    std::cout << (i == 0 ? "; started " : ", ") << r.started_paths[i] << " (pid " << r.started[i]
              << ")";
  }
  std::cout << std::endl;
  // The summary line is printed even on error, so partial restarts stay visible.
  if (!r.error.empty()) {
    std::cerr << "Rekindler: " << r.error << std::endl;
    return 1;
  }
  return 0;
}
