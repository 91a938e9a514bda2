/*
 * Runs a translated list of operations on one libpq connection. RunOps walks the list: control
 * operations and statements whose rows are wanted go one at a time through RunOp, and other
 * statements are sent through RunPipeline in libpq pipeline mode. Inside a pipeline, runs of
 * similar single-row inserts may be joined into one multi-row insert under a savepoint. Statements
 * are cached in statements_ by parameter types and text, and RunRows describes a statement before
 * executing it so each column gets a reader. Per-op classification, changed-row counts and the
 * captured flag live in the RunState that these calls share.
 */
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/text_util.h"
#include "database/dialect/bound_values.h"
#include "database/postgres/postgres_internal.h"
#include "database/procedures.h"

namespace db::postgres::internal {

namespace {

// The first word of a statement, lower case ("insert", "select").
std::string FirstWord(const std::string& sql) {
  size_t i = 0;
  // Leading spaces, newlines, tabs and opening parentheses are skipped, so "(select 1)" gives
  // "select"; the word then runs over letters only.
  while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\n' || sql[i] == '\t' || sql[i] == '('))
    ++i;
  size_t j = i;
  while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j]))) ++j;
  // A start that is not a letter gives an empty word, which matches no class in StateOf.
  return common::ToLowerAscii(std::string_view(sql).substr(i, j - i));
}

// A statement for error messages: its start, on one line.
std::string Excerpt(const std::string& sql) {
  // At most 160 characters are kept, with line breaks and tabs turned into spaces so the message
  // stays on one line; "..." marks a cut.
  std::string s = sql.substr(0, 160);
  for (char& c : s) {
    if (c == '\n' || c == '\t' || c == '\r') c = ' ';
  }
  if (sql.size() > 160) s += "...";
  return s;
}

}  // namespace

// Classifies an op once and caches the result in the translation's map, keyed by the op's address,
// so later calls cost one lookup. Only the first word counts: select, with, values, table and show
// return rows; create, drop, alter and comment are DDL, which makes RunPipeline reset caches;
// insert, update and delete have their row counts added to changes.
OpState& ConnectionImpl::StateOf(const Op& op, RunState& st) {
  OpState& s = st.translation->ops[&op];
  if (!s.classified) {
    s.classified = true;
    const std::string word = FirstWord(op.sql);
    s.returns_rows =
        word == "select" || word == "with" || word == "values" || word == "table" || word == "show";
    s.ddl = word == "create" || word == "drop" || word == "alter" || word == "comment";
    s.counts = word == "insert" || word == "update" || word == "delete";
  }
  return s;
}

// True only for a row-returning statement while rows are wanted and none have been captured yet;
// RunRows sets captured, so a second select in the same run goes into a batch and its rows are
// only counted or dropped.
bool ConnectionImpl::RowsWanted(const Op& op, RunState& st) {
  return st.want_rows && !st.captured && StateOf(op, st).returns_rows;
}

void ConnectionImpl::RunOps(std::vector<Op>& ops, RunState& st) {
  size_t i = 0;
  while (i < ops.size()) {
    // An interrupt that came between two statements stops the next one from starting.
    if (interrupted_.load(std::memory_order_acquire)) throw Error(kInterruptedMessage);
    Op& op = ops[i];
    // Ops other than plain SQL, and statements whose rows are read, go one at a time.
    if (op.kind != Op::Kind::kSql || RowsWanted(op, st)) {
      RunOp(op, st);
      ++i;
      continue;
    }
    // Statements without rows to read go to the server together. Outside a transaction each
    // runs on its own, so that one failing leaves those before it committed, as they would be
    // one at a time.
    if (op.refresh_procedures) RefreshProcedures();
    size_t end = i + 1;
    // Inside a transaction the batch grows over the following plain statements that need no
    // refresh and read no rows; outside one it stays a single statement.
    if (InTransaction()) {
      while (end < ops.size() && ops[end].kind == Op::Kind::kSql && !ops[end].refresh_procedures &&
             !RowsWanted(ops[end], st)) {
        ++end;
      }
    }
    RunBatch(ops, i, end, st);
    i = end;
  }
}

