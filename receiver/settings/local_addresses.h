// The IPv4 addresses of this machine, for the choice of the address to listen on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace receiver {

// True for an address of the loopback network (127.0.0.0/8).
bool IsLoopbackAddress(std::string_view dotted);

// Orders the candidate addresses for the list: first the addresses the resolver gives for
// the host name, in its order; then the addresses of the interfaces that are up and that
// the resolver did not name (a host name resolving to loopback only must not hide the
// network); loopback addresses last, 127.0.0.1 always among them. No repeats.
std::vector<std::string> OrderLocalAddresses(const std::vector<std::string>& resolved,
                                             const std::vector<std::string>& interfaces);

// Appends this machine's dotted IPv4 addresses in the order of OrderLocalAddresses: the
// resolver's answer for the local host name (buffer of 260 bytes), then the interfaces
// that are up. A failing source contributes nothing; the list always gains 127.0.0.1.
void ListLocalAddresses(std::vector<std::string>& list);

}  // namespace receiver
