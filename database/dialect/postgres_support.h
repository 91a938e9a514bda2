// What translations for PostgreSQL rely on inside each database: the schema "tsql" with the
// text collation, the T-SQL functions the translator calls, the catalogue views
// (sysobjects, syscolumns, systypes, sysdatabases) and the declared SQL Server types of every
// column created through T-SQL. The libpq backend installs it when it opens a database whose
// installed version differs from PostgresSupportVersion().
#pragma once

#include <string_view>

namespace db::tsql {

// SQL (PostgreSQL, several statements) that creates or replaces the support schema. Safe to
// run again on a database that has it.
std::string_view PostgresSupportSql();
// Raised whenever PostgresSupportSql() changes.
int PostgresSupportVersion();

}  // namespace db::tsql
