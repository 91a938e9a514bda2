/*
 * Checks client network lists: which addresses well-formed lists admit or refuse, and that a
 * malformed entry makes parsing fail and is reported exactly.
 */
#include "receiver/core/client_networks.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace receiver {
namespace {

// Converts dotted text to the host-order integer Allows expects; a parse failure is reported but
// the test goes on with zero.
uint32_t Ip(const char* dotted) {
  in_addr a{};
  EXPECT_EQ(::inet_pton(AF_INET, dotted, &a), 1) << dotted;
  return ntohl(a.s_addr);
}

TEST(DockrecvClientNetworks, ListsAllowTheirNetworksOnly) {
  struct Case {
    const char* list;
    const char* address;
    bool allowed;
  } cases[] = {
      {"", "203.0.113.9", true},  // no list: everyone
      {"  ,; ", "203.0.113.9", true},
      {"192.168.1.0/24", "192.168.1.200", true},
      {"192.168.1.0/24", "192.168.2.1", false},
      {"192.168.1.77/24", "192.168.1.3", true},  // host bits ignored
      {"10.8.0.7", "10.8.0.7", true},            // a bare address: /32
      {"10.8.0.7", "10.8.0.8", false},
      {"10.0.0.0/8; 172.16.0.0/12 127.0.0.1", "172.31.255.255", true},
      {"10.0.0.0/8, 172.16.0.0/12", "172.32.0.1", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"127.0.0.0/32", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    std::string bad;
    // ASSERT stops the test on a parse failure, printing the entry collected in `bad`.
    const auto networks = ClientNetworks::Parse(c.list, &bad);
    ASSERT_TRUE(networks) << c.list << " bad: " << bad;
    EXPECT_EQ(networks->Allows(Ip(c.address)), c.allowed) << c.list << " / " << c.address;
  }
}

TEST(DockrecvClientNetworks, MalformedEntriesAreNamed) {
  // Each malformed entry follows a valid one, so the check also shows that only the bad entry is
  // reported, not the whole list.
  for (const char* bad_entry : {"10.0.0/8", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/8x",
                                "host.example", "::1", "1.2.3.4/-1", "256.1.1.1"}) {
    std::string bad;
    EXPECT_FALSE(ClientNetworks::Parse(std::string("10.1.0.0/16, ") + bad_entry, &bad))
        << bad_entry;
    EXPECT_EQ(bad, bad_entry);
  }
}

}  // namespace
}  // namespace receiver
