/*
 * Tests the configure.ini readers against a temporary file. Each transport test compares the
 * filled ServerOptions with a default-constructed one, so it checks both the values that are set
 * and the defaults that are kept. The cases cover absent keys, unit conversion, bad numbers that
 * are reported, a refused network list, and backup folders.
 */
#include "appserver/host/transport_settings.h"

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace appserver {
namespace {

TEST(TransportSettings, AbsentKeysKeepTheServerDefaults) {
  common::testing::TempDir dir;
  const std::string ini = dir.file("configure.ini");
  // "port" is not a limit key and is ignored. The empty "MaxModules=" keeps the default, so the
  // read yields no messages.
  common::testing::WriteFile(ini, "[Transport]\r\nport=2110\r\nMaxModules=\r\n");
  remote::ServerOptions o;
  EXPECT_TRUE(ReadTransportLimits(ini, o).empty());
  const remote::ServerOptions d;
  EXPECT_EQ(o.handshake_timeout_ms, d.handshake_timeout_ms);
  EXPECT_EQ(o.idle_timeout_ms, 0);
  EXPECT_EQ(o.max_modules, d.max_modules);
  EXPECT_EQ(o.max_inflight_bytes, d.max_inflight_bytes);
  EXPECT_EQ(o.allowed_networks, "");
}

TEST(TransportSettings, ReadsEachLimitInItsUnit) {
  common::testing::TempDir dir;
  const std::string ini = dir.file("configure.ini");
  // The lower-case section and key and the blanks around "=" still match. The quotes around
  // AllowedNetworks are removed by the reader.
  common::testing::WriteFile(ini,
                             "[transport]\r\n"
                             "handshaketimeoutms = 2500\r\n"
                             "ReadTimeoutMs=10000\r\n"
                             "MinBytesPerSecond=1024\r\n"
                             "IdleTimeoutMinutes=90\r\n"
                             "MaxModules=64\r\n"
                             "MaxPendingHandshakes=500\r\n"
                             "MaxInflightMiB=0\r\n"
                             "MaxRequestElements=5000\r\n"
                             "AllowedNetworks=\"192.168.0.0/16, 127.0.0.1\"\r\n");
  remote::ServerOptions o;
  EXPECT_TRUE(ReadTransportLimits(ini, o).empty());
  EXPECT_EQ(o.handshake_timeout_ms, 2500);
  EXPECT_EQ(o.read_timeout_ms, 10000);
  EXPECT_EQ(o.min_bytes_per_second, 1024u);
  // Minutes are stored as milliseconds: 90 becomes 5,400,000.
  EXPECT_EQ(o.idle_timeout_ms, 90 * 60'000);
  EXPECT_EQ(o.max_modules, 64u);
  EXPECT_EQ(o.max_pending_handshakes, 500u);
  EXPECT_EQ(o.max_inflight_bytes, 0u);  // no limit
  EXPECT_EQ(o.max_request_elements, 5000u);
  EXPECT_EQ(o.allowed_networks, "192.168.0.0/16, 127.0.0.1");

  // The same `o` is read again, so only max_inflight_bytes changes; the values from the first read
  // stay.
  common::testing::WriteFile(ini, "[Transport]\nMaxInflightMiB=256\n");
  EXPECT_TRUE(ReadTransportLimits(ini, o).empty());
  // MiB is shifted by 20 bits: 256 becomes 268,435,456 bytes.
  EXPECT_EQ(o.max_inflight_bytes, size_t{256} << 20);
}

TEST(TransportSettings, BadNumbersKeepTheDefaultAndSaySo) {
  common::testing::TempDir dir;
  const std::string ini = dir.file("configure.ini");
  struct Case {
    const char* line;
    const char* message;
  };
  // Each line carries one bad value. It must yield exactly one message, and every checked option
  // must keep its default. "HandshakeTimeoutMs=10" is below 100, so 5000 stays.
  for (const Case& c : {
           Case{"MaxModules=abc",
                "[Transport] MaxModules: \"abc\" is not a whole number from 1 "
                "to 1000000; using 4096"},
           Case{"MaxModules=0", "MaxModules: \"0\" is not"},
           Case{"MaxModules=-5", "MaxModules: \"-5\" is not"},
           Case{"IdleTimeoutMinutes=99999999", "using 0"},  // would overflow the milliseconds
           Case{"HandshakeTimeoutMs=10", "from 100 to 600000; using 5000"},
           Case{"MaxInflightMiB=1.5", "MaxInflightMiB: \"1.5\" is not"},
       }) {
    common::testing::WriteFile(ini, std::string("[Transport]\n") + c.line + "\n");
    remote::ServerOptions o;
    const std::vector<std::string> problems = ReadTransportLimits(ini, o);
    ASSERT_EQ(problems.size(), 1u) << c.line;
    EXPECT_NE(problems[0].find(c.message), std::string::npos) << problems[0];
    const remote::ServerOptions d;
    EXPECT_EQ(o.max_modules, d.max_modules) << c.line;
    EXPECT_EQ(o.idle_timeout_ms, d.idle_timeout_ms) << c.line;
    EXPECT_EQ(o.handshake_timeout_ms, d.handshake_timeout_ms) << c.line;
    EXPECT_EQ(o.max_inflight_bytes, d.max_inflight_bytes) << c.line;
  }
}

TEST(TransportSettings, AnUnreadableNetworkListRefusesToServe) {
  common::testing::TempDir dir;
  const std::string ini = dir.file("configure.ini");
  // A host name in the list makes the whole read throw, and the message names both the key and the
  // entry it could not read.
  common::testing::WriteFile(ini, "[Transport]\nAllowedNetworks=10.0.0.0/8 example.org\n");
  remote::ServerOptions o;
  try {
    ReadTransportLimits(ini, o);
    FAIL() << "accepted";
  } catch (const TransportSettingsError& e) {
    EXPECT_NE(std::string(e.what()).find("[Transport] AllowedNetworks"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("example.org"), std::string::npos) << e.what();
  }
}

TEST(TransportSettings, BackupFoldersAddToTheProgramsOwn) {
  common::testing::TempDir dir;
  const std::string ini = dir.file("configure.ini");
  // With no file, only the program's own folder is listed.
  EXPECT_EQ(ReadBackupFolders(ini, "/opt/lw/"), std::vector<std::string>{"/opt/lw/db_backup/"});
  // " /srv/bak " is trimmed and given a "/", the blank entry is skipped, and "copies/../x/"
  // resolves under the program folder.
  common::testing::WriteFile(ini, "[dbbackup]\ntime=123000\nfolders= /srv/bak ; ;copies/../x/\n");
  EXPECT_EQ(ReadBackupFolders(ini, "/opt/lw/"),
            (std::vector<std::string>{"/opt/lw/db_backup/", "/srv/bak/", "/opt/lw/x/"}));
}

}  // namespace
}  // namespace appserver
