/*
 * Parses a list of IPv4 CIDR entries into pre-masked base/mask pairs and tests host-order
 * addresses against them; an empty list admits every address.
 */
#include "receiver/core/client_networks.h"

#include <arpa/inet.h>

namespace receiver {

namespace {

bool ParsePrefix(std::string_view text, int& prefix) {
  // One or two digits only, so signs, blanks and three-digit texts fail before the range check.
  if (text.empty() || text.size() > 2) return false;
  prefix = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    prefix = prefix * 10 + (c - '0');
  }
  return prefix <= 32;
}

}  // namespace

std::optional<ClientNetworks> ClientNetworks::Parse(std::string_view text, std::string* bad_entry) {
  ClientNetworks result;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = text.find_first_not_of(",; \t\r\n", pos);
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(",; \t\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view entry = text.substr(start, end - start);
    pos = end;

    const size_t slash = entry.find('/');
    const std::string address(entry.substr(0, slash));
    // Without a slash the prefix stays 32, so a bare address is a one-host network.
    int prefix = 32;
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1 ||
        (slash != std::string_view::npos && !ParsePrefix(entry.substr(slash + 1), prefix))) {
      if (bad_entry) *bad_entry = std::string(entry);
      return std::nullopt;
    }
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; /24 gives
    // 0xFFFFFF00.
    const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
    result.networks_.push_back({ntohl(parsed.s_addr) & mask, mask});
  }
  return result;
}

bool ClientNetworks::Allows(uint32_t address) const {
  if (networks_.empty()) return true;
  for (const Network& n : networks_) {
    if ((address & n.mask) == n.base) return true;
  }
  return false;
}

}  // namespace receiver
