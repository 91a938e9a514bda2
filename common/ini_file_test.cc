/*
 * Tests the INI reader and writer against real files in a temporary folder and, through
 * FindIniValue, against text held in memory. Each test checks one rule of common/ini_file.h:
 * defaults for what is absent, case-blind names with the first duplicate winning, the
 * value-trimming rule, creation and in-place update on write, refused writes, and the integer
 * switch rule. Files are seeded with WriteFile and compared byte for byte with ReadFile, so line
 * ends and untouched lines are checked exactly.
 */
#include "common/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/test_support.h"

namespace common {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The first read happens before the file exists; the two later reads show that a missing section
// and a missing key in an existing file each fall back to their own default.
TEST(IniFile, MissingFileSectionOrKeyYieldsDefault) {
  TempDir dir;
  const std::string path = dir.file("configure.ini");
  EXPECT_EQ(ReadIniString(path, "DATABASE", "server", "dflt"), "dflt");
  WriteFile(path, "[DATABASE]\r\nserver=host1\r\n");
  EXPECT_EQ(ReadIniString(path, "DLFWQ", "server", "d1"), "d1");
  EXPECT_EQ(ReadIniString(path, "DATABASE", "user", "d2"), "d2");
}

TEST(IniFile, NamesMatchWithoutCase) {
  TempDir dir;
  const std::string path = dir.file("c.ini");
  // The seed holds a comment line, a section name padded with blanks, keys in another case, a
  // value containing ';' and '=', an empty value, and a later duplicate [Database] section whose
  // server value must never be returned.
  WriteFile(path,
            "; comment\r\n[ database ]\r\n  SERVER = a;b= c \r\nsjjg= 15 \r\nempty=\r\n"
            "[other]\r\nserver=no\r\n[Database]\r\nserver=second copy\r\n");
  // Only the first '=' splits the line, so 'a;b= c' keeps its inner ';' and '=', while the blank
  // before CRLF is trimmed.
  EXPECT_EQ(ReadIniString(path, "DATABASE", "server", ""), "a;b= c");
  EXPECT_EQ(ReadIniString(path, "database", "SJJG", ""), "15");
  // A key present with an empty value yields the empty string, not the default.
  EXPECT_EQ(ReadIniString(path, "DATABASE", "empty", "d"), "");
  EXPECT_EQ(ReadIniString(path, "OTHER", "server", ""), "no");
}

// Blanks around a value and one pair of surrounding quotes go; everything inside stays.
TEST(IniFile, ValuesAreReadAsThePrivateProfileReaderReadsThem) {
  struct Case {
    const char* stored;
    const char* read;
  } cases[] = {
      {"server = host", "host"},
      {"server=\t host \t", "host"},
      {"server=\"quoted host\"", "quoted host"},
      {"server= ' single ' ", " single "},
      {"server=\"\"two pairs\"\"", "\"two pairs\""},
      {"server=\"unbalanced", "\"unbalanced"},
      {"server=\"mixed'", "\"mixed'"},
      {"server=\"", "\""},
      {"server=a \"inner\" b", "a \"inner\" b"},
      {"server=   ", ""},
      {"server=p;w d=", "p;w d="},
  };
  for (const Case& c : cases) {
    // Each stored line is wrapped in its own one-section text with CRLF ends, so the reader must
    // keep the trailing CR out of the value.
    const std::string text = std::string("[DATABASE]\r\n") + c.stored + "\r\n";
    EXPECT_EQ(FindIniValue(text, "DATABASE", "server", "dflt"), c.read) << c.stored;
  }
  // When the key is missing, the default comes back exactly as given, blanks included.
  EXPECT_EQ(FindIniValue("[DATABASE]\n", "DATABASE", "server", " dflt "), " dflt ");
}

TEST(IniFile, FirstWriteCreatesFileAndLaterWritesReplaceOrAppend) {
  TempDir dir;
  const std::string path = dir.file("c.ini");
  WriteIniString(path, "DATABASE", "server", "(Local)");
  EXPECT_EQ(ReadIniString(path, "database", "server", ""), "(Local)");
  WriteIniString(path, "database", "SERVER", "10.0.0.1");
  WriteIniString(path, "DATABASE", "username", "sa");
  WriteIniString(path, "dbbackup", "time", "123000");
  EXPECT_EQ(ReadIniString(path, "DATABASE", "server", ""), "10.0.0.1");
  EXPECT_EQ(ReadIniString(path, "DATABASE", "username", ""), "sa");
  EXPECT_EQ(ReadIniString(path, "dbbackup", "time", ""), "123000");
  // A file created by the writer uses LF ends, and the replaced key keeps its first spelling
  // 'server' and the section its first spelling 'DATABASE', although the second write spelled both
  // differently.
  EXPECT_EQ(ReadFile(path), "[DATABASE]\nserver=10.0.0.1\nusername=sa\n[dbbackup]\ntime=123000\n");
}

TEST(IniFile, WritePreservesOtherLinesAndLineEnds) {
  TempDir dir;
  const std::string path = dir.file("c.ini");
  // The new key goes after the section's last key line but before the blank line that precedes the
  // next section, and it takes the file's CRLF ends.
  WriteFile(path, "[DATABASE]\r\n; keep me\r\nserver=x\r\n\r\n[upLoadSet]\r\njg=30\r\n");
  WriteIniString(path, "DATABASE", "password", "p");
  EXPECT_EQ(ReadFile(path),
            "[DATABASE]\r\n; keep me\r\nserver=x\r\npassword=p\r\n\r\n[upLoadSet]\r\njg=30\r\n");
}

TEST(IniFile, FailedWriteRaises) {
  // A non-root user is refused by a folder made read-only (0500); root is not, so the write is
  // made to fail by naming a folder where a regular file already stands.
  if (::geteuid() == 0) {
    // root ignores permissions: use a path below a regular file instead.
    TempDir dir;
    WriteFile(dir.file("plain"), "x");
    EXPECT_THROW(WriteIniString(dir.file("plain/c.ini"), "s", "k", "v"), IniError);
  } else {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0500);
    EXPECT_THROW(WriteIniString(dir.file("c.ini"), "s", "k", "v"), IniError);
  }
  TempDir dir;
  // A value with a line break is refused even where the file could be written.
  EXPECT_THROW(WriteIniString(dir.file("c.ini"), "s", "k", "two\nlines"), IniError);
}

TEST(IniFile, SwitchFollowsTheIntegerRule) {
  TempDir dir;
  const std::string path = dir.file("c.ini");
  struct Case {
    const char* stored;
    bool expected;
  } cases[] = {{"0", false}, {"1", true}, {"-3", true}, {" 0 ", false},
               {"no", true}, {"", true},  {"0x", true}};
  for (const auto& c : cases) {
    WriteIniString(path, "dbbackup", "need", c.stored);
    EXPECT_EQ(ReadIniSwitch(path, "dbbackup", "need", true), c.expected) << c.stored;
  }
  EXPECT_TRUE(ReadIniSwitch(dir.file("absent.ini"), "dbbackup", "need", true));
  // With the default false, a non-integer reads as false, which shows the earlier results of true
  // for non-integers came from the default.
  WriteIniString(path, "dbbackup", "need", "abc");
  EXPECT_FALSE(ReadIniSwitch(path, "dbbackup", "need", false));
}

}  // namespace
}  // namespace common
