#include "receiver/settings/reg_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "common/test_support.h"
#include "receiver/settings/test_limits.h"

namespace receiver {
namespace {

constexpr const char* kKey = "HKEY_CURRENT_USER\\Software\\Brellix\\03020101";

RegFile ParseWithKey(const std::string& value_lines) {
  return RegFile::Parse(std::string("REGEDIT4\n\n[") + kKey + "]\n" + value_lines);
}

TEST(RegFile, ValuesRoundTripThroughTheText) {
  RegFile file;
  RegKey& key = file.OpenKey(kKey);
  key.WriteString("Path", "C:\\up \"files\"\nline two\r");
  key.WriteString("Chinese", "文件上传服务器");
  key.WriteString("Empty", "");
  key.WriteInteger("Port", 1225);
  key.WriteInteger("Negative", -1);
  key.WriteBool("Yes", true);
  key.WriteFloat("Zero", 0.001);
  key.WriteFloat("Huge", std::numeric_limits<double>::max());

  std::string text = file.Serialize();
  EXPECT_NE(text.find("\"Port\"=dword:000004c9\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Negative\"=dword:ffffffff\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Path\"=\"C:\\\\up \\\"files\\\"\\nline two\\r\"\n"), std::string::npos)
      << text;
  // 0.001 as its eight little-endian IEEE bytes.
  EXPECT_NE(text.find("\"Zero\"=hex:fc,a9,f1,d2,4d,62,50,3f\n"), std::string::npos) << text;

  RegFile back = RegFile::Parse(text);
  const RegKey* k = back.FindKey(kKey);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->ReadString("Path"), "C:\\up \"files\"\nline two\r");
  EXPECT_EQ(k->ReadString("Chinese"), "文件上传服务器");
  EXPECT_EQ(k->ReadString("Empty"), "");
  EXPECT_EQ(k->ReadInteger("Port"), 1225);
  EXPECT_EQ(k->ReadInteger("Negative"), -1);
  EXPECT_TRUE(k->ReadBool("Yes"));
  EXPECT_EQ(k->ReadFloat("Zero"), 0.001);
  EXPECT_EQ(k->ReadFloat("Huge"), std::numeric_limits<double>::max());
  EXPECT_EQ(back.Serialize(), text);
}

TEST(RegFile, NamesMatchWithoutCaseAndLaterValuesReplaceEarlier) {
  RegFile file = ParseWithKey(
      "\"AutoID\"=\"first\"\n"
      "\"autoid\"=\"second\"\n");
  const RegKey* k = file.FindKey("hkey_current_user\\software\\brellix\\03020101");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->values().size(), 1u);
  EXPECT_EQ(k->ReadString("AutoId"), "second");
  RegKey copy = *k;
  copy.WriteString("AUTOID", "third");
  EXPECT_EQ(copy.values()[0].first, "AutoID");  // the stored spelling stays
  EXPECT_EQ(copy.ReadString("autoid"), "third");
}

TEST(RegFile, ReaderToleratesLayout) {
  // BOM, blank lines before the header, CR LF, comments, blanks around "=", upper-case hex,
  // short dword digits, continued hex lines, a repeated key line, another key.
  std::string text =
      "\xEF\xBB\xBF\r\n"
      "REGEDIT4\r\n"
      "\r\n"
      "; written by hand\r\n"
      "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
      "\"ListenPort\"=dword:00000001\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\Brellix\\03020101]\r\n"
      "\"ListenPort\" = DWORD:4C9\r\n"
      "\"Zero\"=hex:FC,A9,F1,D2,\\\r\n"
      "  4D,62,50,3F\r\n"
      "[HKEY_CURRENT_USER\\Software\\Brellix\\03020101]\r\n"
      "@=\"default\"\r\n";
  RegFile file = RegFile::Parse(text);
  ASSERT_EQ(file.keys().size(), 2u);
  const RegKey* k = file.FindKey(kKey);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->ReadInteger("ListenPort"), 1225);
  EXPECT_EQ(k->ReadFloat("Zero"), 0.001);
  EXPECT_EQ(k->ReadString(""), "default");
  EXPECT_EQ(file.FindKey("HKEY_CURRENT_USER\\Software\\Other")->ReadInteger("ListenPort"), 1);
}

TEST(RegFile, NotARegedit4FileIsAnError) {
  for (const char* text :
       {"", "\n\n", "Windows Registry Editor Version 5.00\n", "[HKEY_CURRENT_USER\\x]\n",
        "REGEDIT4\n[unterminated\n", "REGEDIT4\n[k]\nno equals sign here\n"}) {
    EXPECT_THROW(RegFile::Parse(text), RegFileError) << text;
  }
}

