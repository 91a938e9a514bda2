/*
 * Runs a translated batch on an SQLite connection: RunOps walks a list of Op records, and RunOp
 * dispatches each by kind to statement execution, a branch chosen by a query, a procedure call,
 * transaction control, database creation or removal, or backup. Statement ops share one path:
 * Prepare updates attachments and catalogs, a StatementUse supplies the statement, BindAll fills
 * its parameters from lexed literals or caller values, and then rows are read or stepped past. One
 * RunState is shared by all ops of a run and carries the parameters, the row destination, the
 * captured flag and the change count.
 */
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "common/text_util.h"
#include "database/dialect/bound_values.h"
#include "database/embedded/datetime_text.h"
#include "database/embedded/embedded_internal.h"
#include "database/embedded/sql_functions.h"
#include "database/procedures.h"

namespace db::embedded::internal {

void ConnectionImpl::RunOps(std::vector<Op>& ops, RunState& st) {
  for (Op& op : ops) RunOp(op, st);
}

void ConnectionImpl::RunOp(Op& op, RunState& st) {
  switch (op.kind) {
    case Op::Kind::kSql:
      RunSql(op, st);
      return;
    case Op::Kind::kIf: {
      bool cond = EvaluateCondition(op, st);
      // Only the chosen list runs; nested ifs recurse through RunOps.
      RunOps(cond ? op.then_ops : op.else_ops, st);
      return;
    }
    case Op::Kind::kExec:
      RunExec(op, st);
      return;
    case Op::Kind::kBegin:
      // Nested transactions are refused. BEGIN IMMEDIATE takes SQLite's write lock at once, so a
      // competing writer shows up here rather than at the first write.
      if (InTransaction()) throw Error("a transaction is already open on this connection");
      ExecNative("BEGIN IMMEDIATE");
      return;
    case Op::Kind::kCommit:
      if (!InTransaction())
        throw Error("The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
      ExecNative("COMMIT");
      return;
    case Op::Kind::kRollback:
      if (!InTransaction())
        throw Error("The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
      ExecNative("ROLLBACK");
      return;
    case Op::Kind::kCreateDatabase:
      CreateDatabase(op.name);
      return;
    case Op::Kind::kDropDatabase:
      DropDatabase(op.name);
      return;
    case Op::Kind::kBackup:
      Backup(op, st);
      return;
    case Op::Kind::kNoop:
      return;
  }
}

const Value* ConnectionImpl::FindParam(const Bind& b, const RunState& st) const {
  return &tsql::ParamValue(b, *st.params);
}

// Decimals bind as their text so no digits pass through a double, and date-times bind as their
// stored text. SQLITE_STATIC makes SQLite read the Value's own buffer, so v must outlive the
// statement's use of it; the date string is a local, hence SQLITE_TRANSIENT, which makes SQLite
// copy it.
void ConnectionImpl::BindValue(sqlite3_stmt* stmt, int index, const Value& v) {
  int rc = SQLITE_OK;
  switch (v.kind()) {
    case ValueKind::kNull:
      rc = sqlite3_bind_null(stmt, index);
      break;
    case ValueKind::kBool:
      rc = sqlite3_bind_int(stmt, index, v.as_bool() ? 1 : 0);
      break;
    case ValueKind::kInt:
      rc = sqlite3_bind_int64(stmt, index, v.as_int());
      break;
    case ValueKind::kReal:
      rc = sqlite3_bind_double(stmt, index, v.as_real());
      break;
    case ValueKind::kDecimal:
      rc = sqlite3_bind_text(stmt, index, v.as_decimal().text.data(),
                             static_cast<int>(v.as_decimal().text.size()), SQLITE_STATIC);
      break;
    case ValueKind::kText:
      rc = sqlite3_bind_text(stmt, index, v.as_text().data(), static_cast<int>(v.as_text().size()),
                             SQLITE_STATIC);
      break;
    case ValueKind::kDateTime: {
      std::string s = FormatDateTimeText(v.as_datetime());
      rc = sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      break;
    }
    case ValueKind::kBytes:
      rc = sqlite3_bind_blob(stmt, index, v.as_bytes().data(),
                             static_cast<int>(v.as_bytes().size()), SQLITE_TRANSIENT);
      break;
  }
  if (rc != SQLITE_OK) Fail(rc);
}

void ConnectionImpl::BindAll(sqlite3_stmt* stmt, const Op& op, const RunState& st) {
  for (size_t i = 0; i < op.binds.size(); ++i) {
    const Bind& b = op.binds[i];
    int index = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    switch (b.kind) {
      case Bind::Kind::kLiteral: {
        // b.index picks the literal, which names the lexer token; string tokens bind with
        // SQLITE_STATIC, so st.lexed must outlive the statement's run.
        const tsql::Token& t = st.lexed->tokens[st.lexed->literals[b.index]];
        if (t.kind == tsql::TokenKind::kString) {
          rc = sqlite3_bind_text(stmt, index, t.text.data(), static_cast<int>(t.text.size()),
                                 SQLITE_STATIC);
        } else if (t.kind == tsql::TokenKind::kNumber) {
          // A number token is digits with an optional fraction and exponent (the lexer's
          // form): whole when all of it reads as an integer.
          const char* first = t.text.data();
          const char* last = first + t.text.size();
          long long v = 0;
          // Example: "42" parses whole and binds as the integer 42; "4.5" stops before the end,
          // and a digit run past long long's range fails, so both of those bind as doubles.
          auto [end, ec] = std::from_chars(first, last, v);
          if (ec == std::errc() && end == last) {
            rc = sqlite3_bind_int64(stmt, index, v);
          } else {
            double d = 0;
            std::from_chars(first, last, d);
            rc = sqlite3_bind_double(stmt, index, d);
          }
        } else {
          BindValue(stmt, index, tsql::LiteralValue(t, false));
        }
        break;
      }
      case Bind::Kind::kNamed:
      case Bind::Kind::kPositional:
        BindValue(stmt, index, *FindParam(b, st));
        break;
      case Bind::Kind::kNull:
        rc = sqlite3_bind_null(stmt, index);
        break;
    }
    if (rc != SQLITE_OK) Fail(rc);
  }
}

// Runs before a statement is fetched in both RunSql and EvaluateCondition, attaching the op's
// database and reloading the database and procedure lists when the op asks.
void ConnectionImpl::Prepare(const Op& op) {
  if (!op.attach.empty()) EnsureAttached(op.attach);
  if (op.refresh_databases) RefreshDatabases();
  if (op.refresh_procedures) RefreshProcedures();
}

void ConnectionImpl::RunSql(Op& op, RunState& st) {
  Prepare(op);
  StatementUse use(*this, op);
  sqlite3_stmt* stmt = use.get();
  BindAll(stmt, op, st);
  int columns = sqlite3_column_count(stmt);
  // Only the first column-yielding statement of a run is read as the result, and only when rows
  // are wanted; later ones, and statements without columns, are stepped to the end and their rows
  // dropped.
  if (columns > 0 && st.want_rows && !st.captured) {
    st.captured = true;
    ReadRows(stmt, op, st);
  } else {
    while (true) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) Fail(rc);
    }
  }
  const char* sql = op.sql.c_str();
  // Changes are counted only for statement text starting with these upper-case words;
  // sqlite3_changes gives the rows changed by the connection's latest such statement.
  if (std::strncmp(sql, "INSERT", 6) == 0 || std::strncmp(sql, "UPDATE", 6) == 0 ||
      std::strncmp(sql, "DELETE", 6) == 0) {
    st.changes += sqlite3_changes(db_);
  } else if (std::strncmp(sql, "CREATE", 6) == 0 || std::strncmp(sql, "DROP", 4) == 0 ||
             std::strncmp(sql, "ALTER", 5) == 0) {
    // Translations of inserts and updates depend on the column types: start afresh. The
    // running program stays alive through its own reference.
    ClearCache();
  }
}

// One step only: the first column of the first row is the condition, and nonzero means true. A
// query yielding no row passes SQLITE_DONE to Fail.
bool ConnectionImpl::EvaluateCondition(Op& op, RunState& st) {
  Prepare(op);
  StatementUse use(*this, op);
  sqlite3_stmt* stmt = use.get();
  BindAll(stmt, op, st);
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW) Fail(rc);
  return sqlite3_column_int(stmt, 0) != 0;
}

