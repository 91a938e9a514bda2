// The translation of one T-SQL text: a list of operations the backend runs in order.
//
// SQL operations hold the target's text (SQLite or PostgreSQL) whose values are numbered
// parameters ("?N" for SQLite, "$N" for PostgreSQL, N = index in `binds` + 1); each number is
// bound from a literal of the original text (by its literal index), a caller's parameter
// (":name" or the k-th "?"), so one translation serves every text of the same shape.
// Literals whose value decides the translation itself (type lengths, date styles, ORDER BY
// positions, everything inside DDL) are "pinned": the translation is reused only for texts
// whose pinned literals hold the same values.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct sqlite3_stmt;

namespace db::tsql {

struct Bind {
  enum class Kind { kLiteral, kNamed, kPositional, kNull };
  Kind kind = Kind::kNull;
  int index = 0;        // literal index or positional parameter index
  std::string name;     // named parameter, without ":"
  bool negate = false;  // exec arguments written "-5"
};

// Static type of an expression as far as translation can tell.
enum class ExprType { kUnknown, kText, kNumber, kDateTime, kNull };

struct ExecArg {
  std::string name;  // "@fwzh" when written "@fwzh = value"; empty when positional
  Bind value;
  bool word = false;  // an unquoted word, passed as text (T-SQL allows it)
  std::string word_text;
};

struct Op {
  enum class Kind {
    kSql,   // sql: one statement of the target
    kIf,    // sql: a query giving one row with 0 or 1; then_ops / else_ops
    kExec,  // procedure call through the registry
    kBegin,
    kCommit,
    kRollback,
    kCreateDatabase,  // name
    kDropDatabase,    // name
    kBackup,          // name, path
    kNoop,            // "set nocount on" and friends
  };
  Kind kind = Kind::kSql;
  std::string sql;
  std::vector<Bind> binds;             // binds[i] is parameter ?(i+1)
  std::vector<ExprType> result_types;  // per result column when known (selects without *)
  std::vector<std::string> attach;     // sibling databases the statement reaches
  bool refresh_databases = false;      // reads sysdatabases
  bool refresh_procedures = false;     // reads sysobjects
  std::string name;                    // procedure or database name
  std::vector<ExecArg> args;
  Bind path;
  std::vector<Op> then_ops;
  std::vector<Op> else_ops;
  // An insert of one VALUES row that ends the statement: where that row's "(" starts in
  // `sql` (0 for any other statement). Rows of such inserts can be sent as one statement.
  size_t values_at = 0;

  // Prepared statement reused while the translation stays cached (owned; finalized by Program).
  sqlite3_stmt* stmt = nullptr;
  bool stmt_busy = false;
};

struct Program {
  std::vector<Op> ops;
  std::vector<int> pinned;  // literal indexes whose values this translation depends on
  std::vector<std::string> pinned_values;

  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  Program(Program&&) = default;
  Program& operator=(Program&&) = default;
  ~Program();
};

}  // namespace db::tsql
