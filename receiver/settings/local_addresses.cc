/*
 * Gathers this machine's IPv4 addresses from two sources: the resolver's answer for the host name
 * and the interfaces that are up. It formats them as dotted text and merges them through
 * OrderLocalAddresses into one list with no repeats and loopback last. A failing source yields an
 * empty vector, so the list still ends with 127.0.0.1.
 */
#include "receiver/settings/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>

namespace receiver {

namespace {

constexpr const char* kLoopback = "127.0.0.1";

std::string Dotted(const sockaddr* addr) {
  char text[INET_ADDRSTRLEN] = {};
  auto* in = reinterpret_cast<const sockaddr_in*>(addr);
  // A failed conversion yields an empty string, which OrderLocalAddresses skips.
  if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return {};
  return text;
}

std::vector<std::string> ResolveHostName() {
  std::vector<std::string> out;
  char name[260] = {};
  // One byte is held back so the zeroed buffer keeps a terminating NUL even if gethostname
  // truncates the name.
  if (::gethostname(name, sizeof name - 1) != 0) return out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &result) != 0) return out;
  for (addrinfo* ai = result; ai; ai = ai->ai_next) {
    if (ai->ai_addr && ai->ai_family == AF_INET) out.push_back(Dotted(ai->ai_addr));
  }
  ::freeaddrinfo(result);
  return out;
}

std::vector<std::string> InterfaceAddresses() {
  std::vector<std::string> out;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return out;
  for (ifaddrs* ifa = all; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
    // Only interfaces flagged up contribute.
    if (!(ifa->ifa_flags & IFF_UP)) continue;
    out.push_back(Dotted(ifa->ifa_addr));
  }
  ::freeifaddrs(all);
  return out;
}

}  // namespace

bool IsLoopbackAddress(std::string_view dotted) {
  return dotted.substr(0, 4) == "127.";
}

std::vector<std::string> OrderLocalAddresses(const std::vector<std::string>& resolved,
                                             const std::vector<std::string>& interfaces) {
  std::vector<std::string> network, loopback;
  auto add = [&](const std::string& a) {
    if (a.empty()) return;
    std::vector<std::string>& into = IsLoopbackAddress(a) ? loopback : network;
    // Each address enters its bucket once, and its first appearance fixes its place, so the
    // resolver's order wins over the interfaces' order.
    if (std::find(into.begin(), into.end(), a) == into.end()) into.push_back(a);
  };
  for (const auto& a : resolved) add(a);
  for (const auto& a : interfaces) add(a);
  add(kLoopback);
  network.insert(network.end(), loopback.begin(), loopback.end());
  return network;
}

void ListLocalAddresses(std::vector<std::string>& list) {
  const std::vector<std::string> ordered =
      OrderLocalAddresses(ResolveHostName(), InterfaceAddresses());
  list.insert(list.end(), ordered.begin(), ordered.end());
}

}  // namespace receiver
