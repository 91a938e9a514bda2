/*
 * Tests the host's command-line parsing, the transport port's fallback from option to
 * configure.ini to 211, and the warnings listed for configure.ini settings the host cannot use.
 * The file-based tests write a configure.ini into a temporary folder and rewrite it between
 * checks, so each expectation reads the file as last written.
 */
#include "appserver/host/host_options.h"

#include <gtest/gtest.h>

#include "appserver/host/host_settings.h"
#include "common/test_support.h"

namespace appserver {
namespace {

TEST(HostOptions, ParsesTheSwitches) {
  HostOptions o = ParseHostOptions({"--headless", "--port", "2110", "--address=127.0.0.1"});
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(o.port, 2110);
  EXPECT_EQ(o.address, "127.0.0.1");
  EXPECT_TRUE(o.repair_procedures);
  EXPECT_FALSE(ParseHostOptions({"--headless", "--without-procedures"}).repair_procedures);
  EXPECT_EQ(ParseHostOptions({"/RegServer"}).registration_switch, "/RegServer");
  EXPECT_EQ(ParseHostOptions({"-unregserver"}).registration_switch, "-unregserver");
  EXPECT_TRUE(ParseHostOptions({"--help"}).help);
  EXPECT_TRUE(ParseHostOptions({"--regserver", "--service"}).service_registration);
  // Each of these must throw: a missing or non-numeric value, a port above 65535, an unknown
  // switch, a word without dashes, and --service without --regserver, including beside
  // --unregserver.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--port"},
                                       {"--port", "70000"},
                                       {"--port", "x"},
                                       {"--bogus"},
                                       {"serve"},
                                       {"--service"},
                                       {"--unregserver", "--service"}}) {
    EXPECT_THROW(ParseHostOptions(bad), std::invalid_argument) << bad[0];
  }
}

TEST(HostOptions, TransportPortFromOptionSettingOrDefault) {
  common::testing::TempDir dir;
  const std::string ini = dir.file("configure.ini");
  HostOptions o;
  EXPECT_EQ(TransportPort(o, ini), 211);
  // The value has spaces around it and the file uses CRLF line ends, yet it still reads as 2110.
  common::testing::WriteFile(ini, "[Transport]\r\nport= 2110 \r\n");
  EXPECT_EQ(TransportPort(o, ini), 2110);
  common::testing::WriteFile(ini, "[Transport]\r\nport=abc\r\n");
  EXPECT_EQ(TransportPort(o, ini), 211);
  // An explicit option beats the file, and port 0 (any free port) is kept rather than treated as
  // unset.
  o.port = 0;
  EXPECT_EQ(TransportPort(o, ini), 0);
}

TEST(HostOptions, SettingsThatCannotBeUsedAreReportedWithTheDefaultTaken) {
  common::testing::TempDir dir;
  const std::string ini = dir.file("configure.ini");
  // Five sections, but [Upgrade] port=211 is valid, so only four warnings are expected, in the
  // order the checks run.
  common::testing::WriteFile(ini,
                             "[Transport]\r\nport=abc\r\n[AddressQuery]\r\nport=99999\r\n"
                             "[Upgrade]\r\nport=211\r\n[DLFWQ]\r\nsjjg=ten\r\n"
                             "[dbbackup]\r\ntime=2530\r\n");
  const std::vector<std::string> expected = {
      ini + ": [Transport] port=abc is not a whole number from 1 to 65535; using 211",
      ini + ": [AddressQuery] port=99999 is not a whole number from 1 to 65535; using 212",
      ini + ": [DLFWQ] sjjg=ten is not a whole number from 0 to 1000000000; using 10 minutes",
      ini + ": [dbbackup] time=2530 is not a time of day hhmmss; no daily backup runs",
  };
  EXPECT_EQ(HostSettingWarnings(ini), expected);
  common::testing::WriteFile(ini, "[Transport]\r\nport=2110\r\n[dbbackup]\r\ntime=235959\r\n");
  EXPECT_TRUE(HostSettingWarnings(ini).empty());
  // A six-digit time whose hour is 24 is still refused, giving exactly one warning.
  common::testing::WriteFile(ini, "[dbbackup]\r\ntime=240000\r\n");
  EXPECT_EQ(HostSettingWarnings(ini).size(), 1u);
}

}  // namespace
}  // namespace appserver
