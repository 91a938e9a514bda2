// Connection strings in the OLE DB form the configuration files hold:
// "Provider=SQLOLEDB.1;Password=..;User ID=..;Initial Catalog=..;Data Source=..".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {

// Pairs in order of appearance. Parsing follows the platform's rule: pairs are split at every
// ";" (so a value containing ";" splits its pair), each pair at its first "="; names and
// values are trimmed of surrounding blanks; empty pieces are skipped.
class ConnectionString {
 public:
  static ConnectionString Parse(std::string_view text);

  // The value of the first pair named `key` (ASCII case ignored), if any.
  std::optional<std::string> Get(std::string_view key) const;
  std::string GetOr(std::string_view key, std::string_view fallback) const;

  // "Mode=Read": the caller only reads. Backends open the database read-only where they can
  // (embedded: the file opened read-only; PostgreSQL: read-only transactions; odbc: the
  // read-only access mode, a hint the driver may ignore).
  bool ReadOnly() const;

  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace db
