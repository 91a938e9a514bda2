/*
 * Opens one SQLite file (or an in-memory database for master) for the embedded backend and runs
 * T-SQL on it. Query, StreamQuery and Execute each take a lexing buffer for the current nesting
 * depth and find a translated program: first by a recent statement template, then in the shape
 * cache, else by translating anew. They then run the program's ops with a RunState that says where
 * rows, columns and change counts go. db_ is set and cleared under interrupt_mutex_, which
 * Interrupt also takes before touching it. StartDeadline arms the deadline, BusyHandler and Fail
 * read it, and StopDeadline or EndCommand clear it.
 */
#include "database/embedded/embedded_connection.h"

#include <sqlite3.h>

#include <optional>
#include <thread>

#include "common/text_util.h"
#include "database/dialect/translator.h"
#include "database/embedded/catalogue.h"
#include "database/embedded/embedded_internal.h"
#include "database/embedded/sql_functions.h"
#include "database/procedures.h"

namespace db::embedded::internal {

void ConnectionImpl::OpenFile(int connect_timeout_s, bool read_only) {
  // NOMUTEX leaves serialising calls to the caller; only Interrupt crosses threads, and it goes
  // through interrupt_mutex_.
  int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  // Master is built with an empty path, so it gets a private in-memory database rather than a
  // file.
  if (path_.empty()) flags |= SQLITE_OPEN_MEMORY;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path_.empty() ? ":memory:" : path_.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The open can fail yet still hand back a handle; that handle carries the better message and
    // must still be closed.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw Error("Cannot open database \"" + database_ + "\": " + msg);
  }
  {
    // Published under the mutex so an Interrupt from another thread sees either no handle or a
    // fully opened one.
    std::lock_guard lock(interrupt_mutex_);
    db_ = db;
  }
  watch_.db = db_;
  InterruptWatchdog::Add(&watch_);
  // Base result codes only, so Fail can compare rc directly against SQLITE_BUSY, SQLITE_LOCKED and
  // SQLITE_INTERRUPT.
  sqlite3_extended_result_codes(db_, 0);
  RegisterTsqlFunctions(db_);
  sqlite3_busy_handler(db_, &ConnectionImpl::BusyHandler, this);
  // A connect time-out of 0 or less gives 15 s for the lock waits and checks below.
  StartDeadline(connect_timeout_s > 0 ? connect_timeout_s : 15);
  // On any failure the deadline is stopped and the handle closed (which also takes watch_ off the
  // watchdog) before the error goes on.
  try {
    if (!path_.empty()) {
      // Check the file really is a database before anything else touches it.
      ExecNative(read_only ? "PRAGMA schema_version" : "PRAGMA journal_mode=WAL");
    }
    // Runs on every open, including the in-memory master.
    ExecNative(CatalogueSetupSql());
  } catch (...) {
    StopDeadline();
    Close();
    throw;
  }
  StopDeadline();
}

