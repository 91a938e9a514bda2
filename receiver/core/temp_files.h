// The service's own temporary files: entries being extracted are written under short
// names of one pattern, ".dockrecv-<pid>-XXXXXX", in the root folder, and renamed into
// place once the whole archive has been written. The pattern is short whatever the entry
// name (an entry name of up to 255 bytes never makes a temporary name too long) and
// names the process that writes the file, so leftovers of an ended process are found
// and removed at the next start without touching anything else.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace receiver {

// Creates a new empty temporary file in `folder` (with trailing "/") for writing; returns
// its descriptor and stores its path, or returns -1 with errno set.
int CreateTemporaryFile(const std::string& folder, std::string& path);

// True when `name` (a file name without folder) follows the pattern; stores the pid.
bool IsTemporaryName(std::string_view name, pid_t* pid = nullptr);

// Removes the regular files of `folder` (not below it) that follow the pattern and were
// left by this process or by one that no longer runs; files of another running process
// stay. Each removed path is passed to `removed` (may be empty). Returns how many went.
int RemoveLeftoverTemporaries(const std::string& folder,
                              const std::function<void(const std::string&)>& removed = {});

}  // namespace receiver
