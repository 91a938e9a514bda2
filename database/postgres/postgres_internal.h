// Inside the PostgreSQL backend; private to database/postgres/.
//
// ConnectionImpl is the one implementation. Its parts live in:
//
//   postgres_connection.cc  opening, session set-up, the support schema, the Connection API,
//                           transactions, the translation cache
//   postgres_wire.cc        talking to the server: sending, waiting under the command deadline,
//                           cancelling, turning server errors into db::Errors
//   postgres_run.cc         running a translated program: binding, pipelined batches, prepared
//                           statements, reading rows with their declared types
//   postgres_exec.cc        procedure calls, create/drop database, backup (the dump itself in
//                           postgres_backup.cc)
#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/dialect/lexer.h"
#include "database/dialect/program.h"
#include "database/dialect/statement_template.h"
#include "database/postgres/postgres_connect_params.h"
#include "database/postgres/postgres_connection.h"
#include "database/postgres/postgres_joined_rows.h"
#include "database/postgres/postgres_types.h"

namespace db::postgres::internal {

using Clock = std::chrono::steady_clock;
using tsql::Bind;
using tsql::Op;

inline constexpr size_t kMaxCachedTranslations = 512;
// Texts kept as templates of their form (see TranslationOf), and the longest kept.
inline constexpr size_t kMaxTemplates = 8;
inline constexpr size_t kMaxTemplateText = 16 * 1024;
// Statement texts remembered (and prepared on the server) before they are all let go.
inline constexpr size_t kMaxStatements = 4096;
// Texts of one ExecuteEach batch sent to the server together at most.
inline constexpr size_t kMaxBatchTexts = 2048;
// Statements sent before the backend flushes them to the server while filling a pipeline.
inline constexpr size_t kPipelineFlushEvery = 256;

inline constexpr const char kInterruptedMessage[] =
    "Operation cancelled: the statement was interrupted because the server is stopping";

inline bool IsState(const PGresult* r, const char* sqlstate) {
  const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  return s && std::strcmp(s, sqlstate) == 0;
}

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// A statement text the connection has sent, for one list of parameter types: prepared on the
// server under `name` once it comes a second time (a row query at once, to be described).
struct Statement {
  int seen = 0;
  std::string name;  // empty until prepared
  bool described = false;
  std::vector<Column> columns;
  std::vector<ColumnReader> readers;
};

// What the backend keeps about one op of a translation.
struct OpState {
  bool classified = false;
  bool returns_rows = false;  // a select: its rows may be wanted
  bool ddl = false;           // changes the schema: caches start afresh after it
  bool counts = false;        // insert, update, delete: adds to the rows affected
};

// A translated text with what the backend learnt about its ops.
struct Translation {
  tsql::Program program;
  std::unordered_map<const Op*, OpState> ops;
};

// The values of one statement execution in libpq's form. Texts point into the caller's values
// or the lexed literals, which outlive the execution; converted values live in `storage`.
struct BoundParams {
  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  std::deque<std::string> storage;

  void Clear() {
    types.clear();
    values.clear();
    lengths.clear();
    formats.clear();
    storage.clear();
  }
  // Keeps the first `n` parameters (their texts stay in `storage`).
  void Truncate(size_t n) {
    types.resize(n);
    values.resize(n);
    lengths.resize(n);
    formats.resize(n);
  }
  void Add(Oid type, const char* value, int length, int format = 0) {
    types.push_back(type);
    values.push_back(value);
    lengths.push_back(length);
    formats.push_back(format);
  }
  void AddText(Oid type, std::string text, int format = 0) {
    storage.push_back(std::move(text));
    const std::string& s = storage.back();
    Add(type, s.data(), static_cast<int>(s.size()), format);
  }
};

struct RunState {
  const tsql::LexedText* lexed = nullptr;
  const Params* params = nullptr;
  Translation* translation = nullptr;
  bool want_rows = false;
  bool captured = false;
  ResultSet* result = nullptr;
  const RowSink* sink = nullptr;
  // Receives the columns of the result the sink streams (StreamQuery).
  std::vector<Column>* columns = nullptr;
  int64_t changes = 0;
};

// One statement of a pipeline: an op of a translated text with the state of that text's run.
// `position` is the op's place in its text's op list and `run_size` the number of that
// text's ops sent in the same run: an error names "statement <position + 1>", adding "of the
// batch" when the run had more than one.
struct BatchItem {
  Op* op = nullptr;
  RunState* st = nullptr;
  size_t position = 0;
  size_t run_size = 1;
  size_t text = 0;  // the caller's number for the item's text
};

// The results of a row query being streamed to a sink; `spill` holds those read ahead when
// the sink ran statements of its own.
struct Stream {
  std::deque<Result> spill;
  bool open = true;
};

// Where a column of a table comes from, for result metadata.
struct TableColumn {
  std::string table;
  std::string column;
  std::string declared;  // SQL Server type from tsql.columns; empty when the table has none
  bool not_null = false;
};

class ConnectionImpl final : public Connection {
 public:
  explicit ConnectionImpl(ConnectParams params) : params_(std::move(params)) {}
  ~ConnectionImpl() override { Close(); }

