#include "appserver/host/host_options.h"

#include <gtest/gtest.h>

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
  for (std::vector<std::string> bad : {std::vector<std::string>{"--port"},
                                       {"--port", "70000"},
                                       {"--port", "x"},
                                       {"--bogus"},
                                       {"serve"}}) {
    EXPECT_THROW(ParseHostOptions(bad), std::invalid_argument) << bad[0];
  }
}

TEST(HostOptions, TransportPortFromOptionSettingOrDefault) {
  common::testing::TempDir dir;
  const std::string ini = dir.file("configure.ini");
  HostOptions o;
  EXPECT_EQ(TransportPort(o, ini), 211);
  common::testing::WriteFile(ini, "[Transport]\r\nport= 2110 \r\n");
  EXPECT_EQ(TransportPort(o, ini), 2110);
  common::testing::WriteFile(ini, "[Transport]\r\nport=abc\r\n");
  EXPECT_EQ(TransportPort(o, ini), 211);
  o.port = 0;
  EXPECT_EQ(TransportPort(o, ini), 0);
}

}  // namespace
}  // namespace appserver
