/*
 * Tests DailyLog's three line forms by writing through a FixedClock into a TempDir and reading the
 * files back with ReadFile. The clock decides both the file's date and the time in each line, so
 * moving it with Set stands in for time passing between calls. The retention days are process-wide
 * state: tests that call SetLogRetentionDays change it for the whole test binary, and the pruning
 * test puts the default back at its end. The cases cover layouts, day rollover, empty and
 * multi-line messages, unwritable folders, descriptor exhaustion, concurrent writers, retention
 * and standard-error reporting.
 */
#include "common/daily_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "common/test_support.h"

namespace common {
namespace {

using testing::ReadFile;
using testing::TempDir;

// Builds a LocalTime from year, month, day, hour, minute and second, with the trailing field left
// 0.
LocalTime At(int y, int mo, int d, int h, int mi, int s) {
  return {y, mo, d, h, mi, s, 0};
}

// One call per form on 2009-04-15 12:30:05 shows the two-digit year in every name ("090415"). The
// kFerrysend line carries only the time, "123005", and its file goes under "log/".
TEST(DailyLog, LineLayoutsAndFileNamesOfTheThreeForms) {
  TempDir dir;
  FixedClock clock(At(2009, 4, 15, 12, 30, 5));
  DailyLog(DailyLog::Form::kLedgerwell, dir.path(), &clock).Write("应用程序启动");
  DailyLog(DailyLog::Form::kFerrysend, dir.path(), &clock).Write("数据库连接失败");
  DailyLog(DailyLog::Form::kLevyhall, dir.path(), &clock).Write("[00] hello");
  EXPECT_EQ(ReadFile(dir.file("Ledgerwell090415.log")), "  09-04-15 12:30:05  应用程序启动\r\n");
  EXPECT_EQ(ReadFile(dir.file("log/err090415.log")), "123005 : 数据库连接失败\r\n");
  EXPECT_EQ(ReadFile(dir.file("Levyhall090415.log")), "  [00] hello\r\n");
}

// A single DailyLog object follows the clock: the two lines at 23:59:59 append to 261231, and the
// line at 00:00:00 after Set goes to a new 270101 file. The date is read on each Write, not when
// the object is made.
TEST(DailyLog, MidnightOpensANewFileAndLaterCallsAppend) {
  TempDir dir;
  FixedClock clock(At(2026, 12, 31, 23, 59, 59));
  DailyLog log(DailyLog::Form::kLedgerwell, dir.path(), &clock);
  log.Write("a");
  log.Write("b");
  clock.Set(At(2027, 1, 1, 0, 0, 0));
  log.Write("c");
  EXPECT_EQ(ReadFile(dir.file("Ledgerwell261231.log")),
            "  26-12-31 23:59:59  a\r\n  26-12-31 23:59:59  b\r\n");
  EXPECT_EQ(ReadFile(dir.file("Ledgerwell270101.log")), "  27-01-01 00:00:00  c\r\n");
}

// An empty message still gives a full line with its prefix. In "one\r\ntwo" only the first line
// gets the "  " prefix, because the message is copied as it stands.
TEST(DailyLog, EmptyAndMultiLineMessagesAreWrittenUnchanged) {
  TempDir dir;
  FixedClock clock(At(2026, 1, 2, 3, 4, 5));
  DailyLog(DailyLog::Form::kLedgerwell, dir.path(), &clock).Write("");
  DailyLog(DailyLog::Form::kLevyhall, dir.path(), &clock).Write("");
  DailyLog(DailyLog::Form::kLevyhall, dir.path(), &clock).Write("one\r\ntwo");
  EXPECT_EQ(ReadFile(dir.file("Ledgerwell260102.log")), "  26-01-02 03:04:05  \r\n");
  EXPECT_EQ(ReadFile(dir.file("Levyhall260102.log")), "  \r\n  one\r\ntwo\r\n");
}

// The first Write targets a folder that does not exist; kLedgerwell swallows that failure.
TEST(DailyLog, UnwritableFolderLosesTheLineQuietlyAndDoesNotBlock) {
  TempDir dir;
  const std::string missing = dir.file("no/such/folder");
  FixedClock clock(At(2026, 1, 2, 3, 4, 5));
  DailyLog log(DailyLog::Form::kLedgerwell, missing, &clock);
  EXPECT_NO_THROW(log.Write("lost"));
  // The lock was released: writers on other threads are not blocked.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back(
        [&] { DailyLog(DailyLog::Form::kLedgerwell, dir.path(), &clock).Write("x"); });
  }
  for (auto& t : threads) t.join();
  // Each line "  26-01-02 03:04:05  x\r\n" is 2 + 17 + 2 + 1 + 2 = 24 bytes, so four threads give
  // 96. This is only reached if the failed Write released the lock.
  EXPECT_EQ(ReadFile(dir.file("Ledgerwell260102.log")).size(), 4u * 24u);
}