void ConnectionImpl::Close() {
  // Closing twice, or closing a handle that never opened, does nothing.
  if (!db_) return;
  // Cached translations and templates were made against this handle's schema and are dropped with
  // it.
  ClearCache();
  InterruptWatchdog::Remove(&watch_);
  {
    std::lock_guard lock(interrupt_mutex_);
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  attached_.clear();
}

tsql::LexedText& ConnectionImpl::LexBuffer() {
  // One buffer per nesting level: a procedure or a row sink may run statements of its own
  // while the outer statement's tokens are in use.
  const size_t level = depth_ > 0 ? static_cast<size_t>(depth_ - 1) : 0;
  while (lex_buffers_.size() <= level) lex_buffers_.push_back(std::make_unique<tsql::LexedText>());
  return *lex_buffers_[level];
}

// Rows are collected into result through st.result; a multi-statement batch runs all its ops here.
ResultSet ConnectionImpl::Query(std::string_view sql, const Params& params) {
  ResultSet result;
  Guarded([&] {
    tsql::LexedText& lexed = LexBuffer();
    RunState st;
    st.lexed = &lexed;
    st.params = &params;
    st.want_rows = true;
    st.result = &result;
    auto program = Translation(sql, lexed);
    RunOps(program->ops, st);
  });
  return result;
}

// Rows go to the caller's sink while columns is filled, so a result without rows still has its
// columns described.
std::vector<Column> ConnectionImpl::StreamQuery(std::string_view sql, const Params& params,
                                                const RowSink& sink) {
  std::vector<Column> columns;
  Guarded([&] {
    tsql::LexedText& lexed = LexBuffer();
    RunState st;
    st.lexed = &lexed;
    st.params = &params;
    st.want_rows = true;
    st.sink = &sink;
    st.columns = &columns;
    auto program = Translation(sql, lexed);
    RunOps(program->ops, st);
  });
  return columns;
}

// want_rows stays unset, and the returned count is the RunState's changes after all ops, e.g. 1 +
// 2 = 3 for two deletes in one batch.
int64_t ConnectionImpl::Execute(std::string_view sql, const Params& params) {
  int64_t changes = 0;
  Guarded([&] {
    tsql::LexedText& lexed = LexBuffer();
    RunState st;
    st.lexed = &lexed;
    st.params = &params;
    auto program = Translation(sql, lexed);
    RunOps(program->ops, st);
    changes = st.changes;
  });
  return changes;
}

int ConnectionImpl::CallProcedure(std::string_view name, std::vector<ProcParam>& params) {
  // The name is reduced to its bare form before lookup; the tests find psTestNumber as
  // "dbo.psTestNumber" and as "PSTESTNUMBER". The status returned is whatever the procedure
  // function returns.
  const std::string_view bare = BareProcedureName(name);
  int status = 0;
  Guarded([&] {
    const ProcedureDef* def = FindProcedure(bare);
    if (!def) throw Error("Could not find stored procedure '" + std::string(bare) + "'.");
    status = def->fn(*this, params);
  });
  return status;
}

void ConnectionImpl::Begin() {
  Guarded([&] {
    if (InTransaction()) throw Error("a transaction is already open on this connection");
    // IMMEDIATE takes the write lock at BEGIN, so a wait for another writer happens here, bounded
    // by the busy handler.
    ExecNative("BEGIN IMMEDIATE");
  });
}

void ConnectionImpl::Commit() {
  Guarded([&] {
    if (!InTransaction())
      throw Error("The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
    ExecNative("COMMIT");
  });
}

void ConnectionImpl::Rollback() {
  CheckOpen();
  // A statement that failed badly may already have rolled the transaction back.
  if (InTransaction()) ExecNative("ROLLBACK");
}

void ConnectionImpl::Interrupt() {
  std::lock_guard lock(interrupt_mutex_);
  // Outside a running command this does nothing, so a late Interrupt cannot hit the next
  // statement. interrupted_ is set before sqlite3_interrupt so Fail sees it when the statement
  // returns.
  if (!db_ || !running_.load(std::memory_order_acquire)) return;
  interrupted_.store(true, std::memory_order_release);
  sqlite3_interrupt(db_);
}

void ConnectionImpl::ExecuteNative(std::string_view sql) {
  Guarded([&] {
    ClearCache();
    ExecNative(std::string(sql));
  });
}

void ConnectionImpl::EndCommand() {
  StopDeadline();
  // Clearing running_ under the same mutex as Interrupt means an Interrupt that arrives afterwards
  // finds running_ false and returns.
  std::lock_guard lock(interrupt_mutex_);
  running_.store(false, std::memory_order_release);
  interrupted_.store(false, std::memory_order_relaxed);
}

void ConnectionImpl::StartDeadline(int seconds) {
  timed_out_ = false;
  watch_.fired.store(false);
  timeout_seconds_ = seconds;
  // Zero or fewer seconds means no deadline: BusyHandler then retries until the lock frees or the
  // command is interrupted.
  deadline_active_ = seconds > 0;
  if (deadline_active_) {
    // One reading of the clock for both: the watchdog's clock is the steady clock in
    // nanoseconds.
    deadline_ = Clock::now() + std::chrono::seconds(seconds);
    watch_.deadline_ns.store(
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline_.time_since_epoch()).count(),
        std::memory_order_release);
  }
}

void ConnectionImpl::StopDeadline() {
  watch_.deadline_ns.store(0, std::memory_order_release);
  deadline_active_ = false;
}

// Returning 0 makes SQLite give up with SQLITE_BUSY; returning 1 makes it retry. The pause is 1 ms
// for the first 20 tries and 5 ms after that. It is cut to the time left plus 1 ms, so the next
// call lands past the deadline: with 3 ms left at try 30, it sleeps 4 ms and then reports the
// time-out.
int ConnectionImpl::BusyHandler(void* p, int count) {
  auto* self = static_cast<ConnectionImpl*>(p);
  if (self->Interrupted()) return 0;
  auto pause = std::chrono::milliseconds(count < 20 ? 1 : 5);
  if (self->deadline_active_) {
    auto now = Clock::now();
    if (now >= self->deadline_) {
      self->timed_out_ = true;
      return 0;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(self->deadline_ - now);
    // Adding 1 ms also avoids a zero sleep when less than a millisecond is left.
    if (left < pause) pause = left + std::chrono::milliseconds(1);
  }
  std::this_thread::sleep_for(pause);
  return 1;
}

void ConnectionImpl::Fail(int rc, const std::string& context) {
  // Read before throwing, since the handle's message belongs to the failing call.
  std::string msg = sqlite3_errmsg(db_);
  // Interruption is checked first, so an Interrupt during a timed lock wait reports "interrupted",
  // not a time-out.
  if (Interrupted() && (rc == SQLITE_INTERRUPT || rc == SQLITE_BUSY || rc == SQLITE_LOCKED))
    throw Error(kInterruptedMessage);
  if ((timed_out_ || watch_.fired.load()) &&
      (rc == SQLITE_INTERRUPT || rc == SQLITE_BUSY || rc == SQLITE_LOCKED)) {
    // Reset so the next command starts clean. An interrupted statement means it ran too long; a
    // busy or locked code means the lock wait used the whole time-out.
    timed_out_ = false;
    if (rc == SQLITE_INTERRUPT) {
      throw TimeoutError(
          "Query timeout expired: the statement ran longer than the command time-out of " +
          std::to_string(timeout_seconds_) + " s and was interrupted");
    }
    throw TimeoutError(
        "Lock request time out period exceeded: the database stayed locked by another "
        "connection for the command time-out of " +
        std::to_string(timeout_seconds_) + " s");
  }
  // Any other code becomes a plain Error carrying SQLite's message and the optional context.
  if (!context.empty()) msg += " (" + context + ")";
  throw Error(msg);
}

void ConnectionImpl::ExecNative(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    // Only when a time-out or interrupt is in play does the code go through Fail, which turns it
    // into the typed error. Otherwise Fail would use the handle's message instead of exec's.
    if (timed_out_ || watch_.fired.load() || Interrupted()) Fail(rc);
    throw Error(msg);
  }
}

// Both caches go together, and the rotation indexes restart at 0 so they never point past an
// emptied template list.
void ConnectionImpl::ClearCache() {
  cache_.clear();
  cache_count_ = 0;
  templates_.clear();
  last_template_ = 0;
  next_replaced_ = 0;
}

std::shared_ptr<tsql::Program> ConnectionImpl::Translation(std::string_view sql,
                                                           tsql::LexedText& lexed) {
  // Batches alternate between a few forms (a delete, an insert): the search starts after the
  // template that matched last.
  const size_t count = templates_.size();
  for (size_t step = 0; step < count; ++step) {
    // With 3 templates and last_template_ 1, the order tried is 2, 0, 1. With no templates the
    // loop does not run.
    const size_t i = (last_template_ + 1 + step) % count;
    // Match relexes sql into lexed; PinnedValuesMatch then requires the literals the program
    // depends on to have the same values.
    if (!templates_[i].text.Match(sql, lexed) ||
        !tsql::PinnedValuesMatch(*templates_[i].program, lexed))
      continue;
    last_template_ = i;
    return templates_[i].program;
  }
  // Only shape and literals are needed to look up the cache; full tokens are lexed only when
  // translating.
  tsql::LexInto(sql, lexed, tsql::LexMode::kShapeAndLiterals);
  std::shared_ptr<tsql::Program> program = GetProgram(sql, lexed);
  if (sql.size() <= kMaxTemplateText) {
    // Long texts and texts that cannot form a template are still translated but never reused as
    // templates.
    if (std::optional<tsql::StatementTemplate> t = tsql::StatementTemplate::Make(sql, lexed)) {
      // A new form takes a free place, else the place of the oldest form.
      if (templates_.size() < kMaxTemplates) {
        last_template_ = templates_.size();
        templates_.push_back(TemplateUse{std::move(*t), program});
      } else {
        last_template_ = next_replaced_;
        templates_[next_replaced_] = TemplateUse{std::move(*t), program};
        next_replaced_ = (next_replaced_ + 1) % kMaxTemplates;
      }
    }
  }
  return program;
}

std::shared_ptr<tsql::Program> ConnectionImpl::GetProgram(std::string_view sql,
                                                          tsql::LexedText& lexed) {
  // Several programs can share one shape. Each lists positions of pinned literals and their
  // values, and a program is reused only if every pinned literal has the same text; a program with
  // no pinned literals matches any text of its shape.
  auto it = cache_.find(lexed.shape);
  if (it != cache_.end()) {
    for (auto& p : it->second) {
      bool match = true;
      for (size_t k = 0; k < p->pinned.size(); ++k) {
        if (lexed.tokens[lexed.literals[p->pinned[k]]].text != p->pinned_values[k]) {
          match = false;
          break;
        }
      }
      if (match) return p;
    }
  }
  // Not translated yet: the translator needs every token.
  tsql::LexInto(sql, lexed, tsql::LexMode::kAllTokens);
  tsql::TranslateContext ctx;
  ctx.database = database_;
  // Lets the translator read column names and types of tables named in the statement through this
  // connection.
  ctx.table_columns = [this](const std::string& schema, const std::string& table) {
    return TableColumns(schema, table);
  };
  auto program = std::make_shared<tsql::Program>(tsql::Translate(lexed, ctx));
  // When the limit is reached the whole cache is dropped rather than one entry, and counting
  // starts over.
  if (cache_count_ >= kMaxCachedTranslations) {
    cache_.clear();
    cache_count_ = 0;
  }
  // Shapes above 64 KiB are translated each time and never stored.
  if (lexed.shape.size() <= 64 * 1024) {
    cache_[lexed.shape].push_back(program);
    ++cache_count_;
  }
  return program;
}

std::vector<std::pair<std::string, std::string>> ConnectionImpl::TableColumns(
    const std::string& schema, const std::string& table) {
  std::vector<std::pair<std::string, std::string>> cols;
  // Only main and attached schemas are looked up; any other schema, or a failed prepare, yields no
  // columns.
  if (schema != "main" && !attached_.count(schema)) return cols;
  std::string sql = "SELECT name, type FROM pragma_table_info(?1, ?2)";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return cols;
  }
  sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const char* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const char* type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    // A NULL name or type is stored as an empty string.
    cols.emplace_back(name ? name : "", type ? type : "");
  }
  sqlite3_finalize(stmt);
  return cols;
}

}  // namespace db::embedded::internal

