// The IPv4 addresses of this machine, for the choice of the address to listen on.
#pragma once

#include <string>
#include <vector>

namespace receiver {

// Appends the dotted IPv4 address of every network interface that is up, in the order the
// system lists them, without repeats (loopback included, so 127.0.0.1 can be chosen). On
// any failure the list is left unchanged.
void ListLocalAddresses(std::vector<std::string>& list);

}  // namespace receiver
