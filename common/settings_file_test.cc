/*
 * Tests settings-file writing, mostly writing through WriteIniString and reading through
 * ReadIniString; the last test calls UpdateSettingsFile directly. Writers in two threads and in
 * two forked processes each add a thousand keys, and none may be lost. Mode and owner must survive
 * a rewrite, links must be followed, missing folders must be made, and failures must leave the
 * file as it was. Failure cases run in a forked child, so dropping privileges or lowering the file
 * size limit never touches the test process; the child reports back through its exit status or a
 * pipe.
 */
#include "common/settings_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "common/ini_file.h"
#include "common/test_support.h"

namespace common {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr int kWrites = 1000;
// Used as both user and group id with chown, setuid and setgid; only runs as root depend on it.
constexpr uid_t kNobody = 65534;

// Writes keys <prefix>0 .. <prefix>999 one write each; false when a write failed.
bool WriteKeys(const std::string& path, const std::string& prefix) {
  try {
    // Each key takes its own WriteIniString call, so every key is a separate read-modify-write
    // that interleaving writers could overwrite.
    for (int i = 0; i < kWrites; ++i) {
      WriteIniString(path, "DATABASE", prefix + std::to_string(i), std::to_string(i));
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Counts the keys of both writers that the file holds with their value.
int KeysKept(const std::string& path) {
  const std::string text = ReadFile(path);
  int kept = 0;
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < kWrites; ++i) {
      const std::string n = std::to_string(i);
      // A key counts only when its value equals its index, so 2000 means both writers kept every
      // key.
      kept += FindIniValue(text, "DATABASE", prefix + n, "") == n;
    }
  }
  return kept;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  // Names are sorted, so comparisons do not depend on the order the folder lists them in.
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A scratch folder on the memory file system when there is one: every write is synced, which
// on a disk costs far more than the locking these tests look at.
class MemoryDir {
 public:
  MemoryDir() {
    // Uses /dev/shm when it is a folder, otherwise the system temp folder; mkdtemp replaces XXXXXX
    // to make a fresh folder.
    std::string tmpl = fs::is_directory("/dev/shm")
                           ? "/dev/shm/workshop-XXXXXX"
                           : (fs::temp_directory_path() / "workshop-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~MemoryDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

TEST(SettingsFile, ConcurrentWritersInOneProcessLoseNoKey) {
  MemoryDir dir;
  const std::string path = dir.file("configure.ini");
  WriteFile(path, "[DATABASE]\nserver=(Local)\n");
  bool ok_a = false, ok_b = false;
  // Two threads in one process: the per-file mutex is what must keep their read-modify-writes
  // apart.
  std::thread a([&] { ok_a = WriteKeys(path, "a"); });
  std::thread b([&] { ok_b = WriteKeys(path, "b"); });
  a.join();
  b.join();
  EXPECT_TRUE(ok_a && ok_b);
  EXPECT_EQ(KeysKept(path), 2 * kWrites);
  // The key written before the threads started must also survive.
  EXPECT_EQ(ReadIniString(path, "DATABASE", "server", ""), "(Local)");
  // Only the file and its lock file: no temporary file left behind.
  EXPECT_EQ(FolderEntries(dir.path()),
            (std::vector<std::string>{"configure.ini", "configure.ini.lock"}));
}

TEST(SettingsFile, ConcurrentWriterProcessesLoseNoKey) {
  MemoryDir dir;
  const std::string path = dir.file("configure.ini");
  WriteFile(path, "[DATABASE]\nserver=(Local)\n");
  pid_t children[2];
  const char* prefixes[2] = {"a", "b"};
  for (int i = 0; i < 2; ++i) {
    // Forked children are separate processes, so only the flock on the lock file keeps their
    // writes apart.
    children[i] = ::fork();
    ASSERT_GE(children[i], 0);
    // _exit skips atexit handlers and static destructors copied from the test process; exit status
    // 0 means every write succeeded.
    if (children[i] == 0) ::_exit(WriteKeys(path, prefixes[i]) ? 0 : 1);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(KeysKept(path), 2 * kWrites);
  EXPECT_EQ(ReadIniString(path, "DATABASE", "server", ""), "(Local)");
}

TEST(SettingsFile, ModeAndOwnerAreKeptAndNewFilesAre0640) {
  TempDir dir;
  const std::string path = dir.file("configure.ini");
  WriteFile(path, "[DATABASE]\npassword=old\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // Changing the owner needs root; under another account only the mode is checked.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  }
  WriteIniString(path, "DATABASE", "password", "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
  }
  EXPECT_EQ(ReadIniString(path, "DATABASE", "password", ""), "new");

  // Under umask 0, a mode of 0640 on the new file shows it was set explicitly rather than narrowed
  // from a wider mode.
  const mode_t old_umask = ::umask(0);
  WriteIniString(dir.file("fresh.ini"), "s", "k", "v");
  ::umask(old_umask);
  ASSERT_EQ(::stat(dir.file("fresh.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(SettingsFile, SymbolicLinkStaysALinkAndItsTargetIsWritten) {
  TempDir dir;
  fs::create_directories(dir.file("etc"));
  fs::create_directories(dir.file("prog"));
  const std::string target = dir.file("etc/configure.ini");
  const std::string link = dir.file("prog/configure.ini");
  WriteFile(target, "[DATABASE]\r\nserver=x\r\n");
  // A relative target is resolved against the link's folder prog, so it points at
  // etc/configure.ini.
  fs::create_symlink("../etc/configure.ini", link);
  WriteIniString(link, "DATABASE", "server", "y");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "../etc/configure.ini");
  EXPECT_EQ(ReadFile(target), "[DATABASE]\r\nserver=y\r\n");
  // The lock file and the temporary file live beside the target, not beside the link.
  EXPECT_EQ(FolderEntries(dir.file("prog")), std::vector<std::string>{"configure.ini"});

  // A dangling link: the file comes into being where it points.
  fs::create_symlink("../etc/later.ini", dir.file("prog/later.ini"));
  // etc/later.ini does not exist yet, so this link dangles.
  WriteIniString(dir.file("prog/later.ini"), "s", "k", "v");
  EXPECT_TRUE(fs::is_symlink(dir.file("prog/later.ini")));
  EXPECT_EQ(ReadFile(dir.file("etc/later.ini")), "[s]\nk=v\n");
}

TEST(SettingsFile, MissingFoldersAreCreated) {
  TempDir dir;
  // Both home and .config are missing; the writer must create them before it locks or writes.
  const std::string path = dir.file("home/.config/Ledgerwell.ini");
  WriteIniString(path, "set", "path", "/opt/workshop/Ledgerwell/");
  EXPECT_EQ(ReadIniString(path, "set", "path", ""), "/opt/workshop/Ledgerwell/");
}

// The write fails as an account that may not write the folder; the message names the file.
TEST(SettingsFile, UnwritableFolderReportsTheFile) {
  TempDir dir;
  fs::create_directories(dir.file("locked"));
  const std::string path = dir.file("locked/configure.ini");
  WriteFile(path, "[DATABASE]\nserver=x\n");
  ::chmod(dir.file("locked").c_str(), 0555);
  ::chmod(dir.path().c_str(), 0755);
  // The child's error message comes back through this pipe, because EXPECTs in the child would not
  // reach this process's results.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Root would not be stopped by the folder mode, so the child becomes kNobody first; setgid
    // must come before setuid, and exit 3 reports a failed switch.
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
    std::string message = "no error";
    try {
      WriteIniString(path, "DATABASE", "server", "y");
    } catch (const IniError& e) {
      message = e.what();
    }
    (void)!::write(pipe_fds[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string message;
  char buffer[512];
  // Reads until the child's end closes at exit, so the whole message is gathered.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The message must name the path exactly as it was given.
  EXPECT_NE(message.find("cannot write " + path + ": "), std::string::npos) << message;
  EXPECT_EQ(ReadFile(path), "[DATABASE]\nserver=x\n");
}

// A write that fails half-way (the file size limit stops it, also for root) leaves the file
// as it was and no temporary file.
TEST(SettingsFile, WriteFailingHalfWayLeavesTheFile) {
  TempDir dir;
  const std::string path = dir.file("configure.ini");
  WriteFile(path, "[DATABASE]\nserver=x\n");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Writes past byte 16 of a file fail, so the temporary file takes only part of the new text
    // (over a hundred bytes) before the write stops.
    rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Exit 1 means no IniError was thrown; exit 2 means one was thrown with another message.
    try {
      WriteIniString(path, "DATABASE", "password", std::string(100, 'p'));
    } catch (const IniError& e) {
      ::_exit(std::string(e.what()).find("cannot write " + path + ": ") == 0 ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(path), "[DATABASE]\nserver=x\n");
  // The lock file stays; only the temporary file must be gone.
  EXPECT_EQ(FolderEntries(dir.path()),
            (std::vector<std::string>{"configure.ini", "configure.ini.lock"}));
}

TEST(SettingsFile, EditSeesTheCurrentTextAndMayLeaveTheFileAlone) {
  TempDir dir;
  const std::string path = dir.file("s.txt");
  std::optional<std::string> seen = "unset";
  // No file exists yet, so the edit must receive std::nullopt.
  EXPECT_TRUE(UpdateSettingsFile(path, [&](const std::optional<std::string>& current) {
    seen = current;
    return std::optional<std::string>("one");
  }));
  EXPECT_EQ(seen, std::nullopt);
  // Returning std::nullopt leaves the file alone, and the call returns false.
  EXPECT_FALSE(UpdateSettingsFile(path, [&](const std::optional<std::string>& current) {
    seen = current;
    return std::optional<std::string>();
  }));
  EXPECT_EQ(seen, "one");
  // The same text as the one stored: nothing is written and false is returned.
  EXPECT_FALSE(
      UpdateSettingsFile(path, [](const auto&) { return std::optional<std::string>("one"); }));
  EXPECT_EQ(ReadFile(path), "one");
  // The edit's own exception type passes through, and the file keeps its text.
  EXPECT_THROW(UpdateSettingsFile(path,
                                  [](const auto&) -> std::optional<std::string> {
                                    throw std::runtime_error("refused");
                                  }),
               std::runtime_error);
  EXPECT_EQ(ReadFile(path), "one");
}

}  // namespace
}  // namespace common
