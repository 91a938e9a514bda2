// NetworkFilter: the client networks allowed to connect, as a list of CIDR blocks.
//
//   NetworkFilter f = NetworkFilter::Parse("192.168.1.0/24, 10.0.0.0/8 ::1/128");
//   f.Allows(peer_address)
//
// Entries are separated by commas, semicolons or blanks; an address without "/bits" is one
// host. IPv4 peers reached through an IPv6 socket (::ffff:a.b.c.d) match IPv4 blocks. An empty
// list allows everyone. Parse throws RemoteError naming the first entry it cannot read.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace remote {

class NetworkFilter {
 public:
  static NetworkFilter Parse(std::string_view list);

  bool empty() const { return blocks_.empty(); }
  bool Allows(const sockaddr* address) const;
  // The peer of a connected socket; a socket without a peer address is not allowed.
  bool AllowsPeer(int fd) const;

 private:
  struct Block {
    std::array<uint8_t, 16> bytes{};  // IPv4 as ::ffff:a.b.c.d
    int bits = 0;                     // of the 128
  };
  std::vector<Block> blocks_;
};

}  // namespace remote
