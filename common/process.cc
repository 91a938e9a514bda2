/*
 * Finds running processes through /proc, resolves program names against the program folder and
 * PATH, and starts programs with fork and execve. SpawnProgram resolves the path and builds argv
 * and envp before forking, with every signal blocked around fork. In the child, RunChild resets
 * signals, sets up descriptors 0 to 2, closes the others except the report pipe, changes folder
 * and session, then execs. A failed step comes back as (step, errno) through that close-on-exec
 * pipe, and end of file means the program runs. The pid then goes to a reaping thread or to the
 * caller.
 */
#include "common/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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
    // The kernel appends " (deleted)" to the link once the executable file has been removed, so
    // the suffix is stripped to keep the name comparable.
    if (s.size() > deleted.size() && s.ends_with(deleted)) s.resize(s.size() - deleted.size());
    return s;
  }
  // This fallback is used when the link cannot be read, for example for another user's process:
  // the first NUL-terminated field of cmdline. A kernel thread has an empty one, which the caller
  // skips.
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

namespace {

std::string SearchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t pos = 0;
  // An empty entry, as from a doubled or trailing ':', is skipped rather than taken as the current
  // folder. The loop ends once pos passes the end, so "a:" checks a and then the empty tail.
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

// In the child between fork and exec: only async-signal-safe calls, no allocation.
// A failure is written to `report` as (step, errno) and the child ends with 127.
[[noreturn]] void ChildFail(int report, int step) {
  // errno goes into the array before write can change it; these 8 bytes are what the parent's read
  // receives.
  const int data[2] = {step, errno};
  (void)!::write(report, data, sizeof data);
  ::_exit(127);
}

enum ChildStep { kStepStream = 1, kStepFolder, kStepSession, kStepExec };

bool SetUpStream(const ChildStream& s, int target) {
  switch (s.kind) {
    case ChildStream::Kind::kInherit:
      return true;
    case ChildStream::Kind::kNull: {
      const int fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      if (fd < 0) return false;
      // If `target` was closed, open returns that number directly (lowest free), and dup2 followed
      // by close would close the only copy.
      if (fd == target) return true;
      const bool ok = ::dup2(fd, target) == target;
      ::close(fd);
      return ok;
    }
    case ChildStream::Kind::kDescriptor:
      // A descriptor already in place would keep close-on-exec, because dup2 onto itself changes
      // nothing, so the flag is cleared instead. A dup2 copy never carries it.
      if (s.fd == target) return ::fcntl(target, F_SETFD, 0) == 0;
      return ::dup2(s.fd, target) == target;
  }
  return false;
}

// Closes every descriptor from `from` on except `keep`.
void CloseFrom(int from, int keep) {
  // With keep inside the range, the range is split around it: from 3 with keep 5 closes 3..4, then
  // 6 onwards.
  if (keep >= from) {
    if (keep > from &&
        ::close_range(static_cast<unsigned>(from), static_cast<unsigned>(keep - 1), 0) != 0) {
      for (int fd = from; fd < keep; ++fd) ::close(fd);
    }
    from = keep + 1;
  }
  // If close_range fails, descriptors are closed one by one up to the soft limit, or up to 65536
  // when the limit is unlimited or unreadable.
  if (::close_range(static_cast<unsigned>(from), ~0U, 0) != 0) {
    rlimit lim{};
    const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                           ? lim.rlim_cur
                           : 65536;
    for (rlim_t fd = static_cast<rlim_t>(from); fd < top; ++fd) {
      if (static_cast<int>(fd) != keep) ::close(static_cast<int>(fd));
    }
  }
}

[[noreturn]] void RunChild(const ProgramStart& start, const char* path, char* const* argv,
                           char* const* envp, int report) {
  // Default dispositions, set while every signal is still blocked (the parent blocked them
  // around fork): a handler of the parent never runs in the child, and an ignored signal,
  // which exec would keep ignored, is handled by default again.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_DFL) {
      ::sigaction(sig, &dfl, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Streams are set up before CloseFrom, because a kDescriptor source is 3 or above and would
  // otherwise be closed first.
  if (!SetUpStream(start.std_in, 0) || !SetUpStream(start.std_out, 1) ||
      !SetUpStream(start.std_err, 2)) {
    ChildFail(report, kStepStream);
  }
  // The report pipe stays open here; being close-on-exec, it closes by itself when execve
  // succeeds, which the parent reads as end of file.
  CloseFrom(3, report);
  if (!start.working_folder.empty() && ::chdir(start.working_folder.c_str()) != 0) {
    ChildFail(report, kStepFolder);
  }
  if (start.new_session && ::setsid() < 0) ChildFail(report, kStepSession);
  ::execve(path, argv, envp);
  ChildFail(report, kStepExec);
}

void Reap(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

std::string ResolveProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  const fs::path local = fs::path(ProgramFolder()) / name;
  if (IsExecutableFile(local)) return local.string();
  return SearchPath(name);
}

std::string ResolveOnPath(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  return SearchPath(name);
}

SpawnResult SpawnProgram(const ProgramStart& start) {
  SpawnResult r;
  r.path =
      start.search_program_folder ? ResolveProgram(start.program) : ResolveOnPath(start.program);
  if (r.path.empty()) {
    r.path = start.program;
    std::string why;
    // A path gets the errno of access, or EACCES when access passes but the path is no regular
    // file, such as a folder. A bare name gets a search message.
    if (start.program.find('/') != std::string::npos) {
      // The path names something that is not an executable file.
      why = std::strerror(::access(start.program.c_str(), X_OK) != 0 ? errno : EACCES);
    } else {
      why = start.search_program_folder ? "not found in the program folder or on PATH"
                                        : "not found on PATH";
    }
    r.error = "cannot start '" + start.program + "': " + why;
    return r;
  }
  // argv and envp are built before fork because the child must not allocate. Their pointers into
  // text and env_text stay valid because neither vector changes afterwards.
  std::vector<std::string> text = {r.path};
  text.insert(text.end(), start.args.begin(), start.args.end());
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  std::vector<char*> envp;
  if (start.environment) {
    env_text = *start.environment;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  // The child tells why it could not run the program through a close-on-exec pipe: end of
  // file without data means the program runs.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    r.error = "cannot start '" + r.path + "': " + std::strerror(errno);
    return r;
  }
  char* const* env = start.environment ? envp.data() : environ;
  sigset_t all, before;
  // With every signal blocked, no parent handler can run in the child before RunChild resets
  // dispositions. The parent's mask is restored right after fork.
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid == 0) RunChild(start, r.path.c_str(), argv.data(), env, report[1]);
  // The fork errno is saved before pthread_sigmask and close can overwrite it.
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    r.error = "cannot start '" + r.path + "': " + std::strerror(fork_error);
    return r;
  }
  int failure[2] = {0, 0};
  ssize_t got;
  // A result of 0 means the pipe closed on exec and the program runs; more than 0 means the child
  // failed a step.
  while ((got = ::read(report[0], failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got > 0) {
    int status = 0;
    // The failed child has ended with 127; waiting for it here leaves no zombie, whatever `reap`
    // says.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const char* what = failure[0] == kStepFolder    ? " in '"
                       : failure[0] == kStepStream  ? " (standard streams)"
                       : failure[0] == kStepSession ? " (new session)"
                                                    : "";
    // For example, kStepFolder with working folder /x and ENOENT gives: cannot start '/bin/true'
    // in '/x': No such file or directory.
    r.error = "cannot start '" + r.path + "'" + what +
              (failure[0] == kStepFolder ? start.working_folder + "'" : "") + ": " +
              std::strerror(failure[1]);
    return r;
  }
  r.pid = pid;
  if (start.reap) Reap(pid);
  return r;
}

int StartProgram(const std::string& name, const std::vector<std::string>& args,
                 std::string* error) {
  ProgramStart start;
  start.program = name;
  start.args = args;
  const SpawnResult r = SpawnProgram(start);
  if (!r.ok() && error) *error = r.error;
  return r.ok() ? r.pid : -1;
}

bool SetCloseOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return false;
  // When the flag is already set, no second fcntl is made.
  return (flags & FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// malloc_trim(0) returns free heap held by glibc's allocator to the system, keeping no extra
// padding.
void TrimWorkingSet() {
  ::malloc_trim(0);
}

}  // namespace common