// Each malformed line keeps its value in existence, and every typed read of it fails the way
// a registry read of the wrong type does. The line is written back unchanged.
TEST(RegFile, MalformedValuesFailTypedReads) {
  struct Case {
    const char* line;
    const char* name;
  };
  const Case cases[] = {
      {"\"A\"=\"unterminated", "A"},
      {"\"A\"=\"bad \\t escape\"", "A"},
      {"\"A\"=\"text\" trailing", "A"},
      {"\"A\"=dword:", "A"},
      {"\"A\"=dword:123456789", "A"},
      {"\"A\"=dword:12g4", "A"},
      {"\"A\"=hex:1,2,", "A"},
      {"\"A\"=hex:123", "A"},
      {"\"A\"=hex(zz):00", "A"},
      {"\"A\"=-", "A"},
      {"\"A\"=42", "A"},
      {"\"A\"", "A"},
      {"A=dword:00000001", "A"},
      {"\"A=1", "A"},
  };
  for (const Case& c : cases) {
    RegFile file = ParseWithKey(std::string(c.line) + "\n");
    const RegKey* k = file.FindKey(kKey);
    ASSERT_NE(k, nullptr) << c.line;
    ASSERT_TRUE(k->ValueExists(c.name)) << c.line;
    EXPECT_THROW(k->ReadString(c.name), RegTypeError) << c.line;
    EXPECT_THROW(k->ReadInteger(c.name), RegTypeError) << c.line;
    EXPECT_THROW(k->ReadFloat(c.name), RegTypeError) << c.line;
    EXPECT_NE(file.Serialize().find(std::string(c.line) + "\n"), std::string::npos) << c.line;
  }
}

// What was read survives a write and a second read unchanged, also for odd continued lines
// (found by the fuzz target).
TEST(RegFile, RewriteIsStable) {
  const char* inputs[] = {
      "\"A\"=hex:01,\\\n",                           // continuation mark on the last line
      "\"A\"=hexx\\:x\\03 \\\n\\\n",                 // blank before a mark, then a lone mark
      "\"A\"=hex:01, \\ \\\n  02\n\"B\"=dword:1\n",  // mark after a blank
      "x\\ \"A\"=hex\\\n\n",
      "\"A\"=\"a\rb\"\n@=\"\"\n\"\"=\"n\"\n",
  };
  for (const char* lines : inputs) {
    RegFile once = ParseWithKey(lines);
    RegFile twice = RegFile::Parse(once.Serialize());
    EXPECT_EQ(twice.Serialize(), once.Serialize()) << lines;
  }
}

TEST(RegFile, TypedReadsOfAnotherTypeFail) {
  RegFile file = ParseWithKey(
      "\"S\"=\"60\"\n"
      "\"D\"=dword:0000003c\n"
      "\"B4\"=hex:01,02,03,04\n"
      "\"X\"=hex(2):61,62,00\n"
      "\"X4\"=hex(4):3c,00,00,00\n");
  const RegKey* k = file.FindKey(kKey);
  ASSERT_NE(k, nullptr);
  EXPECT_THROW(k->ReadInteger("S"), RegTypeError);
  EXPECT_THROW(k->ReadBool("S"), RegTypeError);
  EXPECT_THROW(k->ReadString("D"), RegTypeError);
  EXPECT_THROW(k->ReadFloat("D"), RegTypeError);
  EXPECT_THROW(k->ReadFloat("B4"), RegTypeError);  // a double needs exactly 8 bytes
  EXPECT_EQ(k->ReadString("X"), "ab");             // expandable string
  EXPECT_EQ(k->ReadInteger("X4"), 60);             // DWORD written as hex(4)
  EXPECT_THROW(k->ReadString("Missing"), std::out_of_range);
  EXPECT_FALSE(k->ValueExists("Missing"));
}

TEST(RegFile, AtomicWriteCreatesFoldersAndKeepsTheOldFileOnFailure) {
  common::testing::TempDir dir;
  std::string path = dir.path() + "/Brellix/03020101.reg";
  RegFile file;
  file.OpenKey(kKey).WriteInteger("ListenPort", 1300);
  WriteRegFileAtomically(path, file);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = ReadRegFile(path);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->FindKey(kKey)->ReadInteger("ListenPort"), 1300);

  // A write that fails half-way: the call fails and the stored file stays.
  file.OpenKey(kKey).WriteInteger("ListenPort", 1400);
  EXPECT_EQ(testing::RunWithTinyFileSizeLimit([&] {
              try {
                WriteRegFileAtomically(path, file);
                return true;
              } catch (const RegFileError&) {
                return false;
              }
            }),
            0);
  EXPECT_EQ(ReadRegFile(path)->FindKey(kKey)->ReadInteger("ListenPort"), 1300);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/Brellix")) {
    // Only the file and the writers' lock file: no temp file left behind.
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name == "03020101.reg" || name == "03020101.reg.lock") << name;
  }
  EXPECT_FALSE(ReadRegFile(dir.path() + "/absent.reg").has_value());
}

}  // namespace
}  // namespace receiver
