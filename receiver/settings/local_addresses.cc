#include "receiver/settings/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace receiver {

void ListLocalAddresses(std::vector<std::string>& list) {
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return;
  std::vector<std::string> found;
  for (ifaddrs* ifa = all; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
    if (!(ifa->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN] = {};
    auto* in = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
    if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    if (std::find(found.begin(), found.end(), text) == found.end()) found.emplace_back(text);
  }
  ::freeifaddrs(all);
  list.insert(list.end(), found.begin(), found.end());
}

}  // namespace receiver
