/*
 * Finds processes by executable file name through /proc, ends them with SIGTERM and then SIGKILL
 * after one shared deadline, and starts each again from the executable, arguments and working
 * folder captured before it was ended. FindByName reads each process's exe, cmdline and cwd once;
 * Restart signals, polls Alive, and hands each captured RunningProgram to StartDetached. When
 * nothing runs, one program resolved from the name is started without arguments. A failed start is
 * added to the result's error while the remaining starts still go ahead.
 */
#include "uploader/rekindler/restart.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/process.h"

namespace rekindler {

namespace fs = std::filesystem;

namespace {

// True while the process exists and is not a zombie waiting for its parent.
bool Alive(pid_t pid) {
  // A missing stat file means the process is gone; state 'Z' or 'X' after the last ')' counts as
  // ended, since a zombie only waits for its parent.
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
  // cmdline "app" NUL "-v" NUL "x" NUL yields "app", "-v", "x"; argv[0] is dropped and the final
  // NUL adds no empty argument.
  while (std::getline(cmd, arg, '\0')) {
    if (!first) out.push_back(arg);
    first = false;
  }
  return out;
}

// Starts `p` again through the common program start: its own folder and arguments, a
// session of its own, only the standard streams.
pid_t StartDetached(const RunningProgram& p, std::string& error) {
  common::ProgramStart start;
  start.program = p.executable;
  start.args = p.args;
  start.working_folder = p.working_folder;
  start.new_session = true;
  const common::SpawnResult r = common::SpawnProgram(start);
  // On failure the result is -1 and error holds SpawnProgram's reason.
  if (!r.ok()) error = r.error;
  return r.ok() ? r.pid : -1;
}

}  // namespace

std::vector<RunningProgram> FindByName(const std::string& name) {
  std::vector<RunningProgram> out;
  std::error_code ec;
  const pid_t self = ::getpid();
  // If /proc cannot be read, ec is set and the list stays empty.
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string id = entry.path().filename().string();
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(id));
    // This process is skipped so a Rekindler of the same name never ends itself; exited processes
    // and zombies are skipped too.
    if (pid == self || !Alive(pid)) continue;
    std::error_code e2;
    std::string exe = fs::read_symlink(entry.path() / "exe", e2).string();
    // A process that exits during the scan, or whose link cannot be read, is skipped.
    if (e2) continue;
    const std::string deleted = " (deleted)";
    // An executable replaced or removed on disk shows with " (deleted)"; the suffix is dropped so
    // the name still matches and the restart uses the path on disk.
    if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
    if (fs::path(exe).filename().string() != name) continue;
    RunningProgram p;
    p.pid = pid;
    p.executable = exe;
    p.args = Arguments(pid);
    // A failed cwd read leaves working_folder empty.
    p.working_folder = fs::read_symlink(entry.path() / "cwd", e2).string();
    out.push_back(std::move(p));
  }
  return out;
}

RestartResult Restart(const std::string& name, int grace_ms) {
  RestartResult r;
  std::vector<RunningProgram> running = FindByName(name);
  // Every process gets SIGTERM before any waiting, so all wind down together within one grace
  // period.
  for (const RunningProgram& p : running) ::kill(p.pid, SIGTERM);
  // One deadline for all: with 10000 ms and three slow processes the total wait is about 10 s, not
  // 30 s; with 0 any process still alive is killed at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  for (const RunningProgram& p : running) {
    while (Alive(p.pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (Alive(p.pid)) {
      ::kill(p.pid, SIGKILL);
      // Waits up to 250 × 20 ms = 5 s for the killed process to vanish; it counts as killed either
      // way.
      for (int i = 0; i < 250 && Alive(p.pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++r.killed;
    } else {
      // A process that had already exited before its SIGTERM also counts here.
      ++r.ended_gracefully;
    }
  }

  // Each process that was ended starts again as it ran: its executable, its folder, its
  // arguments (read before it was ended).
  std::vector<RunningProgram> again = running;
  // With no process found, one program resolved by name is started with no arguments and an empty
  // working folder.
  if (again.empty()) {
    RunningProgram fresh;
    fresh.executable = common::ResolveProgram(name);
    if (fresh.executable.empty()) {
      r.error = "no process of \"" + name +
                "\" runs and no program of that name was found beside "
                "Rekindler or on PATH";
      return r;
    }
    again.push_back(std::move(fresh));
  }
  for (const RunningProgram& p : again) {
    std::string error;
    const pid_t pid = StartDetached(p, error);
    if (pid < 0) {
      // Errors are joined with "; " and the loop goes on, so one failed start does not stop the
      // others.
      if (!r.error.empty()) r.error += "; ";
      r.error += error;
      continue;
    }
    // started and started_paths grow together, keeping their indexes aligned.
    r.started.push_back(pid);
    r.started_paths.push_back(p.executable);
  }
  return r;
}

}  // namespace rekindler
