#include "receiver/settings/local_addresses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace receiver {
namespace {

using List = std::vector<std::string>;

TEST(LocalAddresses, ResolverOrderFirstThenInterfacesLoopbackLast) {
  struct Case {
    List resolved, interfaces, expected;
  } cases[] = {
      // The resolver's order is kept; loopback moves to the end.
      {{"127.0.1.1", "10.1.2.3", "192.168.0.5"},
       {"127.0.0.1", "192.168.0.5", "10.1.2.3"},
       {"10.1.2.3", "192.168.0.5", "127.0.1.1", "127.0.0.1"}},
      // A host name that resolves to loopback only does not hide the network.
      {{"127.0.1.1"}, {"127.0.0.1", "172.16.0.9"}, {"172.16.0.9", "127.0.1.1", "127.0.0.1"}},
      // Nothing found: loopback can still be chosen.
      {{}, {}, {"127.0.0.1"}},
      {{"10.0.0.1", "10.0.0.1", ""}, {"10.0.0.1"}, {"10.0.0.1", "127.0.0.1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OrderLocalAddresses(c.resolved, c.interfaces), c.expected);
  }
}

TEST(LocalAddresses, ThisMachineListsLoopbackLastAndOnce) {
  List list = {"kept"};
  ListLocalAddresses(list);
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list.front(), "kept");
  EXPECT_TRUE(IsLoopbackAddress(list.back())) << list.back();
  const auto first_loopback = std::find_if(
      list.begin() + 1, list.end(), [](const std::string& a) { return IsLoopbackAddress(a); });
  EXPECT_TRUE(std::all_of(first_loopback, list.end(),
                          [](const std::string& a) { return IsLoopbackAddress(a); }));
  EXPECT_EQ(std::set<std::string>(list.begin(), list.end()).size(), list.size());
}

}  // namespace
}  // namespace receiver