// Runs one op by its kind; kIf evaluates its condition on the server and recurses into RunOps for
// the chosen branch.
void ConnectionImpl::RunOp(Op& op, RunState& st) {
  switch (op.kind) {
    case Op::Kind::kSql:
      if (op.refresh_procedures) RefreshProcedures();
      RunRows(op, st);
      return;
    case Op::Kind::kIf: {
      bool cond = EvaluateCondition(op, st);
      RunOps(cond ? op.then_ops : op.else_ops, st);
      return;
    }
    case Op::Kind::kExec:
      RunExec(op, st);
      return;
    case Op::Kind::kBegin:
      // A second BEGIN is refused here before anything reaches the server.
      if (InTransaction()) throw Error("a transaction is already open on this connection");
      ExecSimple("begin");
      return;
    case Op::Kind::kCommit: {
      // The server's transaction status decides: idle means no BEGIN, and in-error means an
      // earlier statement failed, in which case the transaction is rolled back before the error is
      // thrown so the connection leaves the failed state.
      PGTransactionStatusType s = PQtransactionStatus(conn_);
      if (s == PQTRANS_IDLE)
        throw Error("The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
      if (s == PQTRANS_INERROR) {
        ExecSimple("rollback");
        throw Error(
            "The transaction was rolled back, not committed: a statement in it failed earlier");
      }
      ExecSimple("commit");
      return;
    }
    case Op::Kind::kRollback:
      if (!InTransaction())
        throw Error("The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
      ExecSimple("rollback");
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

// Publishes the registered procedure names, comma-joined, as the session setting tsql.procedures;
// the false argument to set_config keeps it for the session rather than only the current
// transaction.
void ConnectionImpl::RefreshProcedures() {
  std::string names;
  for (const std::string& n : RegisteredProcedureNames()) {
    if (!names.empty()) names += ",";
    names += n;
  }
  ExecParams("select set_config('tsql.procedures', $1, false)", {names});
}

// Returns the address of the value tsql::ParamValue finds for the bind among the run's parameters.
const Value* ConnectionImpl::FindParam(const Bind& b, const RunState& st) const {
  return &tsql::ParamValue(b, *st.params);
}

// Appends one parameter for a value. Type 0 leaves the type for the server to infer (null,
// decimal, text, date-time); booleans go as int8 "1" or "0", reals as %.17g, which keeps enough
// digits for a double to read back unchanged, and bytes as bytea with format 1, binary.
void ConnectionImpl::BindValue(const Value& v, BoundParams& out) {
  switch (v.kind()) {
    case ValueKind::kNull:
      out.Add(0, nullptr, 0);
      return;
    case ValueKind::kBool:
      out.Add(oid::kInt8, v.as_bool() ? "1" : "0", 1);
      return;
    case ValueKind::kInt:
      out.AddText(oid::kInt8, std::to_string(v.as_int()));
      return;
    case ValueKind::kReal: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", v.as_real());
      out.AddText(oid::kFloat8, buf);
      return;
    }
    case ValueKind::kDecimal:
      out.Add(0, v.as_decimal().text.c_str(), static_cast<int>(v.as_decimal().text.size()));
      return;
    case ValueKind::kText:
      out.Add(0, v.as_text().c_str(), static_cast<int>(v.as_text().size()));
      return;
    case ValueKind::kDateTime:
      out.AddText(0, FormatTimestamp(v.as_datetime()));
      return;
    case ValueKind::kBytes:
      out.Add(oid::kBytea, reinterpret_cast<const char*>(v.as_bytes().data()),
              static_cast<int>(v.as_bytes().size()), 1);
      return;
  }
}

// Starts the parameter list afresh for one op; RunPipeline calls AppendBinds directly to add
// further rows of a joined insert.
void ConnectionImpl::BindAll(const Op& op, const RunState& st, BoundParams& out) {
  out.Clear();
  AppendBinds(op, st, out);
}

// Appends the op's parameters in bind order. A literal bind points through the lexer's literal
// table to a token: strings go as their text, numbers untyped, and any other literal as bytes.
void ConnectionImpl::AppendBinds(const Op& op, const RunState& st, BoundParams& out) {
  for (const Bind& b : op.binds) {
    switch (b.kind) {
      case Bind::Kind::kLiteral: {
        const tsql::Token& t = st.lexed->tokens[st.lexed->literals[b.index]];
        if (t.kind == tsql::TokenKind::kString) {
          out.Add(0, t.text.c_str(), static_cast<int>(t.text.size()));
        } else if (t.kind == tsql::TokenKind::kNumber) {
          // Untyped: the translation casts each number to its T-SQL type, and a value that
          // does not fit that type fails rather than being converted.
          if (!t.text.empty() && t.text[0] == '.') {
            // A number starting with a dot gets a leading zero: ".5" goes as "0.5".
            out.AddText(0, "0" + t.text);
          } else {
            out.Add(0, t.text.c_str(), static_cast<int>(t.text.size()));
          }
        } else {
          // 0x.. literals: the bytes they spell.
          std::string bytes;
          // An odd count of characters gets a leading 0 so that each pair makes one byte: "abc"
          // reads as the pairs "0a" and "bc".
          std::string hex = t.text.size() % 2 ? "0" + t.text : t.text;
          for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
          }
          out.AddText(oid::kBytea, std::move(bytes), 1);
        }
        break;
      }
      case Bind::Kind::kNamed:
      case Bind::Kind::kPositional:
        BindValue(*FindParam(b, st), out);
        break;
      case Bind::Kind::kNull:
        out.Add(0, nullptr, 0);
        break;
    }
  }
}

// Names are unique per connection, w1, w2 and so on, from a counter that only grows.
std::string ConnectionImpl::NewStatementName() {
  return "w" + std::to_string(++statement_counter_);
}

// The cache key is the raw bytes of the parameter type OIDs, a NUL, then the SQL, so the same text
// bound with different types is a different statement. operator[] creates an empty entry on first
// use; the key is handed back so callers can erase that entry when preparing fails.
Statement& ConnectionImpl::StatementFor(const std::string& sql, const BoundParams& bp,
                                        std::string& key) {
  key.assign(reinterpret_cast<const char*>(bp.types.data()), bp.types.size() * sizeof(Oid));
  key += '\0';
  key += sql;
  return statements_[key];
}

// Wraps ops [begin, end) as batch items, each with its position and the run size for error
// messages, and sends them as one pipeline; the failed index it reports is not used here.
void ConnectionImpl::RunBatch(std::vector<Op>& ops, size_t begin, size_t end, RunState& st) {
  std::vector<BatchItem> items;
  items.reserve(end - begin);
  for (size_t k = begin; k < end; ++k) items.push_back({&ops[k], &st, k, end - begin});
  size_t failed = 0;
  RunPipeline(items, failed);
}

// Sends every item in one libpq pipeline, then reads all results in the order sent. Joining needs
// more than one item and an open transaction, since the savepoint it relies on exists only inside
// one. failed holds the item being bound or sent, or after an error the item it is put on, for the
// caller.
void ConnectionImpl::RunPipeline(std::vector<BatchItem>& items, size_t& failed, bool join_rows) {
  // Runs of one single-row insert (same statement, same parameter types) go as one insert of
  // up to kMaxJoinedRows rows: the server plans, checks and logs once per run instead of once
  // per row. They run under a savepoint; when a joined insert fails, the pipeline is rolled
  // back to it and its statements from there are sent again one by one, so that the error
  // names the failing statement and its own message as before.
  join_rows = join_rows && items.size() > 1 && InTransaction();
  // What went out, in order: a statement (of `rows` items from `item`) or the savepoint's
  // own commands (rows 0; an error there is put on `item`).
  struct Outgoing {
    size_t item = 0;
    size_t rows = 0;
    std::string prepared;  // the key of a statement prepared in this pipeline
  };
  // One entry per command sent, read back in the same order; the reserve covers every item plus
  // the two savepoint commands.
  std::vector<Outgoing> sent;
  sent.reserve(items.size() + 2);
  // items.size() means no savepoint yet; once one is sent it becomes the index of the first joined
  // insert.
  size_t savepoint_item = items.size();  // the first item under the savepoint, if any
  BoundParams bp;
  std::string key, joined;
  if (!PQenterPipelineMode(conn_)) LostConnection();
  // A new text of the batch starts its own time-out.
  auto next_text = [&](size_t k) {
    // Each item carries its RunState; a change of RunState between neighbours marks a new text and
    // restarts the deadline.
    if (k > 0 && items[k].st != items[k - 1].st) RestartDeadline();
  };
  auto flush_now_and_then = [&] {
    // Buffered commands are flushed every kPipelineFlushEvery entries instead of only at the end.
    if (sent.size() % kPipelineFlushEvery == 0) Flush();
  };
  // Rows changed, counted once the whole pipeline stands: those before the savepoint and
  // those under it (sent again, and counted again, when a joined insert fails).
  std::vector<std::pair<RunState*, int64_t>> changes, changes_joined;
  Result error;
  size_t error_at = 0;        // the item the first error is put on
  bool error_joined = false;  // it came from a joined insert
  // Consumes results in send order. For a statement prepared in this pipeline the prepare's result
  // comes first: a failed prepare drops the cache entry so the statement is prepared again next
  // time, and its error becomes the first failure if none came before. Each command's own results
  // follow until NextResult yields nothing.
  auto read_back = [&] {
    for (const Outgoing& e : sent) {
      // Deadlines restart only while no error has been seen.
      if (!error) next_text(e.item);
      BatchItem& item = items[e.item];
      if (!e.prepared.empty()) {
        Result r = NextResult();
        bool ok = r && PQresultStatus(r.get()) == PGRES_COMMAND_OK;
        while (NextResult()) {
        }
        if (!ok) {
          statements_.erase(e.prepared);  // not prepared after all: next time again
          if (r && PQresultStatus(r.get()) == PGRES_FATAL_ERROR && !error) {
            error = std::move(r);
            error_at = e.item;
            error_joined = e.rows > 1;
          }
        }
      }
      while (Result r = NextResult()) {
        switch (PQresultStatus(r.get())) {
          case PGRES_COMMAND_OK:
          case PGRES_TUPLES_OK:
            // Changed rows are counted only for insert, update and delete, and never for savepoint
            // commands, which have rows 0.
            if (e.rows > 0 && StateOf(*item.op, *item.st).counts) {
              const char* n = PQcmdTuples(r.get());
              const int64_t count = n && *n ? std::atoll(n) : 0;
              // Counts from items before the savepoint go to changes; those of joined inserts and
              // everything after them go to changes_joined, which is dropped if those statements
              // are sent again.
              auto& to = e.item < savepoint_item ? changes : changes_joined;
              // A joined insert of 4 rows reporting 4 gives each of the 4 items one change, so
              // each text gets its own count; any other nonzero count goes to the first item.
              if (e.rows > 1 && count == static_cast<int64_t>(e.rows)) {
                for (size_t j = 0; j < e.rows; ++j) to.emplace_back(items[e.item + j].st, 1);
              } else if (count != 0) {
                to.emplace_back(item.st, count);
              }
            }
            break;
          case PGRES_FATAL_ERROR:
            if (!error) {
              error = std::move(r);
              error_at = e.item;
              error_joined = e.rows > 1;
            }
            break;
          default:
            break;  // skipped after an earlier failure
        }
      }
    }
    // Then everything up to the pipeline's sync result is drained before leaving pipeline mode.
    while (Result r = NextResult()) {
      if (PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
    }
    if (!PQexitPipelineMode(conn_)) LostConnection();
  };
  // Sends a parameterless savepoint command and records it with rows 0, so read_back attributes
  // its errors to item but counts nothing for it.
  auto send_control = [&](const char* sql, size_t item) {
    Sent(PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0));
    sent.push_back({item, 0, {}});
    flush_now_and_then();
  };
  try {
    size_t k = 0;
    while (k < items.size()) {
      // failed follows the item being bound or sent, so an exception thrown here names it.
      failed = k;
      next_text(k);
      Op& op = *items[k].op;
      BindAll(op, *items[k].st, bp);
      // width is this item's parameter count, the shape every joined row must match.
      const size_t width = bp.types.size();
      size_t rows = 1;
      // Joining is tried only for ops with values_at above 0 and with at least one item after this
      // one.
      if (join_rows && op.values_at > 0 && k + 1 < items.size()) {
        // The row count is capped by kMaxJoinedRows and by how many rows of width parameters fit
        // under kMaxParameters; a width of 0 is taken as 1 so the division stays defined.
        const size_t most = std::min(kMaxJoinedRows, kMaxParameters / std::max<size_t>(width, 1));
        while (rows < most && k + rows < items.size() && JoinableRows(op, *items[k + rows].op)) {
          failed = k + rows;
          const size_t before = bp.types.size();
          AppendBinds(*items[k + rows].op, *items[k + rows].st, bp);
          // A following item whose binds differ from the first row's in count or in types is taken
          // back off and ends the run.
          if (bp.types.size() - before != width ||
              !std::equal(bp.types.begin(), bp.types.begin() + width, bp.types.begin() + before)) {
            bp.Truncate(before);
            break;
          }
          ++rows;
        }
        // Whole powers of two only, so that a shape has a few joined statements to prepare.
        rows = std::bit_floor(rows);
        // With 6 joinable rows bit_floor gives 4, so the binds of the last 2 are cut off; those
        // items are sent in later rounds of the loop, since k advances by rows.
        bp.Truncate(rows * width);
        // Joining has succeeded by now, so failed goes back to the first row.
        failed = k;
      }
      // The savepoint is opened once, before the first joined insert, and covers everything sent
      // after it up to the release.
      if (rows > 1 && savepoint_item == items.size()) {
        savepoint_item = k;
        send_control("SAVEPOINT tsql_joined_rows", k);
      }
      const std::string* sql = &op.sql;
      if (rows > 1) {
        // JoinRows builds the multi-row text from op.sql into joined.
        JoinRows(op.sql, op.values_at, rows, width, joined);
        sql = &joined;
      }
      const int n = static_cast<int>(bp.types.size());
      Statement& stmt = StatementFor(*sql, bp, key);
      std::string prepared;
      // A statement key seen for the first time goes unnamed; on the second sighting it is
      // prepared in this pipeline just before its execution, and its key is kept so read_back can
      // erase it if preparing fails.
      if (stmt.name.empty() && ++stmt.seen >= 2) {
        // Sent before: prepared once on the server, executed from now on.
        stmt.name = NewStatementName();
        Sent(PQsendPrepare(conn_, stmt.name.c_str(), sql->c_str(), n, bp.types.data()));
        prepared = key;
      }
      if (!stmt.name.empty()) {
        Sent(PQsendQueryPrepared(conn_, stmt.name.c_str(), n, bp.values.data(), bp.lengths.data(),
                                 bp.formats.data(), 0));
      } else {
        Sent(PQsendQueryParams(conn_, sql->c_str(), n, bp.types.data(), bp.values.data(),
                               bp.lengths.data(), bp.formats.data(), 0));
      }
      sent.push_back({k, rows, std::move(prepared)});
      flush_now_and_then();
      k += rows;
    }
    // The release is put on the last item, so a failure there names it.
    if (savepoint_item < items.size())
      send_control("RELEASE SAVEPOINT tsql_joined_rows", items.size() - 1);
    // The sync closes the pipeline; no result is read until all commands have been flushed.
    Sent(PQpipelineSync(conn_));
    Flush();
  } catch (...) {
    // Leave the connection clean: finish what went out, then report the first failure.
    if (conn_ && PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) {
      // If the pipeline is still on, a sync is sent and everything sent so far is read back so the
      // connection leaves pipeline mode; errors in that cleanup are swallowed so the original
      // exception propagates.
      try {
        if (PQpipelineSync(conn_)) {
          Flush();
          read_back();
        }
      } catch (...) {
      }
    }
    throw;
  }
  // On success all results are read here; read_back also leaves pipeline mode.
  read_back();
  // A failure from a joined insert is sent again row by row unless the error has one of the two
  // SQLSTATEs checked here or the run was interrupted.
  if (error && error_joined && !IsState(error.get(), "57014") && !IsState(error.get(), "55P03") &&
      !interrupted_.load(std::memory_order_acquire)) {
    // Which row failed, and why, the statements one by one tell: from the savepoint on.
    // They count their own changes.
    changes_joined.clear();
    // Rolling back to the savepoint undoes the joined inserts and everything after them, keeps the
    // statements before it, and keeps the savepoint itself, which the release below then frees.
    ExecSimple("ROLLBACK TO SAVEPOINT tsql_joined_rows");
    std::vector<BatchItem> rest(items.begin() + static_cast<ptrdiff_t>(savepoint_item),
                                items.end());
    size_t failed_in_rest = 0;
    try {
      // The rest goes again without joining; if it fails, failed is moved back into this batch's
      // numbering before rethrowing.
      RunPipeline(rest, failed_in_rest, false);
    } catch (...) {
      failed = savepoint_item + failed_in_rest;
      throw;
    }
    ExecSimple("RELEASE SAVEPOINT tsql_joined_rows");
    // A rerun without error clears the joined error, so nothing is thrown for it.
    error.reset();
  }
  if (error) {
    const BatchItem& item = items[error_at];
    failed = error_at;
    // Positions are 1-based in messages: item 0 of a 3-statement batch reads "statement 1 of the
    // batch".
    std::string where = "statement " + std::to_string(item.position + 1);
    if (item.run_size > 1) where += " of the batch";
    ThrowResultError(error.get(), where + ": " + Excerpt(item.op->sql));
  }
  // The gathered counts are added only after no error was thrown.
  for (const auto& [st, n] : changes) st->changes += n;
  for (const auto& [st, n] : changes_joined) st->changes += n;
  for (const BatchItem& item : items) {
    // Any DDL statement among the items resets the connection's caches, once.
    if (StateOf(*item.op, *item.st).ddl) {
      ResetCaches();
      break;
    }
  }
}

// Returns a column's metadata from a cache filled once per table: the first lookup of a table
// reads all its user columns (attnum above 0, dropped ones left out) with table name, column name
// and not-null flag, plus the declared type from tsql.columns when have_declared_types_ is set,
// else an empty string. A column not found gives nullptr.
const TableColumn* ConnectionImpl::FindTableColumn(Oid table, int column) {
  auto it = table_metadata_.find(table);
  if (it == table_metadata_.end()) {
    std::unordered_map<int, TableColumn> cols;
    std::string sql =
        "select a.attnum, c.relname, a.attname, a.attnotnull, " +
        std::string(have_declared_types_ ? "coalesce(d.declared, '')" : "''") +
        " from pg_attribute a join pg_class c on c.oid = a.attrelid " +
        (have_declared_types_ ? "left join tsql.columns d on d.table_name = c.relname and "
                                "d.column_name = a.attname "
                              : "") +
        "where a.attrelid = $1::oid and a.attnum > 0 and not a.attisdropped";
    Result r = ExecParams(sql, {std::to_string(table)});
    for (int i = 0; r && i < PQntuples(r.get()); ++i) {
      TableColumn tc;
      tc.table = PQgetvalue(r.get(), i, 1);
      tc.column = PQgetvalue(r.get(), i, 2);
      tc.not_null = PQgetvalue(r.get(), i, 3)[0] == 't';
      tc.declared = PQgetvalue(r.get(), i, 4);
      // Entries are keyed by attnum, the number PQftablecol reports for a result column.
      cols[std::atoi(PQgetvalue(r.get(), i, 0))] = std::move(tc);
    }
    it = table_metadata_.emplace(table, std::move(cols)).first;
  }
  auto c = it->second.find(column);
  return c == it->second.end() ? nullptr : &c->second;
}

// Fills a statement's column list from a describe result. A column traced to a table column with a
// declared type is read by that declared type; otherwise the server's type OID and modifier
// decide. Columns traced to a table also get its base table, base column and nullability; the
// others keep the defaults.
void ConnectionImpl::DescribeColumns(const PGresult* desc, Statement& stmt) {
  const int n = PQnfields(desc);
  stmt.columns.assign(static_cast<size_t>(n), Column{});
  stmt.readers.assign(static_cast<size_t>(n), ColumnReader{});
  for (int i = 0; i < n; ++i) {
    Column& c = stmt.columns[static_cast<size_t>(i)];
    c.name = PQfname(desc, i);
    const TableColumn* from = nullptr;
    if (Oid table = PQftable(desc, i); table != InvalidOid) {
      from = FindTableColumn(table, PQftablecol(desc, i));
    }
    if (from && !from->declared.empty()) {
      stmt.readers[static_cast<size_t>(i)] = DescribeDeclared(from->declared, c);
    } else {
      stmt.readers[static_cast<size_t>(i)] = DescribeNative(PQftype(desc, i), PQfmod(desc, i), c);
    }
    if (from) {
      c.base_table = from->table;
      c.base_column = from->column;
      c.nullable = !from->not_null;
    }
  }
  stmt.described = true;
}

// Returns the cached statement once described; otherwise, in one pipeline, prepares it if it has
// no name yet and describes it. On any failure the cache entry is erased so the next call starts
// afresh, and the server's error is thrown with an excerpt of the SQL.
Statement& ConnectionImpl::DescribedStatement(Op& op, const BoundParams& bp) {
  std::string key;
  Statement& stmt = StatementFor(op.sql, bp, key);
  if (stmt.described) return stmt;
  const bool prepare = stmt.name.empty();
  if (prepare) stmt.name = NewStatementName();
  if (!PQenterPipelineMode(conn_)) LostConnection();
  Result prepared, described;
  try {
    if (prepare) {
      Sent(PQsendPrepare(conn_, stmt.name.c_str(), op.sql.c_str(),
                         static_cast<int>(bp.types.size()), bp.types.data()));
    }
    Sent(PQsendDescribePrepared(conn_, stmt.name.c_str()));
    Sent(PQpipelineSync(conn_));
    Flush();
    // Each command's results are read until NextResult yields nothing, then the sync result is
    // consumed.
    if (prepare) {
      prepared = NextResult();
      while (NextResult()) {
      }
    }
    described = NextResult();
    while (NextResult()) {
    }
    while (Result r = NextResult()) {
      if (PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
    }
  } catch (...) {
    statements_.erase(key);
    if (conn_) PQexitPipelineMode(conn_);
    throw;
  }
  if (!PQexitPipelineMode(conn_)) LostConnection();
  if (prepare && (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK)) {
    statements_.erase(key);
    ThrowResultError(prepared.get(), Excerpt(op.sql));
  }
  if (!described || PQresultStatus(described.get()) != PGRES_COMMAND_OK) {
    statements_.erase(key);
    ThrowResultError(described.get(), Excerpt(op.sql));
  }
  DescribeColumns(described.get(), stmt);
  return stmt;
}

// Runs one row-returning statement: binds, describes (preparing on first use) and executes it by
// name, then turns each row into Values with the column readers. With a sink, single-row mode
// hands rows over as they arrive and the sink may stop early by returning false; without one, rows
// go into st.result.
void ConnectionImpl::RunRows(Op& op, RunState& st) {
  BoundParams bp;
  BindAll(op, st, bp);
  Statement& stmt = DescribedStatement(op, bp);
  // From here on the run has its rows, so later row-returning statements are batched (see
  // RowsWanted).
  st.captured = true;
  // Copies: a row sink may run statements that prepare others of this op.
  const std::vector<Column> columns = stmt.columns;
  const std::vector<ColumnReader> readers = stmt.readers;
  const std::string name = stmt.name;
  Sent(PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(bp.types.size()), bp.values.data(),
                           bp.lengths.data(), bp.formats.data(), 0));
  // Single-row mode is set right after sending, before any result is read.
  if (st.sink && !PQsetSingleRowMode(conn_)) LostConnection();
  Flush();
  // While rows stream, the sink may run statements of its own on this connection: the rest of
  // the stream is read into `stream` first (SpillStream).
  Stream stream;
  // Restore puts back the stream that was current before, on every exit path, so nested RunRows
  // calls made from inside a sink each see their own.
  struct Restore {
    Stream*& current;
    Stream* outer;
    ~Restore() { current = outer; }
  } restore{stream_, stream_};
  if (st.sink) stream_ = &stream;
  // Results come from the spill first, since SpillStream may already have read the rest of this
  // stream; the stream closes when the connection yields nothing.
  auto next = [&]() -> Result {
    if (!stream.spill.empty()) {
      Result r = std::move(stream.spill.front());
      stream.spill.pop_front();
      return r;
    }
    if (!stream.open) return nullptr;
    Result r = NextResult();
    if (!r) stream.open = false;
    return r;
  };
  const size_t n = columns.size();
  Row row(n);
  bool stopped = false;
  Result error;
  std::exception_ptr sink_error;
  while (Result r = next()) {
    ExecStatusType status = PQresultStatus(r.get());
    if (status == PGRES_FATAL_ERROR) {
      // Only the first error is kept; reading goes on to the end so the connection is free
      // afterwards.
      if (!error) error = std::move(r);
      continue;
    }
    if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK) continue;
    // After the sink stops or throws, the remaining results are still read, only not used.
    if (stopped || sink_error) continue;  // the rest of the rows, read and dropped
    const int rows = PQntuples(r.get());
    if (!st.sink) st.result->rows.reserve(st.result->rows.size() + static_cast<size_t>(rows));
    for (int i = 0; i < rows && !stopped; ++i) {
      for (size_t c = 0; c < n; ++c) {
        const int ci = static_cast<int>(c);
        // SQL NULL becomes an empty Value; any other field is parsed from its text by the column's
        // reader.
        row[c] = PQgetisnull(r.get(), i, ci)
                     ? Value()
                     : ReadText(readers[c], PQgetvalue(r.get(), i, ci),
                                static_cast<size_t>(PQgetlength(r.get(), i, ci)));
      }
      if (st.sink) {
        try {
          if (!(*st.sink)(columns, row)) stopped = true;
        } catch (...) {
          // A sink exception is held and rethrown only after the stream is drained.
          sink_error = std::current_exception();
          stopped = true;
        }
      } else {
        st.result->rows.push_back(row);
      }
    }
  }
  if (error) {
    const char* state = PQresultErrorField(error.get(), PG_DIAG_SQLSTATE);
    // Retried only when this call is not already a retry, the statement has a name, the SQLSTATE
    // is 0A000 and no transaction is open.
    if (!retry_ && !name.empty() && state && std::strcmp(state, "0A000") == 0 &&
        PQtransactionStatus(conn_) == PQTRANS_IDLE) {
      // Another connection changed a table under this prepared statement ("cached plan must
      // not change result type"): prepare and describe it afresh, once.
      for (auto it = statements_.begin(); it != statements_.end(); ++it) {
        // The cache entry with this name is dropped and table metadata cleared, so the retry
        // prepares and describes from scratch.
        if (it->second.name == name) {
          statements_.erase(it);
          break;
        }
      }
      table_metadata_.clear();
      // retry_ is cleared on both paths, so only the nested call is barred from retrying again.
      retry_ = true;
      try {
        RunRows(op, st);
      } catch (...) {
        retry_ = false;
        throw;
      }
      retry_ = false;
      return;
    }
    ThrowResultError(error.get(), Excerpt(op.sql));
  }
  if (sink_error) std::rethrow_exception(sink_error);
  // Column descriptions are handed back only when nothing was thrown.
  if (st.columns) *st.columns = columns;
  if (st.result) st.result->columns = columns;
}

// Reads the remaining results of the statement currently streaming into its spill queue, so the
// connection is free for other statements; RunRows's next lambda then takes results from the
// spill.
void ConnectionImpl::SpillStream() {
  if (!stream_ || !stream_->open) return;
  while (Result r = NextResult()) stream_->spill.push_back(std::move(r));
  stream_->open = false;
}

// Runs the condition's statement unprepared and reads the first column of the first row. No row,
// no column, NULL, "0", "f" or an empty string is false; anything else, such as "1" or "t", is
// true.
bool ConnectionImpl::EvaluateCondition(Op& op, RunState& st) {
  BoundParams bp;
  BindAll(op, st, bp);
  Sent(PQsendQueryParams(conn_, op.sql.c_str(), static_cast<int>(bp.types.size()), bp.types.data(),
                         bp.values.data(), bp.lengths.data(), bp.formats.data(), 0));
  Flush();
  Result r = DrainResults();
  if (!r || PQntuples(r.get()) < 1 || PQnfields(r.get()) < 1 || PQgetisnull(r.get(), 0, 0))
    return false;
  std::string_view v = PQgetvalue(r.get(), 0, 0);
  return !(v == "0" || v == "f" || v.empty());
}

}  // namespace db::postgres::internal
