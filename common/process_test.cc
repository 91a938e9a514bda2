/*
 * Tests the process functions against the live system: self-detection in /proc, the
 * program-folder-then-PATH order, the clean state of a spawned child as read from /proc/<pid>,
 * redirected streams with folder and environment, and the error texts of failed starts. Most
 * children here run with reap false so that WaitExit can collect their exit status.
 */
#include "common/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/program_folder.h"
#include "common/test_support.h"

namespace common {
namespace {

// The test binary itself is running, so it is found by its exact name, by the upper-cased name
// (compared without case) and by the full path from /proc/self/exe.
TEST(Process, FindsItselfByFileNameWithoutCaseAndByWholePath) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string name = std::filesystem::path(exe).filename().string();
  EXPECT_TRUE(IsProcessRunning(name));
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(IsProcessRunning(upper));
  EXPECT_TRUE(IsProcessRunning(exe));
  EXPECT_FALSE(IsProcessRunning("no-such-program-here"));
}

TEST(Process, ProgramFolderComesFirstThenPath) {
  testing::TempDir dir;
  SetProgramFolderForTesting(dir.path());
  EXPECT_EQ(ProgramFolder(), dir.path() + "/");
  EXPECT_EQ(ResolveProgram("sh"), "/usr/bin/sh");
  testing::WriteFile(dir.file("sh"), "#!/bin/sh\ntouch \"$1\"\n");
  std::filesystem::permissions(dir.file("sh"), std::filesystem::perms::owner_all);
  EXPECT_EQ(ResolveProgram("sh"), dir.file("sh"));
  EXPECT_EQ(ResolveProgram("no-such-program-here"), "");
  // Started with its argument: the local script creates the file.
  ASSERT_GT(StartProgram("sh", {dir.file("started")}), 0);
  for (int i = 0; i < 200 && !std::filesystem::exists(dir.file("started")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(dir.file("started")));
  EXPECT_EQ(StartProgram("no-such-program-here", {}), -1);
  // The empty text restores the real folder so that later tests see it.
  SetProgramFolderForTesting("");
}

// A line of /proc/<pid>/status, e.g. "SigIgn".
std::string StatusField(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The match includes the colon, so a longer field sharing the prefix is not taken. The value
    // is returned without leading blanks, or "?" when the field is absent.
    if (line.starts_with(field + ":")) {
      std::string v = line.substr(field.size() + 1);
      v.erase(0, v.find_first_not_of(" \t"));
      return v;
    }
  }
  return "?";
}

std::string ReadAll(int fd) {
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal maps to 128 plus the signal, so SIGTERM (15) gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The child holds only 0, 1 and 2, whatever we hold without close-on-exec; it starts with
// default signal dispositions and nothing blocked, even though we ignore SIGPIPE and block
// SIGUSR1; with new_session it leads a session of its own.
TEST(Process, ChildStartsCleanWhateverTheParentHolds) {
  const int leaked_socket = ::socket(AF_INET, SOCK_STREAM, 0);  // no SOCK_CLOEXEC on purpose
  int leaked_pipe[2];
  ASSERT_EQ(::pipe(leaked_pipe), 0);
  ASSERT_GE(leaked_socket, 3);
  // SIGPIPE is ignored and SIGUSR1 blocked only around the spawn, then both are restored, so the
  // rest of the test process is unchanged.
  struct sigaction old_pipe {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

  ProgramStart start;
  start.program = "/bin/sleep";
  start.args = {"30"};
  start.new_session = true;
  // reap is false so that WaitExit below can collect the exit status.
  start.reap = false;
  const SpawnResult r = SpawnProgram(start);

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::close(leaked_socket);
  ::close(leaked_pipe[0]);
  ::close(leaked_pipe[1]);
  ASSERT_TRUE(r.ok()) << r.error;

  // The new program's loader briefly holds the shared libraries it opens (as descriptor 3):
  // read the list again until the program runs on its own; a descriptor of ours stays.
  const std::vector<std::string> standard_only = {"0", "1", "2"};
  std::vector<std::string> fds;
  // Up to 100 tries 10 ms apart give the loader about one second to finish.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fds.clear();
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(r.pid) + "/fd"))
      fds.push_back(e.path().filename().string());
    std::sort(fds.begin(), fds.end());
    if (fds == standard_only) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(fds, standard_only);
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(r.pid) + "/fd/0"), "/dev/null");
  // Sixteen zero hex digits mean no signal is ignored or blocked, whatever the parent did.
  EXPECT_EQ(StatusField(r.pid, "SigIgn"), "0000000000000000");
  EXPECT_EQ(StatusField(r.pid, "SigBlk"), "0000000000000000");
  // With new_session, the child's session id equals its own pid.
  EXPECT_EQ(::getsid(r.pid), r.pid);
  ::kill(r.pid, SIGTERM);
  EXPECT_EQ(WaitExit(r.pid), 128 + SIGTERM);
}

