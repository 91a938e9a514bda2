/*
 * Tests the limit table through its public functions. Options found by name store their values
 * scaled into each field's unit. Refused texts throw std::invalid_argument and leave ServerOptions
 * at its defaults. The usage text lists every option together with its default.
 */
#include "remote/transport/server_limits.h"

#include <gtest/gtest.h>

namespace remote {
namespace {

TEST(ServerLimits, OptionsSetTheirFieldInItsUnit) {
  ServerOptions o;
  // " 3 " checks that blanks are trimmed; "--max-inflight-mib" with "2" must give 2 << 20 bytes.
  for (auto [option, text] : {std::pair{"--idle-timeout-ms", "1500"},
                              {"--max-inflight-mib", "2"},
                              {"--max-modules", " 3 "},
                              {"--handshake-timeout-ms", "700"},
                              {"--max-modules-per-address", "4"},
                              {"--max-pending-per-address", "9"},
                              {"--first-call-timeout-ms", "0"},
                              {"--allowed-networks", "10.0.0.0/8,::1"}}) {
    const ServerLimit* limit = FindLimitByOption(option);
    ASSERT_NE(limit, nullptr) << option;
    SetServerLimit(*limit, text, o);
  }
  EXPECT_EQ(o.idle_timeout_ms, 1500);
  EXPECT_EQ(o.max_inflight_bytes, size_t{2} << 20);
  EXPECT_EQ(o.max_modules, 3u);
  EXPECT_EQ(o.handshake_timeout_ms, 700);
  EXPECT_EQ(o.max_modules_per_address, 4u);
  EXPECT_EQ(o.max_pending_per_address, 9u);
  EXPECT_EQ(o.first_call_timeout_ms, 0);
  // A lowercase key still matches. The same field is set through its seconds row: 90 * 1000 =
  // 90,000 ms, replacing the 0 set above through the ms option.
  SetServerLimit(*FindLimitBySetting("firstcalltimeoutseconds"), "90", o);  // seconds there
  EXPECT_EQ(o.first_call_timeout_ms, 90'000);
  EXPECT_EQ(o.allowed_networks, "10.0.0.0/8,::1");
  // The idle timeout is written in minutes only as a setting and in ms only as an option, so the
  // crossed names do not exist.
  EXPECT_EQ(FindLimitByOption("--idle-timeout-minutes"), nullptr);
  EXPECT_EQ(FindLimitBySetting("idletimeoutms"), nullptr);  // minutes in configure.ini
}

TEST(ServerLimits, RefusedTextsChangeNothing) {
  ServerOptions o;
  // 0 is below MaxModules' minimum of 1, "12x" is not a whole number, -1 is below 0, 3,000,000,000
  // is above 2,100,000,000, and /33 is refused by NetworkFilter.
  for (auto [option, text] : {std::pair{"--max-modules", "0"},
                              {"--max-modules", "12x"},
                              {"--idle-timeout-ms", "-1"},
                              {"--idle-timeout-ms", "3000000000"},  // beyond an int
                              {"--allowed-networks", "10.0.0.0/33"}}) {
    EXPECT_THROW(SetServerLimit(*FindLimitByOption(option), text, o), std::invalid_argument)
        << option << " " << text;
  }
  const ServerOptions d;
  EXPECT_EQ(o.max_modules, d.max_modules);
  EXPECT_EQ(o.idle_timeout_ms, d.idle_timeout_ms);
  EXPECT_EQ(o.allowed_networks, d.allowed_networks);
}

TEST(ServerLimits, UsageShowsEveryOptionWithItsDefault) {
  const std::string usage = ServerLimitOptionsUsage();
  for (const ServerLimit& limit : ServerLimits()) {
    if (!limit.option.empty()) {
      EXPECT_NE(usage.find(limit.option), std::string::npos);
    }
  }
  EXPECT_NE(usage.find("(default 4096)"), std::string::npos) << usage;   // --max-modules
  // Shown as MiB, i.e. the byte default divided by kMiB.
  EXPECT_NE(usage.find("(default 1024)"), std::string::npos) << usage;   // MiB in flight
  EXPECT_NE(usage.find("(default empty)"), std::string::npos) << usage;  // networks
}

}  // namespace
}  // namespace remote