// Only kLedgerwell and kFerrysend are driven here. Because kFerrysend throws LogError when it
// cannot open the file, the EXPECT_NO_THROW below shows its reserved descriptor was used.
TEST(DailyLog, LinesStillReachTheFileWhenTheProcessIsOutOfDescriptors) {
  TempDir dir;
  FixedClock clock(At(2026, 12, 13, 3, 0, 0));
  for (auto form : {DailyLog::Form::kLedgerwell, DailyLog::Form::kFerrysend}) {
    DailyLog log(form, dir.path(), &clock);
    log.Write("before");
    // Every descriptor the process may have is taken.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // A soft limit of 64 keeps the loop that exhausts the table short.
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
    // EMFILE shows the loop stopped at the descriptor limit and not at some other open failure.
    ASSERT_EQ(errno, EMFILE);
    EXPECT_NO_THROW(log.Write("accept failed: Too many open files"));
    EXPECT_NO_THROW(log.Write("and again"));
    for (int fd : taken) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    log.Write("after");
    const std::string text = ReadFile(dir.file(
        form == DailyLog::Form::kLedgerwell ? "Ledgerwell261213.log" : "log/err261213.log"));
    // Only presence is checked; the order of the four lines is not.
    for (const char* line : {"before", "accept failed: Too many open files", "and again", "after"})
      EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
  }
}

// Eight threads each write 50 lines of 2000 bytes, so the file must hold 400 × 2004 = 801600
// bytes. The loop then checks every 2004-byte step for a "  " start and a CR LF end, so one torn
// or interleaved line shifts the boundaries and fails.
TEST(DailyLog, ConcurrentLinesNeverInterleave) {
  TempDir dir;
  FixedClock clock(At(2026, 1, 2, 3, 4, 5));
  std::vector<std::thread> threads;
  const std::string payload(2000, 'z');
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      DailyLog log(DailyLog::Form::kLevyhall, dir.path(), &clock);
      for (int j = 0; j < 50; ++j) log.Write(payload);
    });
  }
  for (auto& t : threads) t.join();
  const std::string text = ReadFile(dir.file("Levyhall260102.log"));
  EXPECT_EQ(text.size(), 8u * 50u * (2 + 2000 + 2));
  for (size_t pos = 0; pos < text.size(); pos += 2004) {
    ASSERT_EQ(text.substr(pos, 2), "  ");
    ASSERT_EQ(text.substr(pos + 2002, 2), "\r\n");
  }
}

// A regular file named "log" makes creating the folder fail, so kFerrysend returns without writing
// and without throwing. In the second TempDir a directory carrying the day's file name makes the
// open fail, which throws.
TEST(DailyLog, UploadFormCreatesLogFolderAndReportsFailures) {
  TempDir dir;
  FixedClock clock(At(2026, 1, 2, 3, 4, 5));
  // A "log" entry that is a file: the folder cannot be made, so the call writes nothing.
  testing::WriteFile(dir.file("log"), "");
  EXPECT_NO_THROW(DailyLog(DailyLog::Form::kFerrysend, dir.path(), &clock).Write("x"));
  EXPECT_EQ(ReadFile(dir.file("log")), "");

  TempDir dir2;
  ::mkdir(dir2.file("log").c_str(), 0755);
  ::mkdir(dir2.file("log/err260102.log").c_str(), 0755);  // the file cannot be opened
  EXPECT_THROW(DailyLog(DailyLog::Form::kFerrysend, dir2.path(), &clock).Write("x"), LogError);
}

