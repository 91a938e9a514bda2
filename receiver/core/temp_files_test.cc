/*
 * Checks that created temporary names parse back to this process's id, that near-miss names are
 * rejected, and that cleanup removes only regular files of this process or of an ended one, only
 * at the top level of the folder.
 */
#include "receiver/core/temp_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "common/test_support.h"

namespace receiver {
namespace {

namespace fs = std::filesystem;
using common::testing::TempDir;
using common::testing::WriteFile;

TEST(DockrecvTempFiles, NamesAreShortAndRecognised) {
  TempDir dir;
  std::string path;
  const int fd = CreateTemporaryFile(dir.path(), path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string name = fs::path(path).filename().string();
  // A name is 10 prefix characters, the pid digits, a dash and 6 random characters, so 24 allows
  // pids of up to 7 digits.
  EXPECT_LE(name.size(), 24u) << name;
  pid_t pid = 0;
  EXPECT_TRUE(IsTemporaryName(name, &pid)) << name;
  EXPECT_EQ(pid, ::getpid());

  // These names fail, in order: no dash; random part of 3, then 7; empty pid; non-digit pid; a dot
  // in the random part; no leading dot; no dash at all; no prefix; pid 0.
  for (const char* other :
       {".dockrecv-", ".dockrecv-12-abc", ".dockrecv-12-abcdefg", ".dockrecv--abcdef",
        ".dockrecv-1x-abcdef", ".dockrecv-12-abc.ef", "dockrecv-12-abcdef", ".dockrecv-notes.txt",
        "report.txt", ".dockrecv-0-abcdef"}) {
    EXPECT_FALSE(IsTemporaryName(other)) << other;
  }
}

TEST(DockrecvTempFiles, LeftoversOfEndedProcessesGoAndNothingElse) {
  TempDir dir;
  const std::string root = dir.path() + "/";
  const std::string mine = ".dockrecv-" + std::to_string(::getpid()) + "-aB3xYz";
  // The value is below the 0x7fffffff limit, so it parses, and the kill probe finds no such
  // process.
  const std::string dead = ".dockrecv-2147483646-Qq0000";  // beyond any pid in use
  const std::string running = ".dockrecv-1-abcdef";        // pid 1 always runs
  for (const std::string& n : {mine, dead, running, std::string(".dockrecv-notes.txt"),
                               std::string("report.zip"), std::string(".dockrecv-12-abc")}) {
    WriteFile(root + n, "x");
  }
  fs::create_directories(root + ".dockrecv-999999-folder");  // not a regular file
  fs::create_directories(root + "sub");
  WriteFile(root + "sub/" + dead, "x");  // only the folder itself is looked at

  std::set<std::string> removed;
  // Only mine and dead qualify. The running pid, the non-matching names, the folder and the file
  // below "sub" all stay.
  EXPECT_EQ(RemoveLeftoverTemporaries(dir.path(), [&](const std::string& p) { removed.insert(p); }),
            2);
  EXPECT_EQ(removed, (std::set<std::string>{root + mine, root + dead}));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(root)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{running, ".dockrecv-notes.txt", "report.zip",
                                         ".dockrecv-12-abc", ".dockrecv-999999-folder", "sub"}));
  EXPECT_TRUE(fs::exists(root + "sub/" + dead));
  // A folder that cannot be opened gives 0 removed.
  EXPECT_EQ(RemoveLeftoverTemporaries(root + "missing"), 0);
}

}  // namespace
}  // namespace receiver
