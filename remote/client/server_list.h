// Server list of a remote connection.
//
// Ordered entries, each with a host (a numeric address or a host name), an enabled mark, a
// failed mark and a port; entries are added enabled, not failed, with port 211.
//
// Configure(text) empties the list and scans the text from the left: each piece ending at a
// "/" becomes one entry, its host being the whole untrimmed piece between the previous "/" (or
// the start) and this one; text after the last "/" is not used. So "a/b" gives one entry
// ("a") and "a/b/" two; "/a/" gives an empty entry first. Configuring again clears every
// failed mark (the entries are new).
//
// When a connection opens it tries the first entry that is enabled and not failed, marks it
// failed when it does not accept, and goes on with the next; an entry without a host is
// skipped (see Connection::Open).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace remote {

inline constexpr uint16_t kDefaultRemotePort = 211;

struct ServerEntry {
  std::string host;
  bool enabled = true;
  bool failed = false;
  uint16_t port = kDefaultRemotePort;
};

// True when `host` is made of digits and exactly three dots (used as a numeric address).
bool IsNumericAddress(std::string_view host);

class ServerList {
 public:
  void Configure(std::string_view list_text, uint16_t port = kDefaultRemotePort);
  void Clear() { entries_.clear(); }
  void Add(std::string host, uint16_t port = kDefaultRemotePort);
  void ClearFailedMarks();

  std::vector<ServerEntry>& entries() { return entries_; }
  const std::vector<ServerEntry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<ServerEntry> entries_;
};

}  // namespace remote
