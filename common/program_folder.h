// Where the running program keeps its configuration and log files.
#pragma once

#include <string>

namespace common {

// The running executable's folder, always ending with "/". Determined from /proc/self/exe
// (so a hard link or copy of the program in another folder uses that folder).
std::string ProgramFolder();

// Where the program keeps its station files (configure.ini, daily logs, db_backup/, the
// receiver's work folders): $WORKSHOP_DATA_DIR when set, else ProgramFolder(). The installed
// services set it, so that what they write lies apart from the root-owned programs. Always
// ends with "/". Programs are still started from ProgramFolder().
std::string DataFolder();

// Replaces the answer of ProgramFolder() for this process (in-process tests).
// An empty text restores the real folder. A trailing "/" is added when missing.
void SetProgramFolderForTesting(const std::string& folder);

// Ensures a folder text ends with "/".
std::string WithTrailingSeparator(std::string folder);

// The folder standing for the Windows directory: $XDG_CONFIG_HOME, else $HOME/.config,
// with a trailing "/".
std::string ConfigHomeFolder();

}  // namespace common
