/*
 * Answers the program, data and configuration folders from a test override, /proc/self/exe or
 * environment variables, each ending with "/". The override is shared under a mutex so that tests
 * can swap it.
 */
#include "common/program_folder.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace common {

namespace {
std::mutex g_mutex;
std::string g_override;
}  // namespace

std::string WithTrailingSeparator(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string ProgramFolder() {
  {
    std::lock_guard lock(g_mutex);
    // The lock is held only while the override is read; the /proc lookup needs none.
    if (!g_override.empty()) return g_override;
  }
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When /proc/self/exe cannot be read, the current folder stands in.
  if (ec) return WithTrailingSeparator(std::filesystem::current_path().string());
  return WithTrailingSeparator(exe.parent_path().string());
}

std::string DataFolder() {
  const char* data = std::getenv("WORKSHOP_DATA_DIR");
  if (data && *data) return WithTrailingSeparator(data);
  return ProgramFolder();
}

void SetProgramFolderForTesting(const std::string& folder) {
  std::lock_guard lock(g_mutex);
  g_override = folder.empty() ? std::string() : WithTrailingSeparator(folder);
}

std::string ConfigHomeFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return WithTrailingSeparator(xdg);
  const char* home = std::getenv("HOME");
  // When $HOME is unset or empty, the fallback is /root, giving /root/.config/.
  return WithTrailingSeparator(std::string(home && *home ? home : "/root") + "/.config");
}

}  // namespace common
