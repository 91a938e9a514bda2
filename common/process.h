// Processes: the running-process check, starting outside programs, working-set trimming.
//
// Every program of ours that starts another one goes through SpawnProgram (or its short form
// StartProgram). The child starts clean, whatever the parent holds at that moment:
//  - only descriptors 0, 1 and 2 are open in it (every other descriptor is closed in the
//    child before the program runs: listening ports, client connections, log files, pipes);
//  - every signal has its default disposition and no signal is blocked (the parent may
//    ignore SIGPIPE or block SIGTERM in its threads; the child does not inherit that);
//  - the program runs directly, never through a shell, with its arguments as given.
// Standard input is /dev/null unless the caller redirects it; standard output and error are
// ours unless redirected. Failures come back to the caller with the system's error text.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace common {

// True when a running process's executable has the file name `name`: the file-name part of
// each process's executable path is compared without case; when it differs, the whole path
// is compared. All processes are visited.
bool IsProcessRunning(const std::string& name);

// Where a bare program name resolves: the program folder first, then each folder of PATH.
// A name containing "/" is taken as it stands. Empty when nothing executable is found.
std::string ResolveProgram(const std::string& name);

// Where a bare program name resolves on PATH alone (the program folder is not looked at).
std::string ResolveOnPath(const std::string& name);

// What one of the child's standard descriptors (0, 1, 2) is.
struct ChildStream {
  enum class Kind { kInherit, kNull, kDescriptor };
  Kind kind = Kind::kInherit;
  // kDescriptor: a descriptor of ours (3 or above, or the target itself), duplicated onto
  // the child's.
  int fd = -1;

  static ChildStream Inherit() { return {}; }
  static ChildStream Null() { return {Kind::kNull, -1}; }
  static ChildStream Descriptor(int fd) { return {Kind::kDescriptor, fd}; }
};

struct ProgramStart {
  // A path (containing "/"), or a bare name: looked up in the program folder, then on PATH
  // (with `search_program_folder` false: on PATH only).
  std::string program;
  bool search_program_folder = true;
  std::vector<std::string> args;  // after argv[0], which is the resolved path
  // The child's environment as "NAME=value" texts; unset: ours.
  std::optional<std::vector<std::string>> environment;
  std::string working_folder;  // empty: ours
  bool new_session = false;    // the child leads a session of its own (setsid)
  ChildStream std_in = ChildStream::Null();
  ChildStream std_out = ChildStream::Inherit();
  ChildStream std_err = ChildStream::Inherit();
  // True: a thread of ours collects the child's exit so no zombie remains. False: the caller
  // waits for the child (waitpid) itself.
  bool reap = true;
};

struct SpawnResult {
  pid_t pid = -1;
  std::string path;   // the program that was (or would have been) run
  std::string error;  // when pid < 0: why, with the system's error text

  bool ok() const { return pid > 0; }
};

// Starts a program as described at the top of this file. Never throws for a program that
// cannot be started; the result says why.
SpawnResult SpawnProgram(const ProgramStart& start);

// Starts `name` (resolved by ResolveProgram) with `args`, standard input /dev/null, detached
// (reaped by a thread of ours). Returns the child's pid, or -1 with the reason in `error`
// when given.
int StartProgram(const std::string& name, const std::vector<std::string>& args,
                 std::string* error = nullptr);

// Marks a descriptor close-on-exec (for descriptors opened by code that does not do it
// itself, such as Asio's sockets and acceptors). Returns false when fcntl fails.
bool SetCloseOnExec(int fd);

// Gives unused heap memory back to the system (the working-set trim).
void TrimWorkingSet();

}  // namespace common