  void Connect();

  // ---- Connection ----
  bool IsOpen() const override { return conn_ != nullptr; }
  void Close() override;
  std::string BackendName() const override { return "postgresql"; }
  void SetCommandTimeout(int seconds) override { command_timeout_ = seconds < 0 ? 0 : seconds; }
  int CommandTimeout() const override { return command_timeout_; }

  ResultSet Query(std::string_view sql, const Params& params) override;
  std::vector<Column> StreamQuery(std::string_view sql, const Params& params,
                                  const RowSink& sink) override;
  int64_t Execute(std::string_view sql, const Params& params) override;
  void ExecuteEach(size_t count, const TextSource& text) override;
  int CallProcedure(std::string_view name, std::vector<ProcParam>& params) override;
  void Begin() override;
  void Commit() override;
  void Rollback() override;
  bool InTransaction() const override;
  void LockResource(std::string_view name) override;
  void Interrupt() override;

  void ExecuteNative(std::string_view sql);

 private:
  void CheckOpen() const {
    if (!conn_) throw Error("the connection is closed");
  }

  // Runs f as one command of the API: the command deadline and Interrupt() cover it (the
  // outermost call only; procedures run commands of their own inside).
  template <class F>
  void Guarded(F&& f) {
    CheckOpen();
    const bool top = depth_ == 0;
    if (top) StartCommand();
    if (stream_) SpillStream();  // a row sink runs a statement: the stream gives way
    ++depth_;
    try {
      f();
    } catch (...) {
      --depth_;
      if (top) EndCommand();
      throw;
    }
    --depth_;
    if (top) EndCommand();
  }
  void StartCommand();
  void EndCommand();
  // Gives the running command the full time-out again from now (a batch of texts: each text
  // has the time-out Execute would give it). Not after the deadline's cancel went out.
  void RestartDeadline();

  // ---- wire (postgres_wire.cc) ----
  // Checks that a PQsend* call queued its message.
  void Sent(int ok);
  // Sends what libpq has buffered, reading the server's answers meanwhile.
  void Flush();
  // The next result of the running query, waiting under the deadline; null after the last.
  Result NextResult();
  // Waits until the socket can be read (or written, with `write`); false when the wait ended
  // for the deadline's cancel only. Throws when the server stops answering after a cancel.
  void WaitSocket(bool write);
  void CancelRunning();
  [[noreturn]] void LostConnection();
  // The db::Error for a failed result: time-outs and interrupts as such, the transaction's
  // state added when the failure aborted it. `where` names the statement when it helps.
  [[noreturn]] void ThrowResultError(const PGresult* r, const std::string& where = "");
  std::string ErrorText(const PGresult* r) const;
  // Runs SQL without parameters (several statements allowed); throws the first error.
  void ExecSimple(const std::string& sql);
  // Runs one statement with text parameters (OIDs left to the server); the tuples result.
  Result ExecParams(const std::string& sql, const std::vector<std::string>& values);
  // Reads every result of the running query up to its end; the first error is thrown after.
  Result DrainResults();

  // ---- translation cache (postgres_connection.cc) ----
  tsql::LexedText& LexBuffer(std::string_view sql);
  std::shared_ptr<Translation> GetTranslation(std::string_view sql, tsql::LexedText& lexed);
  // Lexes `sql` into `lexed` (shape and literals) and gives its translation. A text of the
  // form of one of the last texts (a batch's deletes and inserts differ only in their
  // literals) is read through that text's template instead, and shares its translation when
  // its pinned literals and the forms of its numbers are the same.
  std::shared_ptr<Translation> TranslationOf(std::string_view sql, tsql::LexedText& lexed);
  std::vector<std::pair<std::string, std::string>> TableColumns(const std::string& schema,
                                                                const std::string& table);
  // Forgets translations, statements and table metadata (after DDL); the server's prepared
  // statements go at the start of the next command.
  void ResetCaches();
  void DeallocatePending();

