/*
 * Tests the settings round trip through a settings file in a temporary folder: the first start
 * takes every default, values save and reload unchanged, the rules after loading hold, and a load
 * stops at its first unreadable value. They also check that a save merges into the file and keeps
 * foreign values and keys, and that a save leaves unreadable files byte for byte alone. The
 * time-of-day reader and writer and the settings path are tested separately. Each fixture test
 * gets its own temporary folder, so no test sees another's file.
 */
#include "receiver/settings/service_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/test_support.h"
#include "receiver/settings/reg_file.h"
#include "receiver/settings/test_limits.h"

namespace receiver {
namespace {

using common::testing::ReadFile;
using common::testing::TempDir;
using common::testing::WriteFile;

constexpr const char* kKey = "HKEY_CURRENT_USER\\Software\\Brellix\\03020101";

class SettingsFileTest : public ::testing::Test {
 protected:
  // Mirrors the layout of SettingsFilePath() under the temporary folder, so LoadSettings and
  // SaveSettings are given an explicit path and never touch the user's real file.
  std::string path() const { return dir_.path() + "/Brellix/03020101.reg"; }
  // Writes a complete settings file (header, blank line, the key's section, then the given value
  // lines) and replaces any file a previous case left.
  void Store(const std::string& value_lines) {
    std::filesystem::create_directories(dir_.path() + "/Brellix");
    WriteFile(path(), std::string("REGEDIT4\n\n[") + kKey + "]\n" + value_lines);
  }
  // LoadSettings itself starts from Blank(), so the default-constructed object here does not
  // influence the result.
  ServiceSettings Load(LoadOutcome* outcome = nullptr) {
    ServiceSettings s;
    LoadOutcome o = LoadSettings(s, path());
    if (outcome) *outcome = o;
    return s;
  }
  TempDir dir_;
};

TEST_F(SettingsFileTest, FirstStartTakesEveryDefaultAndSaveWritesEveryValue) {
  LoadOutcome outcome;
  ServiceSettings s = Load(&outcome);
  EXPECT_FALSE(outcome.key_found);
  EXPECT_TRUE(outcome.complete);
  // With no file, the loaded object equals a default-constructed one, because every default
  // already satisfies the rules after loading.
  EXPECT_EQ(s, ServiceSettings{});
  EXPECT_EQ(s.ServerIP, "");
  EXPECT_EQ(s.ListenPort, 1225);
  EXPECT_EQ(s.MaxConnectCount, 3);
  EXPECT_EQ(s.MaxSendFileSize, 35);
  EXPECT_EQ(s.MaxTimeOut, 60);
  EXPECT_FALSE(s.AutoStart);
  EXPECT_TRUE(s.AutoRun);
  EXPECT_EQ(s.recvstoptime, "17:00:00");
  EXPECT_EQ(s.qybmqz, "2");
  EXPECT_TRUE(s.flzlbflag);
  EXPECT_EQ(s.swjgbm, "13306210100");
  EXPECT_EQ(s.Zero, 0.001);
  EXPECT_EQ(s.ArchiveKeyConstant.size(), 12u);
  EXPECT_FALSE(std::filesystem::exists(path()));  // loading alone writes nothing

  ASSERT_TRUE(SaveSettings(s, path()));
  auto file = ReadRegFile(path());
  ASSERT_TRUE(file.has_value());
  const RegKey* key = file->FindKey(kKey);
  ASSERT_NE(key, nullptr);
  // Every name LoadSettings reads must exist after the save, so a later load finds no absent
  // value.
  for (std::string_view name : kLoadOrder) EXPECT_TRUE(key->ValueExists(name)) << name;
  EXPECT_EQ(key->ReadString("CompanyName"), "Dockserver");
  EXPECT_EQ(key->ReadString("productName"), "Dockserver");
  EXPECT_EQ(key->ReadString("version"), "010001");
  // Values appear in the save order, the renamed ones with their saved spelling.
  std::vector<std::string> names;
  for (const auto& [name, v] : key->values()) names.push_back(name);
  // The new file holds nothing but what the save wrote, so its value names must be exactly
  // kSaveOrder, identification values included, in that order.
  EXPECT_EQ(names, std::vector<std::string>(kSaveOrder.begin(), kSaveOrder.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), "Qybmqz"), names.end());

