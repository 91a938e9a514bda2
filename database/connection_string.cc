/*
 * Splits OLE DB style connection text into ordered name/value pairs and looks them up by name,
 * ignoring ASCII case. Get returns the first pair of a name, so later duplicates are kept in
 * pairs() but never read through Get.
 */
#include "database/connection_string.h"

#include "common/text_util.h"

namespace db {
namespace {

// Only spaces and tabs are trimmed, unlike common::Trim, which also cuts the other control bytes.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

ConnectionString ConnectionString::Parse(std::string_view text) {
  ConnectionString cs;
  size_t start = 0;
  // The <= lets the piece after the last ';' be read; for "a=1;" that final piece is empty and
  // skipped, and start then passes the end.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = TrimBlanks(text.substr(start, end - start));
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      // A piece without '=' becomes a name with an empty value ("flag"); only the first '='
      // splits, so "Password=a=b" keeps "a=b".
      std::string_view name = eq == std::string_view::npos ? piece : piece.substr(0, eq);
      std::string_view value =
          eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      name = TrimBlanks(name);
      // Pairs with an empty name, such as "=x", are dropped.
      if (!name.empty()) cs.pairs_.emplace_back(std::string(name), std::string(TrimBlanks(value)));
    }
    start = end + 1;
  }
  return cs;
}

bool ConnectionString::ReadOnly() const {
  auto mode = Get("Mode");
  // Only "Read" matches, ignoring case; "ReadWrite" gives false.
  return mode && common::EqualsIgnoreCase(common::Trim(*mode), "Read");
}

std::optional<std::string> ConnectionString::Get(std::string_view key) const {
  for (const auto& [name, value] : pairs_) {
    if (common::EqualsIgnoreCase(name, key)) return value;
  }
  return std::nullopt;
}

std::string ConnectionString::GetOr(std::string_view key, std::string_view fallback) const {
  auto v = Get(key);
  return v ? *v : std::string(fallback);
}

}  // namespace db
