/*
 * Writes or removes the autostart desktop file. SetAutorunEntry builds the text with
 * AutorunDesktopText, whose Exec line goes through ExecArgument's two rounds of escaping. It then
 * has WriteFileAtomically try the system folder and, on AutorunError, the user folder. Removal
 * deletes from both folders and ignores errors. CurrentProgramPath reads /proc/self/exe to supply
 * the program path.
 */
#include "receiver/settings/autorun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/program_folder.h"

namespace receiver {

namespace {

// Quotes one Exec argument by the desktop entry rules: inside double quotes, `"`, "`", "$"
// and "\" are escaped with "\"; "%" is doubled (field codes). The result is then a value of
// a string key, where "\" itself is escaped once more.
std::string ExecArgument(const std::string& arg) {
  // Example: a%b$ becomes "a%%b\$" after the first loop, and the second loop doubles the
  // backslash, giving "a%%b\\$".
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '\n') {
      value += "\\n";
    } else {
      value += c;
    }
  }
  return value;
}

void WriteFileAtomically(const std::string& folder, const std::string& file,
                         const std::string& text) {
  std::error_code ec;
  // Errors are dropped here; if the folder is still missing, mkostemp fails and that error is
  // reported.
  std::filesystem::create_directories(folder, ec);
  std::string path = folder + "/" + file;
  std::string tmpl = path + ".XXXXXX";
  // The temp file lives in the target's folder, so the rename below replaces the target in one
  // step.
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) throw AutorunError(path + ": " + std::strerror(errno));
  // mkostemp creates the file readable by its owner only; 0644 lets other accounts read the entry
  // too.
  bool ok = ::fchmod(fd, 0644) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried; a zero-length or failing write ends the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  // Keeps the write's errno before close can change it; close's or rename's error replaces it only
  // when nothing failed earlier.
  int saved = errno;
  if (::close(fd) != 0 && ok) ok = false, saved = errno;
  if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) ok = false, saved = errno;
  // On any failure the temp file is removed and the target keeps its old contents.
  if (!ok) {
    ::unlink(tmpl.c_str());
    throw AutorunError(path + ": " + std::strerror(saved));
  }
}

std::string UserFolder(const AutorunFolders& folders) {
  return folders.user.empty() ? common::ConfigHomeFolder() + "autostart" : folders.user;
}

}  // namespace

std::string AutorunDesktopText(const std::string& name, const std::string& program_path) {
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + name + "\n";
  text += "Exec=" + ExecArgument(program_path) + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

AutorunPlace SetAutorunEntry(bool add, const std::string& name, const std::string& program_path,
                             const AutorunFolders& folders) {
  const std::string file = name + ".desktop";
  const std::string user = UserFolder(folders);
  if (!add) {
    std::error_code ec;
    // Both removals run whatever happens, since ec absorbs their errors, including a missing file.
    std::filesystem::remove(folders.system + "/" + file, ec);
    std::filesystem::remove(user + "/" + file, ec);
    return AutorunPlace::kNone;
  }
  const std::string text = AutorunDesktopText(name, program_path);
  try {
    // Only when both folders fail does this function throw, and the message names both errors.
    WriteFileAtomically(folders.system, file, text);
    return AutorunPlace::kSystem;
  } catch (const AutorunError& system_error) {
    try {
      WriteFileAtomically(user, file, text);
      return AutorunPlace::kUser;
    } catch (const AutorunError& user_error) {
      throw AutorunError(std::string("cannot write the autostart entry: ") + system_error.what() +
                         "; " + user_error.what());
    }
  }
}

std::string CurrentProgramPath() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Empty when the link cannot be read.
  return ec ? std::string() : exe.string();
}

}  // namespace receiver
