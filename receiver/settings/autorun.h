// The service's autostart entry: an XDG autostart desktop file standing for the machine's
// Run entry.
//
// Contract:
//  - SetAutorunEntry(add, name, program path) writes "<name>.desktop" into the system
//    autostart folder (default /etc/xdg/autostart) or removes it.
//  - Adding writes atomically (temp file + rename). When the system folder cannot be
//    written (an operator without the rights), the entry goes to the user's own autostart
//    folder (ConfigHomeFolder() + "autostart/") instead, which starts the program at the
//    operator's login. When neither can be written, AutorunError names both failures.
//  - Removing deletes the file from both folders; a failed removal passes silently.
//  - The program path is written into Exec= quoted by the desktop entry rules, so a path with
//    blanks, quotes, "$" or "%" starts that very program and nothing else.
#pragma once

#include <stdexcept>
#include <string>

namespace receiver {

class AutorunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AutorunFolders {
  std::string system = "/etc/xdg/autostart";
  std::string user;  // empty: ConfigHomeFolder() + "autostart"
};

// Where an added entry was written.
enum class AutorunPlace { kNone, kSystem, kUser };

AutorunPlace SetAutorunEntry(bool add, const std::string& name, const std::string& program_path,
                             const AutorunFolders& folders = {});

// The text of the desktop file for `name` starting `program_path`.
std::string AutorunDesktopText(const std::string& name, const std::string& program_path);

// The program file of the running process (for the entry's Exec line).
std::string CurrentProgramPath();

}  // namespace receiver
