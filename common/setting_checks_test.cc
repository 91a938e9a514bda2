/*
 * Tests the whole-number check against one INI file holding a text value, a zero padded with
 * spaces, an empty value, a value above range and a valid one, plus a lookup of a missing section.
 * Each case gives the exact warning expected after the file path, or none. The second test takes
 * KeepDays through no file, valid values and a negative one, and checks that only the bad value
 * leaves a warning.
 */
#include "common/setting_checks.h"

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace common {
namespace {

using testing::TempDir;
using testing::WriteFile;

TEST(SettingChecks, BadWholeNumbersNameFileKeyValueAndDefault) {
  TempDir dir;
  const std::string ini = dir.file("configure.ini");
  // The AddressQuery value is padded with spaces; its expected warning shows "0" because the check
  // trims before parsing and reporting.
  WriteFile(ini,
            "[Transport]\r\nport=abc\r\n[AddressQuery]\r\nport= 0 \r\n[Upgrade]\r\nport=\r\n"
            "[DLFWQ]\r\nsjjg=15\r\n[x]\r\nbig=70000\r\n");
  struct Case {
    const char* section;
    const char* key;
    long long min, max;
    const char* expected;  // empty: no warning
  } cases[] = {
      {"Transport", "port", 1, 65535,
       ": [Transport] port=abc is not a whole number from 1 to 65535; using 211"},
      {"AddressQuery", "port", 1, 65535,
       ": [AddressQuery] port=0 is not a whole number from 1 to 65535; using 211"},
      {"x", "big", 1, 65535, ": [x] big=70000 is not a whole number from 1 to 65535; using 211"},
      {"Upgrade", "port", 1, 65535, ""},  // empty: the default is meant
      {"DLFWQ", "sjjg", 0, 100, ""},
      {"Missing", "key", 0, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    const auto warning = CheckWholeNumberSetting(ini, c.section, c.key, c.min, c.max, "211");
    if (*c.expected == '\0') {
      EXPECT_FALSE(warning.has_value());
    } else {
      ASSERT_TRUE(warning.has_value());
      // Every warning starts with the ini path, so each case lists only the rest.
      EXPECT_EQ(*warning, ini + c.expected);
    }
  }
}

TEST(SettingChecks, LogRetentionDaysDefaultsAndWarns) {
  TempDir dir;
  const std::string ini = dir.file("configure.ini");
  // One vector collects warnings across all the calls, so the first three reads must add nothing
  // to it.
  std::vector<std::string> warnings;
  EXPECT_EQ(ReadLogRetentionSetting(ini, warnings), 90);  // no file
  WriteFile(ini, "[Log]\r\nKeepDays=30\r\n");
  EXPECT_EQ(ReadLogRetentionSetting(ini, warnings), 30);
  WriteFile(ini, "[Log]\r\nKeepDays=0\r\n");
  EXPECT_EQ(ReadLogRetentionSetting(ini, warnings), 0);
  EXPECT_TRUE(warnings.empty());
  WriteFile(ini, "[Log]\r\nKeepDays=-5\r\n");
  EXPECT_EQ(ReadLogRetentionSetting(ini, warnings), 90);
  // Exactly one warning, added by the -5 read alone.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("[Log] KeepDays=-5 is not a whole number from 0 to 36500; using 90"),
            std::string::npos);
}

}  // namespace
}  // namespace common