// Standard streams redirected to our pipes, a working folder and an environment of our own.
TEST(Process, RedirectsWorkingFolderAndEnvironment) {
  testing::TempDir dir;
  int in[2], out[2], err[2];
  // With close-on-exec pipes, only the ends handed over as ChildStream descriptors reach the
  // child, through dup2, so the reads below can see end of file.
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  ProgramStart start;
  start.program = "sh";
  start.search_program_folder = false;
  start.args = {"-c", "pwd; echo \"$GREETING\"; cat; echo oops >&2"};
  start.environment = std::vector<std::string>{"GREETING=hello", "PATH=/usr/bin:/bin"};
  start.working_folder = dir.path();
  start.std_in = ChildStream::Descriptor(in[0]);
  start.std_out = ChildStream::Descriptor(out[1]);
  start.std_err = ChildStream::Descriptor(err[1]);
  start.reap = false;
  // After the spawn, the parent closes its copies of the child's ends, or ReadAll below would
  // never see end of file.
  const SpawnResult r = SpawnProgram(start);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(::write(in[1], "piped\n", 6), 6);
  ::close(in[1]);
  // stdout is drained before stderr; the child's short outputs fit in the pipe buffers, so neither
  // side blocks.
  const std::string stdout_text = ReadAll(out[0]);
  const std::string stderr_text = ReadAll(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  EXPECT_EQ(WaitExit(r.pid), 0);
  // The expected folder is canonicalized, as pwd here reports it with links resolved.
  EXPECT_EQ(stdout_text, std::filesystem::canonical(dir.path()).string() + "\nhello\npiped\n");
  EXPECT_EQ(stderr_text, "oops\n");
}

TEST(Process, FailuresComeBackWithTheSystemsReason) {
  testing::TempDir dir;
  testing::WriteFile(dir.file("not-executable"), "#!/bin/sh\n");
  struct Case {
    std::string program;
    std::string working_folder;
    std::string reason;
  };
  // The four failure paths: a bare name not found, a missing path (errno from access), a
  // non-executable file (EACCES from access), and a chdir failure reported by the child.
  const Case cases[] = {
      {"no-such-program-here", "", "not found in the program folder or on PATH"},
      {dir.file("missing"), "", "No such file or directory"},
      {dir.file("not-executable"), "", "Permission denied"},
      {"/bin/true", dir.file("no-such-folder"), "No such file or directory"},
  };
  for (const Case& c : cases) {
    ProgramStart start;
    start.program = c.program;
    start.working_folder = c.working_folder;
    const SpawnResult r = SpawnProgram(start);
    EXPECT_FALSE(r.ok()) << c.program;
    EXPECT_EQ(r.pid, -1);
    // Each message names the program as given and ends with the reason, such as "...: Permission
    // denied".
    EXPECT_NE(r.error.find("'" + c.program), std::string::npos) << r.error;
    EXPECT_TRUE(r.error.ends_with(c.reason)) << r.error;
  }
  std::string error;
  EXPECT_EQ(StartProgram("no-such-program-here", {}, &error), -1);
  EXPECT_NE(error.find("no-such-program-here"), std::string::npos);
}

}  // namespace
}  // namespace common
