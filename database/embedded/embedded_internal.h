// Inside the embedded backend; private to database/embedded/.
//
// ConnectionImpl is the one implementation of EmbeddedConnection. Its parts live in:
//
//   embedded_connection.cc  opening, the Connection API, command deadlines and interrupts,
//                           the translation cache
//   embedded_run.cc         running a translated program: binding, stepping, reading rows,
//                           procedure calls
//   embedded_databases.cc   the folder's databases: list, attach, create, drop, backup, and
//                           the rules for the files client SQL may write
//   row_reading.cc          turning stored values into db::Values
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/dialect/lexer.h"
#include "database/dialect/program.h"
#include "database/dialect/statement_template.h"
#include "database/embedded/embedded_connection.h"
#include "database/embedded/interrupt_watchdog.h"
#include "database/embedded/row_reading.h"

namespace db::embedded::internal {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tsql::Bind;
using tsql::Op;

inline constexpr size_t kMaxCachedTranslations = 512;
// Statement texts kept as templates of the texts that follow them, and the longest text kept.
inline constexpr size_t kMaxTemplates = 8;
inline constexpr size_t kMaxTemplateText = 16 * 1024;

inline constexpr const char kInterruptedMessage[] =
    "Operation cancelled: the statement was interrupted because the server is stopping";

// A name CREATE DATABASE accepts: no path separators, no leading ".".
bool IsValidDatabaseName(std::string_view name);

struct RunState {
  const tsql::LexedText* lexed = nullptr;
  const Params* params = nullptr;
  bool want_rows = false;
  bool captured = false;
  ResultSet* result = nullptr;
  const RowSink* sink = nullptr;
  // Receives the columns of the result the sink streams (StreamQuery).
  std::vector<Column>* columns = nullptr;
  int64_t changes = 0;
};

class ConnectionImpl final : public EmbeddedConnection {
 public:
  ConnectionImpl(std::string folder, std::string database, std::string path)
      : folder_(std::move(folder)), database_(std::move(database)), path_(std::move(path)) {}

  ~ConnectionImpl() override { Close(); }

  // Opens the file; read-only (no journal mode change, every write refused) when asked.
  void OpenFile(int connect_timeout_s, bool read_only = false);

  // ---- Connection ----
  bool IsOpen() const override { return db_ != nullptr; }

  void Close() override;
  std::string BackendName() const override { return "embedded"; }
  void SetCommandTimeout(int seconds) override { command_timeout_ = seconds < 0 ? 0 : seconds; }
  int CommandTimeout() const override { return command_timeout_; }

  ResultSet Query(std::string_view sql, const Params& params) override;
  std::vector<Column> StreamQuery(std::string_view sql, const Params& params,
                                  const RowSink& sink) override;
  int64_t Execute(std::string_view sql, const Params& params) override;
  int CallProcedure(std::string_view name, std::vector<ProcParam>& params) override;
  void Begin() override;
  void Commit() override;
  void Rollback() override;
  bool InTransaction() const override { return db_ && !sqlite3_get_autocommit(db_); }

  void Interrupt() override;

  // ---- EmbeddedConnection ----
  void ExecuteNative(std::string_view sql) override;
  sqlite3* handle() const override { return db_; }
  const std::string& folder() const override { return folder_; }
  const std::string& database() const override { return database_; }

 private:
  void CheckOpen() const {
    if (!db_) throw Error("the connection is closed");
  }

