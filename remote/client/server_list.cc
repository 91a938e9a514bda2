// Server list: parsing of the "/"-separated list text.
#include "remote/client/server_list.h"

namespace remote {

bool IsNumericAddress(std::string_view host) {
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  // Only digits and dots have reached this point; an empty host has zero dots and so returns
  // false.
  return dots == 3;
}

void ServerList::Configure(std::string_view list_text, uint16_t port) {
  // Entries are rebuilt, so failed marks and earlier ports never carry over.
  entries_.clear();
  size_t start = 0;
  // Only a slash closes a piece, so text after the last one is never added.
  for (size_t i = 0; i < list_text.size(); ++i) {
    if (list_text[i] == '/') {
      Add(std::string(list_text.substr(start, i - start)), port);
      start = i + 1;
    }
  }
}

void ServerList::Add(std::string host, uint16_t port) {
  ServerEntry e;
  e.host = std::move(host);
  e.port = port;
  entries_.push_back(std::move(e));
}

void ServerList::ClearFailedMarks() {
  for (auto& e : entries_) e.failed = false;
}

}  // namespace remote
