// NetworkFilter: CIDR parsing and prefix matching on 16-byte (IPv4-mapped) addresses.
#include "remote/transport/network_filter.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "remote/module.h"

namespace remote {

namespace {

// Builds ::ffff:a.b.c.d: ten zero bytes, two 0xff bytes, then the four IPv4 bytes in network
// order, so IPv4 blocks and IPv4-mapped peers compare as the same 16 bytes.
std::array<uint8_t, 16> Mapped(const in_addr& a) {
  std::array<uint8_t, 16> out{};
  out[10] = out[11] = 0xff;
  std::memcpy(out.data() + 12, &a, 4);
  return out;
}

}  // namespace

NetworkFilter NetworkFilter::Parse(std::string_view list) {
  NetworkFilter f;
  size_t i = 0;
  while (i < list.size()) {
    size_t j = list.find_first_of(",; \t", i);
    if (j == std::string_view::npos) j = list.size();
    std::string entry(list.substr(i, j - i));
    // This skips the separator; runs of separators yield empty entries, which are skipped.
    i = j + 1;
    if (entry.empty()) continue;
    std::string address = entry;
    int bits = -1;
    size_t slash = entry.find('/');
    if (slash != std::string::npos) {
      address = entry.substr(0, slash);
      std::string b = entry.substr(slash + 1);
      // At most three digits keeps stoi from overflowing; "/033" reads as 33, and the range is
      // checked below per family.
      if (b.empty() || b.size() > 3 || b.find_first_not_of("0123456789") != std::string::npos)
        throw RemoteError("allowed networks: cannot read '" + entry + "'");
      bits = std::stoi(b);
    }
    Block block;
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
      if (bits > 32) throw RemoteError("allowed networks: '" + entry + "' has more than 32 bits");
      block.bytes = Mapped(v4);
      block.bits = 96 + (bits < 0 ? 32 : bits);
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
      if (bits > 128) throw RemoteError("allowed networks: '" + entry + "' has more than 128 bits");
      std::memcpy(block.bytes.data(), &v6, 16);
      block.bits = bits < 0 ? 128 : bits;
    } else {
      throw RemoteError("allowed networks: cannot read '" + entry + "'");
    }
    f.blocks_.push_back(block);
  }
  return f;
}

bool NetworkFilter::Allows(const sockaddr* address) const {
  if (blocks_.empty()) return true;
  std::array<uint8_t, 16> peer{};
  if (address->sa_family == AF_INET) {
    peer = Mapped(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  } else if (address->sa_family == AF_INET6) {
    std::memcpy(peer.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
  } else {
    // Peers of any other family are refused, even though an empty list allows all.
    return false;
  }
  for (const Block& b : blocks_) {
    int full = b.bits / 8;
    int rest = b.bits % 8;
    if (std::memcmp(peer.data(), b.bytes.data(), static_cast<size_t>(full)) != 0) continue;
    if (rest != 0) {
      auto mask = static_cast<uint8_t>(0xff << (8 - rest));
      if ((peer[full] & mask) != (b.bytes[full] & mask)) continue;
    }
    return true;
  }
  return false;
}

bool NetworkFilter::AllowsPeer(int fd) const {
  if (blocks_.empty()) return true;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // A socket whose peer address cannot be read is refused.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  return Allows(reinterpret_cast<const sockaddr*>(&ss));
}

}  // namespace remote