// From 2026-12-13, 90 days back is 2026-09-14, so 260914 is kept and 260913 (91 days) goes. Names
// that do not parse as a yymmdd date (too short, February 31, wrong extension) are kept, and so is
// every file of the other forms.
TEST(DailyLog, OldFilesOfTheSameFormGoAfterTheRetentionDays) {
  TempDir dir;
  ::mkdir(dir.file("log").c_str(), 0755);
  const char* names[] = {
      "Ledgerwell260914.log",  // 90 days before 2026-12-13: kept
      "Ledgerwell260913.log",  // 91 days: removed
      "Ledgerwell251213.log",  // a year: removed
      "Ledgerwell261213.log",  // today
      "Ledgerwell2609.log",    // not a daily name
      "Ledgerwell260231.log",  // no such day
      "Ledgerwell260101.txt",
      "Levyhall250101.log",  // another form
      "log/err250101.log",   // another form
      "notes.log",
  };
  for (const char* n : names) testing::WriteFile(dir.file(n), "x");
  FixedClock clock(At(2026, 12, 13, 8, 0, 0));
  SetLogRetentionDays(90);
  // This Write is what removes the old files; no separate prune call is made.
  DailyLog(DailyLog::Form::kLedgerwell, dir.path(), &clock).Write("start");
  auto exists = [&](const char* n) { return ::access(dir.file(n).c_str(), F_OK) == 0; };
  EXPECT_TRUE(exists("Ledgerwell260914.log"));
  EXPECT_FALSE(exists("Ledgerwell260913.log"));
  EXPECT_FALSE(exists("Ledgerwell251213.log"));
  for (const char* kept :
       {"Ledgerwell261213.log", "Ledgerwell2609.log", "Ledgerwell260231.log",
        "Ledgerwell260101.txt", "Levyhall250101.log", "log/err250101.log", "notes.log"}) {
    EXPECT_TRUE(exists(kept)) << kept;
  }

  // The upload form prunes its own "log/" folder; 0 days keeps everything.
  EXPECT_EQ(
      PruneDailyLogs(DailyLog::Form::kFerrysend, dir.path(), At(2026, 12, 13, 0, 0, 0), 0).size(),
      0u);
  // err250101 is almost two years old, so with 90 days it is the only file removed from "log/".
  const auto removed =
      PruneDailyLogs(DailyLog::Form::kFerrysend, dir.path(), At(2026, 12, 13, 0, 0, 0), 90);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_FALSE(exists("log/err250101.log"));
}

// With one retention day, a 2020 file created after the day's first line survives the second line.
// The first line on 12-14 removes it, which shows pruning runs once per day and not on every
// Write.
TEST(DailyLog, PruningRunsOncePerDayNotOnEveryLine) {
  TempDir dir;
  FixedClock clock(At(2026, 12, 13, 8, 0, 0));
  SetLogRetentionDays(1);
  DailyLog log(DailyLog::Form::kLevyhall, dir.path(), &clock);
  log.Write("first");
  testing::WriteFile(dir.file("Levyhall200101.log"), "old");  // appears later the same day
  log.Write("second");
  EXPECT_EQ(::access(dir.file("Levyhall200101.log").c_str(), F_OK), 0);
  clock.Set(At(2026, 12, 14, 0, 0, 1));
  log.Write("next day");
  EXPECT_NE(::access(dir.file("Levyhall200101.log").c_str(), F_OK), 0);
  // Puts the process-wide retention back to the default so later tests see 90.
  SetLogRetentionDays(kDefaultLogRetentionDays);
}

// Two failed writes to the same missing file give one stderr line. The line carries the program
// name, the full path and the system's text for ENOENT.
TEST(DailyLog, AFileThatCannotBeWrittenIsReportedOnStandardErrorOnce) {
  TempDir dir;
  const std::string missing = dir.file("gone");
  FixedClock clock(At(2026, 1, 2, 3, 4, 5));
  DailyLog log(DailyLog::Form::kLedgerwell, missing, &clock);
  ::testing::internal::CaptureStderr();
  log.Write("one");
  log.Write("two");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Ledgerwell: cannot write the log file " + missing +
                "/Ledgerwell260102.log: No such file or directory\n");
}

}  // namespace
}  // namespace common