  // The saved file loads back to the same object, which shows the save and load forms agree for
  // every default.
  EXPECT_EQ(Load(), s);
}

TEST_F(SettingsFileTest, EveryValueRoundTrips) {
  ServiceSettings s;
  s.ServerIP = "192.168.1.20";
  s.ListenPort = 4000;
  s.MaxConnectCount = 12;
  s.MaxSendFileSize = 10;
  // The quote and backslash check that string values are escaped on save and unescaped on load.
  s.FilePath = "/srv/up \"files\"\\";
  s.MaxTimeOut = 300;
  s.AutoStart = true;
  s.AutoRun = false;
  s.autoclear = true;
  s.stoprecv = true;
  s.recvstoptime = "18:30:00";
  s.IniDbConnection = true;
  s.IniDbConnectNum = 5;
  s.CanUpdate = s.checkdj = s.ygwebsb = s.ygzzsflzl = s.fzsybflag = s.jxxmxbflag = true;
  s.flzlbflag = false;
  s.AutoID = "op";
  s.AutoPwd = "secret";
  s.AutoServerName = "srv";
  s.Zt97ID = "z";
  s.Zt97Pwd = "zp";
  s.Zt97ServerName = "zs";
  s.qybmqz = "3";
  s.qybmhz = "h";
  s.czybm = "c";
  s.swjgbm = "1";
  s.Zero = 0.25;
  s.ArchiveKeyConstant = "000000000001";
  // 0 means no unpack bound; every value here lies inside the rules' ranges, so the rules leave
  // the reloaded object equal to s.
  s.MaxUnpackedSize = 0;
  s.AllowedNetworks = "10.0.0.0/8, 192.168.1.7";
  ASSERT_TRUE(SaveSettings(s, path()));
  EXPECT_EQ(Load(), s);
}

TEST_F(SettingsFileTest, RulesAfterLoading) {
  struct Case {
    const char* lines;
    void (*check)(const ServiceSettings&);
  };
  const Case cases[] = {
      {"\"MaxConnectCount\"=dword:00000050\n",
       [](const ServiceSettings& s) { EXPECT_EQ(s.MaxConnectCount, 50); }},
      {"\"MaxConnectCount\"=dword:00000000\n",
       [](const ServiceSettings& s) { EXPECT_EQ(s.MaxConnectCount, 1); }},
      {"\"MaxConnectCount\"=dword:ffffffff\n",
       [](const ServiceSettings& s) { EXPECT_EQ(s.MaxConnectCount, 1); }},
      {"\"MaxSendFileSize\"=dword:00000000\n",
       [](const ServiceSettings& s) { EXPECT_EQ(s.MaxSendFileSize, 1); }},
      {"\"MaxSendFileSize\"=dword:0000000a\n",
       [](const ServiceSettings& s) { EXPECT_EQ(s.MaxSendFileSize, 10); }},
      {"\"MaxTimeOut\"=dword:fffffffb\n",
       [](const ServiceSettings& s) { EXPECT_EQ(s.MaxTimeOut, 60); }},
      {"\"MaxTimeOut\"=dword:00000005\n",  // the window's box clamps it, not the load
       [](const ServiceSettings& s) { EXPECT_EQ(s.MaxTimeOut, 5); }},
      {"\"ListenPort\"=dword:00000050\n",
       [](const ServiceSettings& s) { EXPECT_EQ(s.ListenPort, 80); }},
      {"\"Zero\"=hex:00,00,00,00,00,00,f0,bf\n",  // -1.0
       [](const ServiceSettings& s) { EXPECT_EQ(s.Zero, 0.0); }},
      {"\"recvstoptime\"=\"25:00:00\"\n",
       [](const ServiceSettings& s) { EXPECT_EQ(s.recvstoptime, "17:00:00"); }},
      {"\"recvstoptime\"=\"soon\"\n",
       [](const ServiceSettings& s) { EXPECT_EQ(s.recvstoptime, "17:00:00"); }},
      {"\"recvstoptime\"=\"8:05\"\n",
       [](const ServiceSettings& s) { EXPECT_EQ(s.recvstoptime, "08:05:00"); }},
      {"\"qybmqz\"=\"\"\n", [](const ServiceSettings& s) { EXPECT_EQ(s.qybmqz, "2"); }},
      {"\"AutoId\"=\"op7\"\n",  // czybm absent: takes the AutoID text
       [](const ServiceSettings& s) {
         EXPECT_EQ(s.AutoID, "op7");
         EXPECT_EQ(s.czybm, "op7");
       }},
      {"\"IniDbConnectNum\"=dword:00000007\n",  // not read while IniDbConnection is no
       [](const ServiceSettings& s) { EXPECT_EQ(s.IniDbConnectNum, 0); }},
      {"\"IniDbConnection\"=dword:00000001\n\"IniDbConnectNum\"=dword:00000007\n"
       "\"MaxConnectCount\"=dword:00000050\n",  // lowered to MaxConnectCount as loaded (80)
       [](const ServiceSettings& s) { EXPECT_EQ(s.IniDbConnectNum, 7); }},
      {"\"IniDbConnection\"=dword:00000002\n\"IniDbConnectNum\"=dword:00000009\n"
       "\"MaxConnectCount\"=dword:00000004\n",
       [](const ServiceSettings& s) { EXPECT_EQ(s.IniDbConnectNum, 4); }},
      {"\"AutoRun\"=dword:00000000\n\"autoclear\"=dword:00000007\n",
       [](const ServiceSettings& s) {
         EXPECT_FALSE(s.AutoRun);
         EXPECT_TRUE(s.autoclear);  // any non-zero reads as yes
       }},
      {"\"ArchiveKeyConstant\"=\"12345\"\n",
       [](const ServiceSettings& s) {
         EXPECT_EQ(s.ArchiveKeyConstant, ServiceSettings{}.ArchiveKeyConstant);
       }},
  };
  // Each case replaces the whole file with its own lines, so every value it does not name is
  // absent and takes its default.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    Store(c.lines);
    c.check(Load());
  }
}

