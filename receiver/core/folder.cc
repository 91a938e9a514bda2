/*
 * Recursively deletes the files under a folder, keeping its sub-folders, and can remove the folder
 * itself.
 */
#include "receiver/core/folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace receiver {

void ClearFolder(const std::string& folder, bool remove_folder) {
  if (folder.empty()) return;
  std::string dir = folder;
  if (dir.back() != '/') dir += '/';
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + name;
    struct stat st {};
    // lstat, not stat, so a link to a folder is seen as a link and unlinked, never descended into.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ClearFolder(path, false);
    } else {
      ::unlink(path.c_str());  // a file that cannot go stays
    }
  }
  ::closedir(d);
  // Recursive calls pass false, so a tree still holding sub-folders makes this rmdir fail and
  // throw.
  if (remove_folder && ::rmdir(dir.c_str()) != 0) {
    throw std::runtime_error("cannot remove folder " + dir + ": " + std::strerror(errno));
  }
}

}  // namespace receiver
