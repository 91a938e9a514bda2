#include "common/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/program_folder.h"
#include "common/text_util.h"

extern char** environ;

namespace common {

namespace fs = std::filesystem;

namespace {

// The executable path of a process: /proc/<pid>/exe, else argv[0] from its command line.
std::string ExecutablePath(const fs::path& proc_dir) {
  std::error_code ec;
  fs::path exe = fs::read_symlink(proc_dir / "exe", ec);
  if (!ec) {
    std::string s = exe.string();
    const std::string deleted = " (deleted)";
    if (s.size() > deleted.size() && s.ends_with(deleted)) s.resize(s.size() - deleted.size());
    return s;
  }
  std::ifstream cmd(proc_dir / "cmdline", std::ios::binary);
  std::string argv0;
  std::getline(cmd, argv0, '\0');
  return argv0;
}

bool IsExecutableFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

bool IsProcessRunning(const std::string& name) {
  bool found = false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string path = ExecutablePath(entry.path());
    if (path.empty()) continue;
    const std::string file = fs::path(path).filename().string();
    if (EqualsIgnoreCase(file, name) || path == name) found = true;
  }
  return found;
}

std::string ResolveProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  const fs::path local = fs::path(ProgramFolder()) / name;
  if (IsExecutableFile(local)) return local.string();
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t end = rest.find(':', pos);
    if (end == std::string::npos) end = rest.size();
    std::string dir = rest.substr(pos, end - pos);
    if (!dir.empty() && IsExecutableFile(fs::path(dir) / name))
      return (fs::path(dir) / name).string();
    pos = end + 1;
  }
  return {};
}

int StartProgram(const std::string& name, const std::vector<std::string>& args) {
  const std::string exe = ResolveProgram(name);
  if (exe.empty()) return -1;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return pid;
}

void TrimWorkingSet() {
  ::malloc_trim(0);
}

}  // namespace common