// A declared column takes its type, size, precision, scale, base table and column, plus
// nullability when SQLite's table metadata is found. Otherwise the translator's result_types may
// mark it as text or date-time; any other column keeps an empty type for ResolveAutoColumns and
// the kind kAuto.
void ConnectionImpl::DescribeColumns(sqlite3_stmt* stmt, const Op& op, std::vector<Column>& cols,
                                     std::vector<ReadKind>& kinds, std::vector<int>& scales) {
  int n = sqlite3_column_count(stmt);
  cols.resize(n);
  kinds.assign(n, ReadKind::kAuto);
  scales.assign(n, 0);
  for (int i = 0; i < n; ++i) {
    Column& c = cols[i];
    const char* name = sqlite3_column_name(stmt, i);
    c.name = name ? name : "";
    const char* decl = sqlite3_column_decltype(stmt, i);
    if (decl) {
      TypeInfo info = DescribeDeclaredType(decl);
      c.type = std::string(info.base);
      // nchar and nvarchar lengths are halved, so a length of 200 reports size 100. Other text and
      // byte types report 0 for a length of zero or less; the remaining types keep the length as
      // declared.
      if (c.type == "nchar" || c.type == "nvarchar")
        c.size = info.length > 0 ? info.length / 2 : 0;
      else if (KindForType(c.type) == ReadKind::kText || KindForType(c.type) == ReadKind::kBytes)
        c.size = info.length > 0 ? info.length : 0;
      else
        c.size = info.length;
      c.precision = info.precision;
      c.scale = info.scale;
      kinds[i] = KindForType(c.type);
      scales[i] = info.scale;
      const char* table = sqlite3_column_table_name(stmt, i);
      const char* origin = sqlite3_column_origin_name(stmt, i);
      const char* dbname = sqlite3_column_database_name(stmt, i);
      if (table && origin) {
        c.base_table = table;
        c.base_column = origin;
        int not_null = 0;
        if (sqlite3_table_column_metadata(db_, dbname, table, origin, nullptr, nullptr, &not_null,
                                          nullptr, nullptr) == SQLITE_OK) {
          c.nullable = not_null == 0;
        }
      }
    } else if (static_cast<size_t>(i) < op.result_types.size() &&
               op.result_types[i] == tsql::ExprType::kText) {
      c.type = "varchar";
      c.size = 8000;
      kinds[i] = ReadKind::kText;
    } else if (static_cast<size_t>(i) < op.result_types.size() &&
               op.result_types[i] == tsql::ExprType::kDateTime) {
      c.type = "datetime";
      c.size = 8;
      c.precision = 23;
      c.scale = 3;
      kinds[i] = ReadKind::kDateTime;
    }
  }
}

