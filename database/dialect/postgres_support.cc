#include "database/dialect/postgres_support.h"

namespace db::tsql {

// The support schema grows with the PostgreSQL target of the translator.
std::string_view PostgresSupportSql() {
  return "create schema if not exists tsql;";
}

int PostgresSupportVersion() {
  return 1;
}

}  // namespace db::tsql
