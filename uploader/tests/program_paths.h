// The programs under test, from the command line of the integration test executable
// (--ferrysend, --ledgerwell, --dataserver), shared by its test files.
#pragma once

#include <string>

namespace uploader::testing {

struct ProgramPaths {
  std::string ferrysend, ledgerwell, dataserver;

  bool complete() const { return !ferrysend.empty() && !ledgerwell.empty() && !dataserver.empty(); }
};

inline ProgramPaths& Programs() {
  static ProgramPaths paths;
  return paths;
}

}  // namespace uploader::testing
