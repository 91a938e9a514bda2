// The one writer of settings files (configure.ini, Ledgerwell.ini, the receiver's settings
// file, ...): a read-modify-write of the whole file that no other writer can interleave with
// and that no reader ever sees half done.
//
// Contract of UpdateSettingsFile(path, edit):
//  - `path` may be a symbolic link: the file it leads to is updated and the link stays a link.
//    The folder of that file is created when missing (mode 0750, narrowed by the umask).
//  - Writers are serialised per file: in the process by a mutex per resolved path, across
//    processes by flock() on "<file>.lock" beside the file (created with the file's owner and
//    read/write bits when missing, never removed). The lock is held from the read to the
//    rename.
//  - Under the lock the current text is read (std::nullopt when the file does not exist) and
//    handed to `edit`, which returns the new text, or std::nullopt to leave the file alone.
//    Because the text is read under the lock, an edit changes only what it means to change:
//    what other writers stored before stays.
//  - A new text equal to the current one writes nothing.
//  - The new text goes into a uniquely named temporary file in the same folder (mkstemp), which
//    gets the current file's mode and owner (a new file: `new_file_mode`, the umask not
//    applied), is synced, and renamed over the file; the folder is synced after the rename.
//    Readers see the old or the new file, never a mix.
//  - Any failure throws SettingsFileError naming the file and the system's reason; the file is
//    then unchanged and no temporary file is left. Exceptions thrown by `edit` pass through
//    unchanged (the file is unchanged then too).
// Returns true when the file was written.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace common {

class SettingsFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using SettingsEdit =
    std::function<std::optional<std::string>(const std::optional<std::string>& current)>;

bool UpdateSettingsFile(const std::string& path, const SettingsEdit& edit,
                        mode_t new_file_mode = 0640);

// The file a settings path stands for: symbolic links followed (also a dangling one), made
// absolute. Exposed for tests.
std::string ResolveSettingsPath(const std::string& path);

}  // namespace common
