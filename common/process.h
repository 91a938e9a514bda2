// Processes: the running-process check, starting outside programs, working-set trimming.
#pragma once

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

// Starts `name` (resolved by ResolveProgram) with `args`, detached from our standard input.
// Returns the child's pid, or -1 when it could not be started. The child is not waited for;
// a reaper thread collects it so no zombie remains.
int StartProgram(const std::string& name, const std::vector<std::string>& args);

// Gives unused heap memory back to the system (the working-set trim).
void TrimWorkingSet();

}  // namespace common
