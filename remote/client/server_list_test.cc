// Server list: list text parsing and numeric addresses.
#include "remote/client/server_list.h"

#include <gtest/gtest.h>

namespace remote {
namespace {

TEST(RemoteServerListTest, EachPieceEndingAtASlashIsOneEntry) {
  struct Case {
    std::string text;
    std::vector<std::string> hosts;
  } cases[] = {
      {"", {}},
      {"10.0.0.1", {}},
      {"10.0.0.1/10.0.0.2", {"10.0.0.1"}},
      {"10.0.0.1/10.0.0.2/", {"10.0.0.1", "10.0.0.2"}},
      {"/10.0.0.1/", {"", "10.0.0.1"}},
      {"a//b/", {"a", "", "b"}},
      {" host.example /", {" host.example "}},
  };
  for (const Case& c : cases) {
    ServerList list;
    list.Configure(c.text);
    std::vector<std::string> hosts;
    for (const auto& e : list.entries()) {
      hosts.push_back(e.host);
      EXPECT_TRUE(e.enabled);
      EXPECT_FALSE(e.failed);
      // Configure without a port gives every entry the default 211.
      EXPECT_EQ(e.port, 211);
    }
    EXPECT_EQ(hosts, c.hosts) << c.text;
  }
}

TEST(RemoteServerListTest, ConfiguringAgainClearsFailedMarks) {
  ServerList list;
  list.Configure("a/b/");
  list.entries()[0].failed = true;
  // The port argument applies to every entry built from this text.
  list.Configure("a/b/", 4000);
  EXPECT_FALSE(list.entries()[0].failed);
  EXPECT_EQ(list.entries()[1].port, 4000);
}

TEST(RemoteServerListTest, NumericAddressIsDigitsWithThreeDots) {
  EXPECT_TRUE(IsNumericAddress("127.0.0.1"));
  EXPECT_TRUE(IsNumericAddress("999.1.1.1"));  // numeric, just not a valid address
  EXPECT_FALSE(IsNumericAddress("1.2.3"));
  EXPECT_FALSE(IsNumericAddress("1.2.3.4.5"));
  EXPECT_FALSE(IsNumericAddress("localhost"));
  // A leading space is neither digit nor dot, so no trimming happens before the check.
  EXPECT_FALSE(IsNumericAddress(" 1.2.3.4"));
}

}  // namespace
}  // namespace remote
