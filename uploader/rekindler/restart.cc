#include "uploader/rekindler/restart.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/process.h"

extern char** environ;

namespace rekindler {

namespace fs = std::filesystem;

namespace {

// True while the process exists and is not a zombie waiting for its parent.
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

std::vector<std::string> Arguments(pid_t pid) {
  std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> out;
  std::string arg;
  bool first = true;
  while (std::getline(cmd, arg, '\0')) {
    if (!first) out.push_back(arg);
    first = false;
  }
  return out;
}

pid_t StartDetached(const RunningProgram& p) {
  std::vector<std::string> text = {p.executable};
  text.insert(text.end(), p.args.begin(), p.args.end());
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!p.working_folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, p.working_folder.c_str());
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, p.executable.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

}  // namespace

std::vector<RunningProgram> FindByName(const std::string& name) {
  std::vector<RunningProgram> out;
  std::error_code ec;
  const pid_t self = ::getpid();
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string id = entry.path().filename().string();
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(id));
    if (pid == self || !Alive(pid)) continue;
    std::error_code e2;
    std::string exe = fs::read_symlink(entry.path() / "exe", e2).string();
    if (e2) continue;
    const std::string deleted = " (deleted)";
    if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
    if (fs::path(exe).filename().string() != name) continue;
    RunningProgram p;
    p.pid = pid;
    p.executable = exe;
    p.args = Arguments(pid);
    p.working_folder = fs::read_symlink(entry.path() / "cwd", e2).string();
    out.push_back(std::move(p));
  }
  return out;
}

RestartResult Restart(const std::string& name, int grace_ms) {
  RestartResult r;
  std::vector<RunningProgram> running = FindByName(name);
  for (const RunningProgram& p : running) ::kill(p.pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  for (const RunningProgram& p : running) {
    while (Alive(p.pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (Alive(p.pid)) {
      ::kill(p.pid, SIGKILL);
      for (int i = 0; i < 250 && Alive(p.pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++r.killed;
    } else {
      ++r.ended_gracefully;
    }
  }

  RunningProgram again;
  if (!running.empty()) {
    again = running.front();
  } else {
    again.executable = common::ResolveProgram(name);
    if (again.executable.empty()) {
      r.error = "no process of \"" + name +
                "\" runs and no program of that name was found beside "
                "Rekindler or on PATH";
      return r;
    }
  }
  r.started_path = again.executable;
  r.started = StartDetached(again);
  if (r.started < 0) r.error = "cannot start " + again.executable;
  return r;
}

}  // namespace rekindler