  template <class F>
  void Guarded(F&& f) {
    CheckOpen();
    bool top = depth_ == 0;
    if (top) {
      StartDeadline(command_timeout_);
      interrupted_.store(false, std::memory_order_relaxed);
      running_.store(true, std::memory_order_release);
    }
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

  void EndCommand();
  bool Interrupted() const { return interrupted_.load(std::memory_order_acquire); }

  // The command's deadline: the watchdog interrupts a statement that runs past it, the busy
  // handler stops waiting for a lock at it.
  void StartDeadline(int seconds);
  void StopDeadline();
  static int BusyHandler(void* p, int count);
  [[noreturn]] void Fail(int rc, const std::string& context = "");
  void ExecNative(const std::string& sql);

  // The lexing buffer of the current nesting level (storage reused between calls).
  tsql::LexedText& LexBuffer();

  // ---- translation cache ----
  // The translation of `sql`, its literals in `lexed`: through a template when `sql` has the
  // form of a recent text (no lexing), else lexed and looked up by its shape (GetProgram).
  std::shared_ptr<tsql::Program> Translation(std::string_view sql, tsql::LexedText& lexed);
  // The translation of `sql` (lexed into `lexed` with its shape and literals), from the cache
  // or made now (lexing `sql` fully into `lexed`).
  std::shared_ptr<tsql::Program> GetProgram(std::string_view sql, tsql::LexedText& lexed);
  // Forgets every translation (the schema changed, or the connection closes).
  void ClearCache();
  std::vector<std::pair<std::string, std::string>> TableColumns(const std::string& schema,
                                                                const std::string& table);

  // ---- running ----
  void RunOps(std::vector<Op>& ops, RunState& st);
  void RunOp(Op& op, RunState& st);

  // Prepared statement of an op; a second user of a busy statement gets its own.
  class StatementUse {
   public:
    StatementUse(ConnectionImpl& con, Op& op) : op_(op) {
      if (op.stmt && !op.stmt_busy) {
        stmt_ = op.stmt;
        op.stmt_busy = true;
        owned_ = false;
        return;
      }
      sqlite3_stmt* stmt = nullptr;
      int rc = sqlite3_prepare_v3(con.db_, op.sql.c_str(), static_cast<int>(op.sql.size()),
                                  SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
      if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        con.Fail(rc);
      }
      stmt_ = stmt;
      if (!op.stmt) {
        op.stmt = stmt;
        op.stmt_busy = true;
        owned_ = false;
      } else {
        owned_ = true;
      }
    }
    ~StatementUse() {
      if (owned_) {
        sqlite3_finalize(stmt_);
      } else {
        sqlite3_reset(stmt_);
        op_.stmt_busy = false;
      }
    }
    sqlite3_stmt* get() const { return stmt_; }

   private:
    Op& op_;
    sqlite3_stmt* stmt_ = nullptr;
    bool owned_ = false;
  };

  const Value* FindParam(const Bind& b, const RunState& st) const;
  void BindValue(sqlite3_stmt* stmt, int index, const Value& v);
  void BindAll(sqlite3_stmt* stmt, const Op& op, const RunState& st);
  void Prepare(const Op& op);
  void RunSql(Op& op, RunState& st);
  bool EvaluateCondition(Op& op, RunState& st);
  void DescribeColumns(sqlite3_stmt* stmt, const Op& op, std::vector<Column>& cols,
                       std::vector<ReadKind>& kinds, std::vector<int>& scales);

  // Types of columns the declarations do not give, from the first row's values.
  static void ResolveAutoColumns(sqlite3_stmt* stmt, std::vector<Column>& cols, bool have_row);
  void ReadRows(sqlite3_stmt* stmt, const Op& op, RunState& st);
  void RunExec(Op& op, RunState& st);

  // Literal arguments take the declared type of their parameter, as the server converts them.
  static Value ConvertArgument(Value v, const std::string& type);

  // ---- catalogue and sibling databases ----
  void RefreshDatabases();
  void RefreshProcedures();
  static std::string Quote(std::string_view s);
  void EnsureAttached(const std::vector<std::string>& names);
  void CreateDatabase(const std::string& name);
  void DropDatabase(const std::string& name);
  void Backup(const Op& op, const RunState& st);

  // Client SQL writes files only where the server keeps them: a backup below the database
  // folder or a configured backup folder, on the resolved path (no ".." or link leads out).
  void CheckBackupTarget(const std::string& path) const;

  // A database file this connection creates or drops must lie in the database folder itself.
  void CheckInDatabaseFolder(const std::string& path, std::string_view statement) const;
  std::mutex interrupt_mutex_;  // guards db_ against Interrupt() from another thread
  std::atomic<bool> running_{false};
  std::atomic<bool> interrupted_{false};
  sqlite3* db_ = nullptr;
  std::string folder_;
  std::string database_;
  std::string path_;
  int command_timeout_ = 30;
  int depth_ = 0;
  Clock::time_point deadline_{};
  bool deadline_active_ = false;
  bool timed_out_ = false;
  WatchSlot watch_;
  int timeout_seconds_ = 0;
  std::unordered_map<std::string, std::vector<std::shared_ptr<tsql::Program>>> cache_;
  size_t cache_count_ = 0;
  struct TemplateUse {
    tsql::StatementTemplate text;
    std::shared_ptr<tsql::Program> program;
  };
  std::vector<TemplateUse> templates_;
  size_t last_template_ = 0;  // the template that matched or was made last
  size_t next_replaced_ = 0;  // the template a new form replaces when all places are taken
  std::set<std::string> attached_;
  std::vector<std::unique_ptr<tsql::LexedText>> lex_buffers_;  // by nesting level
};

}  // namespace db::embedded::internal
