/*
 * Creates, recognises and cleans up the service's own temporary files. A name carries the creating
 * process id followed by six random characters. IsTemporaryName parses that pattern back, and
 * RemoveLeftoverTemporaries uses the parsed id to decide, by probing whether that process still
 * runs, which files in a folder may be deleted.
 */
#include "receiver/core/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace receiver {

namespace {

constexpr std::string_view kPrefix = ".dockrecv-";
// The length of the random part is the number of X's that mkostemp replaces.
constexpr size_t kRandomLength = 6;  // mkstemp's XXXXXX

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

bool ProcessRuns(pid_t pid) {
  // Signal 0 only probes the process. EPERM means it exists but belongs to another user, so it
  // still counts as running.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

int CreateTemporaryFile(const std::string& folder, std::string& path) {
  // For pid 1234 the template is "<folder>/.dockrecv-1234-XXXXXX". mkostemp fills in the X's, and
  // O_CLOEXEC keeps the descriptor out of child processes.
  path = WithSlash(folder) + std::string(kPrefix) + std::to_string(::getpid()) + "-XXXXXX";
  return ::mkostemp(path.data(), O_CLOEXEC);
}

bool IsTemporaryName(std::string_view name, pid_t* pid) {
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  name.remove_prefix(kPrefix.size());
  const size_t dash = name.find('-');
  // A dash at 0 means there are no pid digits. More than 10 digits is refused before accumulating,
  // so value cannot overflow.
  if (dash == 0 || dash == std::string_view::npos || dash > 10) return false;
  long long value = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  const std::string_view random = name.substr(dash + 1);
  if (random.size() != kRandomLength) return false;
  for (char c : random) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  // Pid 0 and values above the 32-bit signed maximum are refused. For example,
  // ".dockrecv-0-abcdef" fails here.
  if (value <= 0 || value > 0x7fffffff) return false;
  if (pid) *pid = static_cast<pid_t>(value);
  return true;
}

int RemoveLeftoverTemporaries(const std::string& folder,
                              const std::function<void(const std::string&)>& removed) {
  const std::string dir = WithSlash(folder);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  int count = 0;
  const pid_t self = ::getpid();
  while (dirent* e = ::readdir(d)) {
    pid_t owner = 0;
    if (!IsTemporaryName(e->d_name, &owner)) continue;
    // Files with this process's own id are always removed, since at start nothing of this process
    // is in flight. Other files are kept while their owner still runs.
    if (owner != self && ProcessRuns(owner)) continue;  // another service's upload in flight
    const std::string path = dir + e->d_name;
    struct stat st {};
    // lstat does not follow links, so only regular files are removed, never a symlink's target or
    // a folder of that name.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(path.c_str()) == 0) {
      ++count;
      if (removed) removed(path);
    }
  }
  ::closedir(d);
  return count;
}

}  // namespace receiver
