#include "receiver/settings/local_addresses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace receiver {
namespace {

TEST(LocalAddresses, AppendsThisMachinesIpv4AddressesOnce) {
  std::vector<std::string> list = {"kept"};
  ListLocalAddresses(list);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front(), "kept");
  EXPECT_NE(std::find(list.begin(), list.end(), "127.0.0.1"), list.end());
  std::set<std::string> unique(list.begin(), list.end());
  EXPECT_EQ(unique.size(), list.size());
  for (size_t i = 1; i < list.size(); ++i) {
    EXPECT_EQ(std::count(list[i].begin(), list[i].end(), '.'), 3) << list[i];
  }
}

}  // namespace
}  // namespace receiver
