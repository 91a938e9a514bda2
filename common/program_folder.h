// Where the running program keeps its configuration and log files.
#pragma once

#include <string>

namespace common {

// The running executable's folder, always ending with "/". Determined from /proc/self/exe
// (so a hard link or copy of the program in another folder uses that folder).
std::string ProgramFolder();

// Replaces the answer of ProgramFolder() for this process (in-process tests).
// An empty text restores the real folder. A trailing "/" is added when missing.
void SetProgramFolderForTesting(const std::string& folder);

// Ensures a folder text ends with "/".
std::string WithTrailingSeparator(std::string folder);

// The folder standing for the Windows directory: $XDG_CONFIG_HOME, else $HOME/.config,
// with a trailing "/".
std::string ConfigHomeFolder();

}  // namespace common
