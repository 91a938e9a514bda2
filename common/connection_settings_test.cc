/*
 * Tests how the four connection strings are composed from an ini file, what they look like when
 * there is no file, that values pass through as the reader returns them, how passwords in
 * connection strings are masked, where the install-path ini is written, and what text reports an
 * unreadable configure.ini.
 */
#include "common/connection_settings.h"

#include <gtest/gtest.h>

#include "common/ini_file.h"
#include "common/secret_mask.h"
#include "common/test_support.h"

namespace common {
namespace {

using testing::TempDir;
using testing::WriteFile;

TEST(ConnectionSettings, ComposesTheFourStringsInTheirOrder) {
  TempDir dir;
  const std::string ini = dir.file("configure.ini");
  // CRLF line endings, as a Windows-edited ini file would have them.
  WriteFile(ini,
            "[DATABASE]\r\ndriver=SQLOLEDB.1\r\nserver=(Local)\r\ndatabase=DEZ_AD\r\n"
            "username=sa\r\npassword=pw\r\npsi=True\r\n");
  ConnectionSettings s = ReadConnectionSettings(ini);
  EXPECT_EQ(SqlLoginConnectionString(s),
            "Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=sa;"
            "Initial Catalog=DEZ_AD;Data Source=(Local)");
  EXPECT_EQ(IntegratedConnectionString(s),
            SqlLoginConnectionString(s) + ";Integrated Security=SSPI");
  EXPECT_EQ(UploadFallbackConnectionString(s),
            "Provider=SQLOLEDB.1;Data Source=(Local);Initial Catalog=DEZ_AD;User ID=sa;"
            "Password=pw;Persist Security Info=True;");
  EXPECT_EQ(UploadConnectionString(s),
            UploadFallbackConnectionString(s) + "Integrated Security=SSPI");
}

// With no file, every key reads as empty, yet all key names and separators remain in the composed
// text.
TEST(ConnectionSettings, WithoutAFileEveryValueIsEmpty) {
  TempDir dir;
  ConnectionSettings s = ReadConnectionSettings(dir.file("configure.ini"));
  EXPECT_EQ(SqlLoginConnectionString(s),
            "Provider=;Password=;Persist Security Info=;User ID=;Initial Catalog=;Data Source=");
  EXPECT_EQ(IntegratedConnectionString(s),
            "Provider=;Password=;Persist Security Info=;User ID=;Initial Catalog=;Data Source=;"
            "Integrated Security=SSPI");
}

TEST(ConnectionSettings, ValuesAreUsedAsTheReaderReturnsThem) {
  TempDir dir;
  const std::string ini = dir.file("configure.ini");
  // The spaces around an unquoted value are trimmed, while a quoted value keeps the spaces inside
  // its quotes.
  WriteFile(ini,
            "[DATABASE]\nserver = host \nusername=\" sa \"\npassword=a;Initial Catalog=evil\n");
  ConnectionSettings s = ReadConnectionSettings(ini);
  EXPECT_EQ(s.server, "host");
  EXPECT_EQ(s.username, " sa ");  // no further trimming inside the quotes
  // Nothing guards against a ";" in a value: it splits its pair later.
  EXPECT_NE(SqlLoginConnectionString(s).find("Password=a;Initial Catalog=evil;"),
            std::string::npos);
}

// Any non-empty value after Password= or PWD= becomes six asterisks whatever its length, an empty
// value is left alone, and key matching ignores case.
TEST(SecretMask, MasksPasswordAndPwdValues) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Provider=SQLOLEDB.1;Password=secret;User ID=sa",
       "Provider=SQLOLEDB.1;Password=******;User ID=sa"},
      {"DRIVER=x;PWD=abc;UID=u", "DRIVER=x;PWD=******;UID=u"},
      {"password=p;Persist Security Info=True", "password=******;Persist Security Info=True"},
      {"Provider=;Password=;User ID=", "Provider=;Password=;User ID="},
      {"Data Source=h;Password=last", "Data Source=h;Password=******"},
      {"no pairs at all", "no pairs at all"},
      // A ";" inside the password: the value runs up to the next known key, or to the end.
      {"Password=ab;cdSECRET", "Password=******"},
      {"Provider=SQLOLEDB.1;Password=ab;cdSECRET;Persist Security Info=True;User ID=sa",
       "Provider=SQLOLEDB.1;Password=******;Persist Security Info=True;User ID=sa"},
      {"Password=a;b=c;d;Data Source=h", "Password=******;Data Source=h"},
      {"PWD=x;;y; uid =u", "PWD=******; uid =u"},
      {"login failed 连接串:Provider=;Password=p;w;Initial Catalog=db",
       "login failed 连接串:Provider=;Password=******;Initial Catalog=db"},
  };
  // Streaming c.in names the failing input in the test output.
  for (const auto& c : cases) EXPECT_EQ(MaskConnectionPassword(c.in), c.out) << c.in;
}

TEST(InstallPathIni, WritesSetPathIntoTheConfigHome) {
  TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  // With XDG_CONFIG_HOME set, the file goes directly into that folder; it is read back with an
  // upper-case section and key, so lookup ignores case.
  WriteInstallPathIni("/opt/ledgerwell/");
  EXPECT_EQ(ReadIniString(dir.file("Ledgerwell.ini"), "SET", "PATH", ""), "/opt/ledgerwell/");
  // A configuration home that does not exist yet (a service account's first start).
  ::unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // HOME is saved so it can be put back for later tests in the same process.
  const std::string saved_home = home ? home : "";
  ::setenv("HOME", dir.file("home").c_str(), 1);
  // home/.config does not exist yet, so this write must create it.
  WriteInstallPathIni("/opt/ledgerwell/");
  EXPECT_EQ(ReadIniString(dir.file("home/.config/Ledgerwell.ini"), "set", "path", ""),
            "/opt/ledgerwell/");
  if (home) {
    ::setenv("HOME", saved_home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

TEST(ConnectionSettings, AConfigureIniThatCannotBeReadIsNamedWithTheSystemsReason) {
  testing::TempDir dir;
  const std::string ini = dir.file("configure.ini");
  // The file does not exist, and the system's ENOENT text appears verbatim after the path.
  EXPECT_EQ(ConfigureIniProblem(ini), "cannot read " + ini + ": No such file or directory");
  testing::WriteFile(ini, "[DATABASE]\r\n");
  // Any readable file gives an empty result, even one that holds only a section header.
  EXPECT_EQ(ConfigureIniProblem(ini), "");
}

}  // namespace
}  // namespace common
