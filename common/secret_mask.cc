#include "common/secret_mask.h"

#include <array>

#include "common/text_util.h"

namespace common {

namespace {

// Keys of the OLE DB, ODBC and libpq connection strings the programs compose or accept.
// A password value ends only where one of these opens the next pair.
constexpr std::array<std::string_view, 30> kKnownKeys = {
    "Provider",
    "Password",
    "PWD",
    "Persist Security Info",
    "User ID",
    "UID",
    "User",
    "Initial Catalog",
    "Database",
    "DBQ",
    "Data Source",
    "Server",
    "Address",
    "Addr",
    "Network Address",
    "Integrated Security",
    "Trusted_Connection",
    "Driver",
    "DSN",
    "Host",
    "Port",
    "DBName",
    "Connect Timeout",
    "Connection Timeout",
    "Application Name",
    "Workstation ID",
    "Packet Size",
    "Encrypt",
    "TDS_Version",
    "SSLMode",
};

bool IsPasswordKey(std::string_view key) {
  return EqualsIgnoreCase(key, "Password") || EqualsIgnoreCase(key, "PWD");
}

bool IsKnownKey(std::string_view key) {
  for (std::string_view known : kKnownKeys) {
    if (EqualsIgnoreCase(key, known)) return true;
  }
  return false;
}

// The key of the pair starting at `pos` (text before its "=", trimmed), or empty when the
// pair up to the next ";" holds no "=".
std::string_view PairKey(std::string_view cs, size_t pos) {
  size_t end = cs.find(';', pos);
  if (end == std::string_view::npos) end = cs.size();
  const std::string_view pair = cs.substr(pos, end - pos);
  const size_t eq = pair.find('=');
  return eq == std::string_view::npos ? std::string_view() : TrimView(pair.substr(0, eq));
}

}  // namespace

std::string MaskConnectionPassword(std::string_view cs) {
  std::string out;
  out.reserve(cs.size());
  size_t pos = 0;  // start of the current pair
  for (;;) {
    size_t end = cs.find(';', pos);
    if (end == std::string_view::npos) end = cs.size();
    const std::string_view pair = cs.substr(pos, end - pos);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && IsPasswordKey(TrimView(pair.substr(0, eq)))) {
      // The value goes on over every ";" that does not open a known key's pair.
      size_t value_end = end;
      while (value_end < cs.size() && !IsKnownKey(PairKey(cs, value_end + 1))) {
        value_end = cs.find(';', value_end + 1);
        if (value_end == std::string_view::npos) value_end = cs.size();
      }
      out.append(pair.substr(0, eq + 1));
      if (pos + eq + 1 < value_end) out.append("******");
      end = value_end;
    } else {
      out.append(pair);
    }
    if (end >= cs.size()) break;
    out.push_back(';');
    pos = end + 1;
  }
  return out;
}

}  // namespace common
