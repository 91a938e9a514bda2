// Rekindler restarts a stand-in program: a copy of sleep under a name of its own.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/test_support.h"
#include "uploader/tests/child_process.h"

namespace {

// Path of the Rekindler binary, set from --rekindler in main; SetUp fails every test while it is
// empty.
std::string g_rekindler;

// Pids of processes whose executable is `path`, with their arguments.
std::vector<std::pair<pid_t, std::string>> Running(const std::string& path) {
  // Matches the full executable path, unlike FindByName's file-name match, and keeps the raw
  // cmdline with its NUL separators.
  std::vector<std::pair<pid_t, std::string>> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string id = e.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path() / "exe", ec).string() != path || ec) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // Zombies are skipped: the state letter sits two characters after the last ')', because the
    // command name in parentheses may itself hold ')' or spaces.
    if (line.size() > line.rfind(')') + 2 && line[line.rfind(')') + 2] == 'Z') continue;
    std::ifstream cmd(e.path() / "cmdline", std::ios::binary);
    std::string args((std::istreambuf_iterator<char>(cmd)), {});
    out.emplace_back(static_cast<pid_t>(std::stol(id)), args);
  }
  return out;
}

class RekindlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(g_rekindler.empty()) << "run with --rekindler <path>";
    // The copy of sleep carries the test's pid in its name, so no other sleep process and no
    // parallel test run matches it.
    standin_ = dir_.file("standin-" + std::to_string(::getpid()));
    std::filesystem::copy_file("/bin/sleep", standin_);
  }
  void TearDown() override {
    // Rekindler starts the copies in a session of their own, not as this test's children, so they
    // are found through /proc and killed here.
    for (auto& [pid, args] : Running(standin_)) ::kill(pid, SIGKILL);
  }
  common::testing::TempDir dir_;
  std::string standin_;
};

TEST_F(RekindlerTest, EndsTheProgramAndStartsItAgainWithItsArguments) {
  uploader::testing::ChildProcess old(standin_, {"300"});
  // Gives the child time to exec, so /proc shows the copy as its executable before Rekindler
  // looks.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string name = std::filesystem::path(standin_).filename();
  uploader::testing::ChildProcess rekindler(g_rekindler, {name, "--grace", "5"});
  // 30 s covers the 5 s grace and the start.
  ASSERT_EQ(rekindler.Wait(30000), 0) << rekindler.Output();
  // The expected 128 + SIGTERM marks an end by Rekindler's SIGTERM, not by the later SIGKILL.
  EXPECT_EQ(old.Wait(5000), 128 + SIGTERM);  // ended gracefully
  auto now = Running(standin_);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0].first, old.pid());
  // The restarted process must have the full path as argv[0] and keep the argument "300".
  EXPECT_EQ(now[0].second, standin_ + std::string(1, '\0') + "300" + std::string(1, '\0'));
  EXPECT_NE(rekindler.Output().find("1 ended, 0 killed"), std::string::npos) << rekindler.Output();
}

// Two processes of one name, from different folders, with different arguments and working
// folders: both are ended and each starts again as it ran.
TEST_F(RekindlerTest, StartsEveryEndedProcessAgainAsItRan) {
  const std::string name = std::filesystem::path(standin_).filename();
  const std::string a = dir_.file("a"), b = dir_.file("b");
  for (const std::string& d : {a, b}) {
    std::filesystem::create_directories(d + "/work");
    // Each folder gets a copy under the same file name, so one name matches two executables.
    std::filesystem::copy_file(standin_, d + "/" + name);
  }
  // Each started from its own working folder (through the shell's cd; sleep does not care).
  uploader::testing::ChildProcess first("/bin/sh",
                                        {"-c", "cd " + a + "/work && exec ./../" + name + " 301"});
  // The two argv[0] spellings are relative and differ, yet each process's exe link resolves to an
  // absolute path that Rekindler restarts from.
  uploader::testing::ChildProcess second("/bin/sh",
                                         {"-c", "cd " + b + "/work && exec ../" + name + " 302 1"});
  // Both shells need time to cd and exec before Rekindler scans /proc.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  uploader::testing::ChildProcess rekindler(g_rekindler, {name, "--grace", "5"});
  ASSERT_EQ(rekindler.Wait(30000), 0) << rekindler.Output();
  EXPECT_NE(rekindler.Output().find("2 ended, 0 killed"), std::string::npos) << rekindler.Output();
  // cmdline separates arguments with NUL, so "302" and "1" compare as "302" NUL "1".
  for (const auto& [folder, args] :
       {std::pair<std::string, std::string>{a, "301"},
        std::pair<std::string, std::string>{b, std::string("302") + '\0' + "1"}}) {
    const auto now = Running(folder + "/" + name);
    ASSERT_EQ(now.size(), 1u) << folder;
    EXPECT_NE(now[0].first, first.pid());
    EXPECT_NE(now[0].first, second.pid());
    // argv[0] is the executable's path; the arguments follow as they were.
    const std::string& cmdline = now[0].second;
    // ends_with leaves argv[0] unchecked; only the arguments after it must match.
    EXPECT_TRUE(cmdline.ends_with(std::string(1, '\0') + args + std::string(1, '\0'))) << folder;
    // Each restarted process must run in its own work folder, read before it was ended.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(now[0].first) + "/cwd"),
              folder + "/work");
  }
  // TearDown scans only the copy at standin_, so the copies in a and b are killed here.
  for (const std::string& d : {a, b}) {
    for (auto& [pid, args] : Running(d + "/" + name)) ::kill(pid, SIGKILL);
  }
}

TEST_F(RekindlerTest, ClearErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // No argument, a path and a non-numeric grace are usage errors (2); an unknown name with nothing
  // running fails the restart (1).
  const Case cases[] = {
      {{}, 2},
      {{"a/b"}, 2},
      {{"x", "--grace", "soon"}, 2},
      {{"no-such-program-anywhere-4711"}, 1},
  };
  for (const Case& c : cases) {
    uploader::testing::ChildProcess p(g_rekindler, c.args);
    EXPECT_EQ(p.Wait(10000), c.status) << (c.args.empty() ? "" : c.args[0]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Only --rekindler followed by a value is taken; InitGoogleTest has already removed gtest's own
  // flags from argv.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--rekindler") g_rekindler = argv[++i];
  }
  return RUN_ALL_TESTS();
}
