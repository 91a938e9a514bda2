// Translates T-SQL text of the subset the system sends into operations for one of two targets:
// SQLite for the embedded backend, PostgreSQL for the libpq backend, from the same parse.
//
// The subset: select (top n, distinct, joins, sub-queries, union, group/order by), insert
// (with or without "into"), update, delete, create/drop table, index, view and database,
// "if [not] exists (...) begin .. end else ..", begin/end blocks, "exec name args",
// transactions, "backup database X to disk='p'", "set nocount on", several statements in one
// text with or without ";", [bracketed] and two- or three-part names, the catalogue views,
// getdate(), "+" on texts and numbers, and the functions listed in keywords.cc. Anything
// else fails with db::Error naming the construct ("unsupported T-SQL: cursor"); a text that
// does not parse fails naming the position.
//
// PostgreSQL: names fold to lower case; result columns keep the names the select list writes;
// texts are bpchar under the collation tsql.ci (case and trailing blanks ignored); functions,
// LIKE, "+" and the catalogue views come from the support schema (postgres_support.h); the
// DDL also keeps tsql.columns, the declared SQL Server types. On both targets a text column
// with a declared length gets a check that refuses a longer text as SQL Server does (an error
// naming table and column; see LengthCheck in translate_ddl.cc). Three-part names may name only
// the connection's own database; @@ROWCOUNT and @@TRANCOUNT are refused.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "database/dialect/lexer.h"
#include "database/dialect/program.h"

namespace db::tsql {

// The SQL a translation is written in: SQLite for the embedded backend ("?N" parameters),
// PostgreSQL for the libpq backend ("$N" parameters, objects of the support schema
// PostgresSupportSql() installs).
enum class Target { kSqlite, kPostgres };

struct TranslateContext {
  // Name of the connection's own database; three-part names naming it stay in "main".
  std::string database;
  // Columns (name, declared type) of a table in schema "main" or an attached sibling, in
  // order; empty when unknown. Lets inserts and updates store bit and date-time values the
  // way SQL Server does (any non-zero number is 1, date-times in the stored form).
  std::function<std::vector<std::pair<std::string, std::string>>(const std::string& schema,
                                                                 const std::string& table)>
      table_columns;
  Target target = Target::kSqlite;
};

Program Translate(const LexedText& text, const TranslateContext& context);

// SQLite DDL for a column's SQL Server type: keeps the declared name, adds COLLATE TSQL to
// character types and COLLATE TSQLDATE to date-time types.
std::string CollationForType(std::string_view type_name);

}  // namespace db::tsql
