// Fuzzes the mapping of connection strings to libpq's keywords.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "database/connection.h"
#include "database/postgres/postgres_connect_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    db::postgres::ConnectParams p =
        db::postgres::MapConnectionString(db::ConnectionString::Parse(text), 5);
    // Every mapping names a database, lower case, and gives libpq no empty keyword.
    if (p.database.empty()) std::abort();
    for (char c : p.database) {
      if (c >= 'A' && c <= 'Z') std::abort();
    }
    for (const auto& [key, value] : p.keywords) {
      if (key.empty() || value.empty()) std::abort();
    }
  } catch (const db::Error&) {
    // Bad ports and brackets are reported, not crashes.
  }
  return 0;
}