// A value of the wrong type stops the load there: values read before it are in force, the
// remaining ones keep the initial state (empty, 0, no) and the rules still apply.
TEST_F(SettingsFileTest, WrongTypeStopsTheLoad) {
  // Values are read in kLoadOrder, not in file order; this test expects ServerIP and ListenPort to
  // be read before MaxConnectCount and MaxTimeOut and AutoRun after it.
  Store(
      "\"ServerIP\"=\"10.0.0.5\"\n"
      "\"ListenPort\"=dword:00000fa0\n"
      "\"MaxConnectCount\"=\"seven\"\n"
      "\"MaxTimeOut\"=dword:00000078\n"
      "\"AutoRun\"=dword:00000001\n");
  LoadOutcome outcome;
  ServiceSettings s = Load(&outcome);
  EXPECT_TRUE(outcome.key_found);
  EXPECT_FALSE(outcome.complete);
  EXPECT_EQ(outcome.stopped_at, "MaxConnectCount");
  EXPECT_NE(outcome.error.find("MaxConnectCount"), std::string::npos) << outcome.error;
  EXPECT_EQ(s.ServerIP, "10.0.0.5");
  // dword 0fa0 is 4000, read before the failing value.
  EXPECT_EQ(s.ListenPort, 4000);
  EXPECT_EQ(s.MaxConnectCount, 1);  // initial 0, then the range rule
  // Not read, so it keeps the initial 0, which the at-least-1 rule raises to 1.
  EXPECT_EQ(s.MaxSendFileSize, 1);
  EXPECT_EQ(s.MaxTimeOut, 0);  // stored 120 was not read
  EXPECT_FALSE(s.AutoRun);     // stored yes was not read; the default yes not taken
  EXPECT_EQ(s.recvstoptime, "");
  EXPECT_EQ(s.qybmqz, "");
  EXPECT_EQ(s.Zero, 0.0);
}

TEST_F(SettingsFileTest, MalformedLineStopsTheLoadAtItsValue) {
  Store(
      "\"ListenPort\"=dword:00000fa0\n"
      "\"stoprecv\"=dword:00000001\n"
      "\"recvstoptime\"=\"17:00\n"  // unterminated text
      "\"Zero\"=hex:00,00,00,00,00,00,e0,3f\n");
  LoadOutcome outcome;
  ServiceSettings s = Load(&outcome);
  // The unterminated text is reported at the value that line holds; stoprecv, read before it,
  // still takes its stored yes.
  EXPECT_EQ(outcome.stopped_at, "recvstoptime");
  EXPECT_TRUE(s.stoprecv);
  EXPECT_EQ(s.recvstoptime, "");  // the stop-time rule is then skipped by its reader
  // Zero and swjgbm come after recvstoptime in the read order, so they keep the initial 0.0 and
  // empty text.
  EXPECT_EQ(s.Zero, 0.0);
  EXPECT_EQ(s.swjgbm, "");
}

TEST_F(SettingsFileTest, ADoubleOfTheWrongSizeStopsTheLoad) {
  // Three bytes instead of the eight a double needs is a type error at Zero's read.
  Store("\"Zero\"=hex:00,00,00\n\"swjgbm\"=\"9\"\n");
  LoadOutcome outcome;
  ServiceSettings s = Load(&outcome);
  EXPECT_EQ(outcome.stopped_at, "Zero");
  EXPECT_EQ(s.swjgbm, "9");                                               // read before Zero
  // ArchiveKeyConstant is not read after the stop, yet it holds the default rather than the blank
  // initial empty text.
  EXPECT_EQ(s.ArchiveKeyConstant, ServiceSettings{}.ArchiveKeyConstant);  // never blank
}

