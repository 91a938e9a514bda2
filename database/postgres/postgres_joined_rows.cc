#include "database/postgres/postgres_joined_rows.h"

#include <string_view>

namespace db::postgres::internal {

bool JoinableRows(const tsql::Op& a, const tsql::Op& b) {
  if (a.values_at == 0 || b.values_at != a.values_at) return false;
  if (&a != &b && a.sql != b.sql) return false;
  // Parameters of the caller are bound by name or position: only literals and nulls have the
  // same types whenever the texts are the same.
  for (const tsql::Bind& bind : b.binds) {
    if (bind.kind == tsql::Bind::Kind::kNamed || bind.kind == tsql::Bind::Kind::kPositional)
      return false;
  }
  return true;
}

void JoinRows(const std::string& sql, size_t values_at, size_t rows, size_t width,
              std::string& out) {
  const std::string_view row = std::string_view(sql).substr(values_at);
  out.assign(sql, 0, values_at);
  out.reserve(sql.size() + (rows - 1) * (row.size() + 8));
  out += row;
  for (size_t j = 1; j < rows; ++j) {
    out += ", ";
    // The translated row holds quoted strings ('..', '' inside), quoted names ("..", ""
    // inside) and parameters ($n); only the parameters change.
    size_t i = 0;
    while (i < row.size()) {
      const char c = row[i];
      if (c == '\'' || c == '"') {
        size_t end = i + 1;
        while (end < row.size()) {
          if (row[end] == c) {
            if (end + 1 < row.size() && row[end + 1] == c) {
              end += 2;
              continue;
            }
            break;
          }
          ++end;
        }
        end = end < row.size() ? end + 1 : end;
        out += row.substr(i, end - i);
        i = end;
      } else if (c == '$' && i + 1 < row.size() && row[i + 1] >= '0' && row[i + 1] <= '9') {
        size_t n = 0;
        ++i;
        while (i < row.size() && row[i] >= '0' && row[i] <= '9') n = n * 10 + (row[i++] - '0');
        out += '$';
        out += std::to_string(n + j * width);
      } else {
        out += c;
        ++i;
      }
    }
  }
}

}  // namespace db::postgres::internal