namespace db::embedded {

EmbeddedConnection::~EmbeddedConnection() = default;

std::unique_ptr<EmbeddedConnection> OpenEmbeddedConnection(const ConnectionString& cs,
                                                           int connect_timeout_s) {
  std::string folder = common::Trim(cs.GetOr("Data Source", ""));
  if (folder.empty()) {
    throw Error(
        "the connection string names no Data Source: give the folder that holds the databases");
  }
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  std::error_code ec;
  // The error_code form does not throw, so an unreachable folder is reported like a missing one.
  if (!std::filesystem::is_directory(folder, ec)) {
    throw Error("the database folder \"" + folder + "\" does not exist or cannot be reached");
  }
  // Initial Catalog wins over Database when both are given.
  std::string catalog = common::Trim(cs.GetOr("Initial Catalog", cs.GetOr("Database", "")));
  std::unique_ptr<internal::ConnectionImpl> con;
  // An empty catalog or "master" in any case opens the in-memory master connection.
  if (catalog.empty() || common::EqualsIgnoreCase(catalog, "master")) {
    con = std::make_unique<internal::ConnectionImpl>(folder, "master", "");
  } else {
    std::string path = FindDatabaseFile(folder, catalog);
    if (path.empty()) {
      throw Error("Cannot open database \"" + catalog +
                  "\" requested by the login. The login failed.");
    }
    // The stem is the name as the file spells it: asking for "dez_ad" and finding DEZ_AD.db names
    // the database "DEZ_AD".
    std::string stem = std::filesystem::path(path).stem().string();
    con = std::make_unique<internal::ConnectionImpl>(folder, stem, path);
  }
  con->OpenFile(connect_timeout_s, cs.ReadOnly());
  return con;
}

void ExecuteNative(Connection& con, std::string_view sql) {
  // Only the embedded backend has a native SQL path; any other Connection gets an Error.
  auto* embedded = dynamic_cast<EmbeddedConnection*>(&con);
  if (!embedded) throw Error("native SQL runs only on the embedded backend");
  embedded->ExecuteNative(sql);
}

}  // namespace db::embedded
