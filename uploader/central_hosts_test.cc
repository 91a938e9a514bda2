// The host order of SpreadCentralHosts: where each station starts in CentralAddressList.
#include "uploader/central_hosts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace uploader {
namespace {

TEST(CentralHostsTest, StationStartsAtItsHostAndKeepsTheListOrder) {
  struct Case {
    const char* list;
    const char* fwzh;
    const char* order;
  };
  const Case cases[] = {
      // Two hosts: even numbers at the first, odd at the second.
      {"10.0.0.1/10.0.0.2/", "370100", "10.0.0.1/10.0.0.2/"},
      {"10.0.0.1/10.0.0.2/", "370101", "10.0.0.2/10.0.0.1/"},
      // Three hosts: the rest wraps around in the list's order.
      {"a/b/c/", "370101", "a/b/c/"},  // 370101 mod 3 == 0
      {"a/b/c/", "370102", "b/c/a/"},
      {"a/b/c/", "370103", "c/a/b/"},
      // Empty pieces name no host and do not count; text after the last "/" is no entry.
      {"/a//b/", "370101", "b/a/"},
      {"a/b/c", "370101", "b/a/"},
      {"a/b/c", "370102", "a/b/"},
      // One host, or none: nothing to spread.
      {"a/", "370101", "a/"},
      {"", "370101", ""},
      {"//", "370101", "//"},
      {"a", "370101", "a"},
      // Blanks of a padded station number are not part of it; a host keeps its blanks.
      {"a/ b /", "370101    ", " b /a/"},
      // A number longer than any integer type: still the number modulo the hosts.
      {"a/b/c/", "100000000000000000000000001", "c/a/b/"},  // 10^26+1 mod 3 == 2
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpreadAddressList(c.list, c.fwzh), c.order) << c.list << " for " << c.fwzh;
  }
}

TEST(CentralHostsTest, StationsShareTheHostsEvenly) {
  std::map<std::string, int> first_host;
  for (int n = 370101; n < 370101 + 1000; ++n) {
    const std::string order = SpreadAddressList("h1/h2/h3/h4/", std::to_string(n));
    ++first_host[order.substr(0, order.find('/'))];
  }
  EXPECT_EQ(first_host,
            (std::map<std::string, int>{{"h1", 250}, {"h2", 250}, {"h3", 250}, {"h4", 250}}));
}

TEST(CentralHostsTest, StationNumberOfLettersKeepsOneHost) {
  const size_t index = StartHostIndex("AB01", 3);
  EXPECT_LT(index, 3u);
  EXPECT_EQ(StartHostIndex("AB01", 3), index);
  EXPECT_EQ(StartHostIndex("AB01 ", 3), index);
  EXPECT_EQ(StartHostIndex("", 3), StartHostIndex("  ", 3));
  EXPECT_EQ(StartHostIndex("370101", 0), 0u);
  // Different texts do not all land on one host.
  bool moved = false;
  for (const char* s : {"AB02", "AB03", "AB04", "XY", "Z9"})
    moved = moved || StartHostIndex(s, 3) != index;
  EXPECT_TRUE(moved);
}

}  // namespace
}  // namespace uploader