TEST_F(SettingsFileTest, SaveKeepsOtherValuesAndNeverWritesOverAnUnreadableFile) {
  std::filesystem::create_directories(dir_.path() + "/Brellix");
  // The lower-case "listenport" tests that names match without regard to case: the save replaces
  // that value instead of adding a second one.
  WriteFile(path(), std::string("REGEDIT4\n\n[") + kKey +
                        "]\n\"Foreign\"=\"kept\"\n\"listenport\"=dword:00000001\n"
                        "[HKEY_CURRENT_USER\\Software\\Other]\n\"x\"=dword:00000001\n");
  ServiceSettings s;
  ASSERT_TRUE(SaveSettings(s, path()));
  auto file = ReadRegFile(path());
  ASSERT_TRUE(file.has_value());
  const RegKey* key = file->FindKey(kKey);
  EXPECT_EQ(key->ReadString("Foreign"), "kept");
  // The default 1225 has replaced the stored 1 under the saved spelling.
  EXPECT_EQ(key->ReadInteger("ListenPort"), 1225);
  EXPECT_NE(file->FindKey("HKEY_CURRENT_USER\\Software\\Other"), nullptr);

  for (const char* unreadable :
       {"this is not a settings file\n", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=\"open\n"}) {
    WriteFile(path(), unreadable);
    LoadOutcome outcome;
    Load(&outcome);
    EXPECT_FALSE(outcome.usable());
    // Both problems are tied to a file line, so the outcome's message can name it.
    EXPECT_GT(outcome.line, 0);
    EXPECT_FALSE(SaveSettings(s, path()));
    EXPECT_FALSE(SaveChangedSettings(ServiceSettings{}, s, path()).ok);
    // Neither save wrote anything: the file keeps exactly the bytes the test put there.
    EXPECT_EQ(ReadFile(path()), unreadable);
  }
}

TEST_F(SettingsFileTest, SaveFailureReturnsFalseAndKeepsTheFile) {
  ServiceSettings s;
  ASSERT_TRUE(SaveSettings(s, path()));
  std::string before = ReadFile(path());
  s.ListenPort = 9999;
  // The save runs under a file size limit too small for the file, and the test expects 0 back from
  // it.
  EXPECT_EQ(testing::RunWithTinyFileSizeLimit([&] { return SaveSettings(s, path()); }), 0);
  EXPECT_EQ(ReadFile(path()), before);
  // Besides the file and its lock file, a failed save must leave nothing else in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() + "/Brellix")) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name == "03020101.reg" || name == "03020101.reg.lock") << name;
  }
}

TEST(SettingsPath, FollowsXdgConfigHome) {
  // The variable is saved and restored afterwards so later tests in the same process see the
  // environment as before.
  const char* old = std::getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg-home", 1);
  EXPECT_EQ(SettingsFilePath(), "/tmp/cfg-home/Brellix/03020101.reg");
  if (old) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(TimeOfDay, ReadsAndWritesTheLongTimeForm) {
  struct Case {
    const char* text;
    int seconds;
  };
  // Worked values: 17:00:00 is 17 × 3600 = 61200 seconds; 8:05 is 8 × 3600 + 5 × 60 = 29100. A
  // three-digit field such as "012" and a trailing empty field are both rejected.
  const Case cases[] = {{"17:00:00", 61200}, {"17:00:01", 61201},
                        {"0:0", 0},          {" 23:59:59 ", 86399},
                        {"8:05", 29100},     {"24:00:00", -1},
                        {"12:60:00", -1},    {"12:00:60", -1},
                        {"12", -1},          {"", -1},
                        {"1:2:3:4", -1},     {"012:00", -1},
                        {"12:00:", -1},      {"12-00-00", -1},
                        {"a1:00", -1}};
  for (const Case& c : cases) EXPECT_EQ(ParseTimeOfDay(c.text), c.seconds) << c.text;
  EXPECT_EQ(FormatTimeOfDay(61200), "17:00:00");
  // 3723 seconds is 1 hour, 2 minutes and 3 seconds, each written with two digits.
  EXPECT_EQ(FormatTimeOfDay(3723), "01:02:03");
}

}  // namespace
}  // namespace receiver
