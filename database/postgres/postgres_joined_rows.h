// Single-row inserts joined into one insert of many rows.
//
// An upload batch is mostly runs of inserts into one table, each of one VALUES row and each
// translated to the same statement. Sent one by one, the server parses, plans, checks and
// logs every row as a statement of its own; joined, it does that once per run. The joined
// statement repeats the translated row with its parameters numbered on: row j's $n becomes
// $(n + j * width), so the parameters of the rows follow each other in order.
#pragma once

#include <cstddef>
#include <string>

#include "database/dialect/program.h"

namespace db::postgres::internal {

// Rows joined into one insert at most; and the protocol's limit of parameters per statement.
inline constexpr size_t kMaxJoinedRows = 64;
inline constexpr size_t kMaxParameters = 65535;

// Whether the rows of `b` can follow those of `a` in one insert: both insert one VALUES row
// with the same translated text (the caller also compares the bound parameter types).
bool JoinableRows(const tsql::Op& a, const tsql::Op& b);

// Into `out`: `sql` (an insert whose one VALUES row starts at `values_at`) with its row
// written `rows` times, the parameters of row j numbered on by j * `width`.
void JoinRows(const std::string& sql, size_t values_at, size_t rows, size_t width,
              std::string& out);

}  // namespace db::postgres::internal
