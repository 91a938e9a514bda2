/*
 * Gives read access to the provider table and pulls named parameters out of SQL statements.
 */
#include "appserver/module/provider_catalogue.h"

#include <cctype>

#include "common/text_util.h"

namespace appserver {

// Declared here only; the definition, with the generated entries, lives in another translation
// unit.
extern const ProviderDef kProviderCatalogue[kProviderCount];

std::span<const ProviderDef> ProviderCatalogue() {
  return {kProviderCatalogue, kProviderCount};
}

const ProviderDef* FindProvider(std::string_view name) {
  for (const ProviderDef& p : ProviderCatalogue()) {
    if (common::EqualsIgnoreCase(p.name, name)) return &p;
  }
  return nullptr;
}

// Example: "where a = :id and b = 'x:y' and c::int = :ID" gives ["id"]. The quoted text and the
// "::" are skipped, and ":ID" repeats "id" with case ignored.
std::vector<std::string> StatementParamNames(std::string_view sql) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'') {  // skip a quoted text, doubled quotes included
      ++i;
      while (i < sql.size()) {
        if (sql[i] == '\'' && i + 1 < sql.size() && sql[i + 1] == '\'') {
          i += 2;
        } else if (sql[i] == '\'') {
          ++i;
          break;
        } else {
          ++i;
        }
      }
      continue;
    }
    // A "::" cast is skipped whole, so its second colon is never read as the start of a parameter.
    if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
      i += 2;
      continue;
    }
    if (c == ':') {
      size_t j = i + 1;
      while (j < sql.size() &&
             (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_')) {
        ++j;
      }
      // A colon that is not followed by a letter, digit or underscore names nothing and is passed
      // over.
      if (j > i + 1) {
        std::string name(sql.substr(i + 1, j - i - 1));
        bool seen = false;
        for (const auto& n : names) seen = seen || common::EqualsIgnoreCase(n, name);
        if (!seen) names.push_back(std::move(name));
      }
      i = j;
      continue;
    }
    ++i;
  }
  return names;
}

}  // namespace appserver
