// Rekindler's work: end every process of one executable name and start that executable
// again from the same folder, with the arguments and working folder it had.
//
// Processes are found through /proc by the file name of their executable (exact name; the
// restarter itself is never one of them). Each gets SIGTERM first; those still alive after
// the grace period get SIGKILL. Then each process that was ended is started again, each from
// its own executable with its own arguments and working folder (read from /proc before it
// was ended), detached in a session of its own. When no process of the name runs, the name
// is started from the restarter's own folder (then PATH) without arguments.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace rekindler {

struct RunningProgram {
  pid_t pid = 0;
  std::string executable;         // full path
  std::vector<std::string> args;  // without argv[0]
  std::string working_folder;
};

// The processes whose executable's file name is `name`, other than this one.
std::vector<RunningProgram> FindByName(const std::string& name);

struct RestartResult {
  int ended_gracefully = 0;
  int killed = 0;
  std::vector<pid_t> started;              // one per process started again
  std::vector<std::string> started_paths;  // their executables, in the same order
  std::string error;  // non-empty: at least one could not be started (with the reason)
};

RestartResult Restart(const std::string& name, int grace_ms);

}  // namespace rekindler