  // ---- running (postgres_run.cc) ----
  void RunOps(std::vector<Op>& ops, RunState& st);
  void RunOp(Op& op, RunState& st);
  OpState& StateOf(const Op& op, RunState& st);
  bool RowsWanted(const Op& op, RunState& st);
  const Value* FindParam(const Bind& b, const RunState& st) const;
  void BindValue(const Value& v, BoundParams& out);
  void BindAll(const Op& op, const RunState& st, BoundParams& out);
  // The parameters of `op` after those already in `out`.
  void AppendBinds(const Op& op, const RunState& st, BoundParams& out);
  // Runs ops [begin, end) (all kSql) in one pipeline.
  void RunBatch(std::vector<Op>& ops, size_t begin, size_t end, RunState& st);
  // Runs the items (all kSql, in a transaction) in one pipeline, runs of single-row inserts
  // joined when `join_rows`. On failure `failed` is the index of the item that failed (or was
  // being sent).
  void RunPipeline(std::vector<BatchItem>& items, size_t& failed, bool join_rows = true);
  void RunRows(Op& op, RunState& st);
  bool EvaluateCondition(Op& op, RunState& st);
  // The statement of `sql` with the bound types ("" key parts joined); created when new.
  Statement& StatementFor(const std::string& sql, const BoundParams& bp, std::string& key);
  // The prepared and described statement of `op` for the bound types.
  Statement& DescribedStatement(Op& op, const BoundParams& bp);
  void DescribeColumns(const PGresult* desc, Statement& stmt);
  const TableColumn* FindTableColumn(Oid table, int column);
  void RefreshProcedures();
  std::string NewStatementName();
  // Reads the rest of the streaming row query ahead, so that another statement can run.
  void SpillStream();

  // ---- exec, databases, backup (postgres_exec.cc) ----
  void RunExec(Op& op, RunState& st);
  static Value ConvertArgument(Value v, const std::string& type);
  void CreateDatabase(const std::string& name);
  void DropDatabase(const std::string& name);
  void Backup(const Op& op, const RunState& st);

  ConnectParams params_;
  PGconn* conn_ = nullptr;
  mutable std::mutex cancel_mutex_;  // guards cancel_ against Interrupt() from another thread
  PGcancel* cancel_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<bool> interrupted_{false};
  int command_timeout_ = 30;
  int depth_ = 0;
  bool deadline_active_ = false;
  Clock::time_point deadline_{};
  bool cancel_sent_ = false;  // the deadline's cancel went out for the running command
  bool timed_out_ = false;
  bool have_declared_types_ = false;         // tsql.columns exists in this database
  Stream* stream_ = nullptr;                 // the row query streaming to a sink, if any
  bool retry_ = false;                       // a statement is being prepared again after a change
  bool progress_restarts_deadline_ = false;  // answers from the server restart the deadline

  std::unordered_map<std::string, std::vector<std::shared_ptr<Translation>>> cache_;
  struct TemplateUse {
    tsql::StatementTemplate text;
    std::shared_ptr<Translation> translation;
    std::string number_forms;  // of the text's numbers, in order ('i', 'd', 'f')
  };
  std::vector<TemplateUse> templates_;
  size_t last_template_ = 0;  // the template that matched or was made last
  size_t next_replaced_ = 0;  // the template a new form replaces when all places are taken
  std::string number_forms_;  // scratch
  std::string cache_key_;     // the shape and the forms of its numbers
  size_t cache_count_ = 0;
  bool deallocate_pending_ = false;
  uint64_t statement_counter_ = 0;
  std::unordered_map<std::string, Statement> statements_;  // by parameter types and text
  std::unordered_map<Oid, std::unordered_map<int, TableColumn>> table_metadata_;
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> table_columns_;
  std::vector<std::unique_ptr<tsql::LexedText>> lex_buffers_;  // by nesting level
  std::vector<std::unique_ptr<tsql::LexedText>> batch_lex_;    // one per text of a pipeline
};

}  // namespace db::postgres::internal