// Empty types are settled from the first row's storage class: integer as int, real as float, blob
// as image, and text as datetime when it has the stored shape, else varchar(8000). With no row or
// a NULL value the type is varchar(8000). Kinds stay kAuto, so values are still read by storage
// class.
void ConnectionImpl::ResolveAutoColumns(sqlite3_stmt* stmt, std::vector<Column>& cols,
                                        bool have_row) {
  for (size_t i = 0; i < cols.size(); ++i) {
    Column& c = cols[i];
    if (!c.type.empty()) continue;
    int type = have_row ? sqlite3_column_type(stmt, static_cast<int>(i)) : SQLITE_NULL;
    switch (type) {
      case SQLITE_INTEGER:
        c.type = "int";
        c.size = 4;
        c.precision = 10;
        break;
      case SQLITE_FLOAT:
        c.type = "float";
        c.size = 8;
        c.precision = 53;
        break;
      case SQLITE_BLOB:
        c.type = "image";
        break;
      case SQLITE_TEXT: {
        const unsigned char* p = sqlite3_column_text(stmt, static_cast<int>(i));
        int n = sqlite3_column_bytes(stmt, static_cast<int>(i));
        if (LooksLikeStoredDateTime(p, n)) {
          c.type = "datetime";
          c.size = 8;
          c.precision = 23;
          c.scale = 3;
        } else {
          c.type = "varchar";
          c.size = 8000;
        }
        break;
      }
      default:
        c.type = "varchar";
        c.size = 8000;
    }
  }
}

