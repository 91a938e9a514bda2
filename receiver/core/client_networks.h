// The client networks allowed to connect: an optional list of IPv4 networks in CIDR form.
//
//   "192.168.1.0/24, 10.8.0.7"   two networks; a bare address is a network of one (/32)
//   ""                           no list: every client may connect (the default)
//
// Entries are separated by commas, semicolons or blanks. Host bits below the prefix are
// ignored ("192.168.1.9/24" is 192.168.1.0/24).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace receiver {

class ClientNetworks {
 public:
  // Parses `text`; nullopt when an entry is not an IPv4 address with an optional prefix
  // length 0..32 (the entry is stored in `bad_entry`).
  static std::optional<ClientNetworks> Parse(std::string_view text, std::string* bad_entry);

  // True when there is no list or `address` (host byte order) lies in one of its networks.
  bool Allows(uint32_t address) const;
  bool AllowsEveryone() const { return networks_.empty(); }

 private:
  struct Network {
    uint32_t base = 0;
    uint32_t mask = 0;
  };
  std::vector<Network> networks_;
};

}  // namespace receiver
