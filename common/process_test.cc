#include "common/process.h"

#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/program_folder.h"
#include "common/test_support.h"

namespace common {
namespace {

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
  SetProgramFolderForTesting("");
}

}  // namespace
}  // namespace common
