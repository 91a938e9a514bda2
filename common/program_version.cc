/*
 * Builds the version line from the build-time project version and prints it when --version appears
 * among the arguments.
 */
#include "common/program_version.h"

#include <cstdio>
#include <cstring>

namespace common {

std::string_view ProjectVersion() {
  return WORKSHOP_PROJECT_VERSION;
}

// For example, program "tool" with own version "2.1" gives "tool <project version> (2.1)".
std::string VersionLine(std::string_view program, std::string_view own_version) {
  std::string line(program);
  line += ' ';
  line += ProjectVersion();
  if (!own_version.empty()) {
    line += " (";
    line += own_version;
    line += ')';
  }
  return line;
}

bool PrintVersionIfAsked(int argc, char** argv, std::string_view program,
                         std::string_view own_version) {
  // --version counts at any position except argv[0]. The output is flushed so the text is out
  // before the caller exits.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", VersionLine(program, own_version).c_str());
      std::fflush(stdout);
      return true;
    }
  }
  return false;
}

}  // namespace common