// One Row is reused across steps so ReadValue can refill its strings; the result stores a copy of
// it per row. Types are resolved on the first row, before the sink sees it. A sink returning false
// stops stepping; with no sink, st.result must be set.
void ConnectionImpl::ReadRows(sqlite3_stmt* stmt, const Op& op, RunState& st) {
  std::vector<Column> cols;
  std::vector<ReadKind> kinds;
  std::vector<int> scales;
  DescribeColumns(stmt, op, cols, kinds, scales);
  bool resolved = false;
  const int n = static_cast<int>(cols.size());
  Row row(n);
  while (true) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) Fail(rc);
    if (!resolved) {
      ResolveAutoColumns(stmt, cols, true);
      resolved = true;
    }
    for (int i = 0; i < n; ++i) ReadValue(stmt, i, kinds[i], scales[i], row[i]);
    if (st.sink) {
      if (!(*st.sink)(cols, row)) break;
    } else {
      st.result->rows.push_back(row);
    }
  }
  // An empty result still gets types, from the no-row defaults.
  if (!resolved) ResolveAutoColumns(stmt, cols, false);
  if (st.columns) *st.columns = cols;
  if (st.result) st.result->columns = std::move(cols);
}

void ConnectionImpl::RunExec(Op& op, RunState& st) {
  const ProcedureDef* def = FindProcedure(op.name);
  if (!def) throw Error("Could not find stored procedure '" + op.name + "'.");
  // ConvertArgument is passed as the converter that tsql::ExecParameters applies to argument
  // values.
  std::vector<ProcParam> params =
      tsql::ExecParameters(*def, op.args, *st.lexed, *st.params, ConvertArgument);
  def->fn(*this, params);
}

// Converts only the pairings below; any other pairing, and date text that fails to parse, returns
// v unchanged. Examples: text "42" to int gives 42 and "4x" throws; decimal "3.9" to int truncates
// to 3; int 12 to decimal gives the decimal text "12"; numbers bound for a text type give their
// text.
Value ConnectionImpl::ConvertArgument(Value v, const std::string& type) {
  TypeInfo info = DescribeDeclaredType(type);
  ReadKind kind = KindForType(info.base);
  if (kind == ReadKind::kInt && v.kind() == ValueKind::kText) {
    long long n;
    if (common::ParseInt(v.as_text(), n)) return Value(static_cast<int64_t>(n));
    throw Error("Error converting data type varchar to " + std::string(info.base) + ".");
  }
  if (kind == ReadKind::kInt && v.kind() == ValueKind::kDecimal) {
    return Value(static_cast<int64_t>(std::strtod(v.as_decimal().text.c_str(), nullptr)));
  }
  if (kind == ReadKind::kText && (v.kind() == ValueKind::kInt || v.kind() == ValueKind::kDecimal ||
                                  v.kind() == ValueKind::kReal)) {
    return Value(v.ToText());
  }
  if (kind == ReadKind::kDecimal && v.kind() == ValueKind::kInt) return Value(Decimal{v.ToText()});
  if (kind == ReadKind::kDateTime && v.kind() == ValueKind::kText) {
    common::LocalTime t;
    if (ParseDateTimeText(v.as_text(), t)) return Value(t);
  }
  return v;
}

}  // namespace db::embedded::internal
