#include "database/postgres/postgres_connection.h"

#include <cstring>
#include <deque>

#include "common/text_util.h"
#include "database/dialect/postgres_support.h"
#include "database/dialect/translator.h"
#include "database/postgres/postgres_internal.h"
#include "database/postgres/postgres_session.h"
#include "database/procedures.h"

namespace db::postgres::internal {

namespace {

// Key of the advisory lock held while the support schema is installed (any constant shared
// by every process that installs it).
constexpr const char* kSupportLockKey = "7304150418";

// The message libpq gave, on one line, with the password masked should it ever appear.
std::string ConnectMessage(PGconn* conn, const std::string& password) {
  std::string msg = conn ? PQerrorMessage(conn) : "out of memory";
  for (char& c : msg) {
    if (c == '\n' || c == '\t') c = ' ';
  }
  while (!msg.empty() && msg.back() == ' ') msg.pop_back();
  if (!password.empty()) {
    for (size_t at = msg.find(password); at != std::string::npos; at = msg.find(password, at)) {
      msg.replace(at, password.size(), "***");
      at += 3;
    }
  }
  return msg;
}

}  // namespace

void ConnectionImpl::Connect() {
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : params_.keywords) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    std::string msg = ConnectMessage(conn, params_.password);
    PQfinish(conn);
    if (msg.find("does not exist") != std::string::npos &&
        msg.find("database") != std::string::npos) {
      throw Error("Cannot open database \"" + params_.catalog +
                  "\" requested by the login. The login failed. (PostgreSQL server " +
                  params_.server + ": " + msg + ")");
    }
    throw Error("Cannot connect to the PostgreSQL server " + params_.server + " for database \"" +
                params_.catalog + "\": " + msg);
  }
  conn_ = conn;
  // Notices ("... does not exist, skipping") are the server's chatter, not errors.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  {
    std::lock_guard lock(cancel_mutex_);
    cancel_ = PQgetCancel(conn_);
  }
  if (PQsetnonblocking(conn_, 1) != 0) LostConnection();
  // Session set-up and the support schema's version in one round trip: each statement is
  // synced on its own, so a zone the server does not know fails alone.
  const std::string zone = LocalTimeZoneName();
  const std::string offset = std::to_string(ClockOffsetMilliseconds()) + " milliseconds";
  int support_version = -1;
  Guarded([&] {
    if (!PQenterPipelineMode(conn_)) LostConnection();
    auto send = [&](const char* sql, const char* value) {
      const char* one[1] = {value};
      Sent(PQsendQueryParams(conn_, sql, value ? 1 : 0, nullptr, one, nullptr, nullptr, 0));
      Sent(PQpipelineSync(conn_));
    };
    if (!zone.empty()) send("select set_config('TimeZone', $1, false)", zone.c_str());
    send("select set_config('tsql.clock_offset', $1, false)", offset.c_str());
    send("select tsql.support_version()", nullptr);
    Flush();
    const int statements = zone.empty() ? 2 : 3;
    std::string offset_error;
    for (int k = 0; k < statements; ++k) {
      while (Result r = NextResult()) {
        if (PQresultStatus(r.get()) == PGRES_TUPLES_OK && k == statements - 1 &&
            PQntuples(r.get()) == 1 && !PQgetisnull(r.get(), 0, 0)) {
          support_version = std::atoi(PQgetvalue(r.get(), 0, 0));
        } else if (PQresultStatus(r.get()) == PGRES_FATAL_ERROR && k == statements - 2) {
          offset_error = ErrorText(r.get());
        }
      }
      Result sync = NextResult();  // PGRES_PIPELINE_SYNC
    }
    if (!PQexitPipelineMode(conn_)) LostConnection();
    if (!offset_error.empty()) throw Error("setting the session up failed: " + offset_error);

    if (support_version != tsql::PostgresSupportVersion()) {
      // Another host may be installing it right now: take turns, then look again.
      ExecSimple(std::string("select pg_advisory_lock(") + kSupportLockKey + ")");
      try {
        Result r;
        try {
          r = ExecParams("select tsql.support_version()", {});
        } catch (const Error&) {
        }
        if (!r || PQntuples(r.get()) != 1 || PQgetisnull(r.get(), 0, 0) ||
            std::atoi(PQgetvalue(r.get(), 0, 0)) != tsql::PostgresSupportVersion()) {
          try {
            ExecSimple("begin;\n" + std::string(tsql::PostgresSupportSql()) + "\n;commit");
          } catch (const Error& e) {
            if (PQtransactionStatus(conn_) != PQTRANS_IDLE) ExecSimple("rollback");
            throw Error("installing the T-SQL support schema \"tsql\" in database \"" +
                        params_.database + "\" failed: " + e.what());
          }
        }
      } catch (...) {
        try {
          ExecSimple(std::string("select pg_advisory_unlock(") + kSupportLockKey + ")");
        } catch (...) {
        }
        throw;
      }
      ExecSimple(std::string("select pg_advisory_unlock(") + kSupportLockKey + ")");
    }
    Result r = ExecParams("select to_regclass('tsql.columns') is not null", {});
    have_declared_types_ = r && PQntuples(r.get()) == 1 && PQgetvalue(r.get(), 0, 0)[0] == 't';
  });
}

void ConnectionImpl::Close() {
  if (!conn_) return;
  {
    std::lock_guard lock(cancel_mutex_);
    PQfreeCancel(cancel_);
    cancel_ = nullptr;
  }
  cache_.clear();
  cache_count_ = 0;
  templates_.clear();
  PQfinish(conn_);
  conn_ = nullptr;
}

void ConnectionImpl::StartCommand() {
  cancel_sent_ = false;
  timed_out_ = false;
  deadline_active_ = command_timeout_ > 0;
  if (deadline_active_) deadline_ = Clock::now() + std::chrono::seconds(command_timeout_);
  interrupted_.store(false, std::memory_order_relaxed);
  running_.store(true, std::memory_order_release);
  if (statements_.size() > kMaxStatements) ResetCaches();
  if (deallocate_pending_ && PQtransactionStatus(conn_) != PQTRANS_INERROR) {
    // The server forgets every prepared statement; those prepared since the caches were
    // reset are prepared again when next used.
    deallocate_pending_ = false;
    statements_.clear();
    ExecSimple("deallocate all");
  }
}

void ConnectionImpl::RestartDeadline() {
  if (deadline_active_ && !cancel_sent_) {
    deadline_ = Clock::now() + std::chrono::seconds(command_timeout_);
  }
}

void ConnectionImpl::EndCommand() {
  std::lock_guard lock(cancel_mutex_);
  running_.store(false, std::memory_order_release);
  interrupted_.store(false, std::memory_order_relaxed);
  deadline_active_ = false;
}

bool ConnectionImpl::InTransaction() const {
  if (!conn_) return false;
  PGTransactionStatusType s = PQtransactionStatus(conn_);
  return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
}

tsql::LexedText& ConnectionImpl::LexBuffer(std::string_view sql) {
  // One buffer per nesting level: a procedure or a row sink may run statements of its own
  // while the outer statement's tokens are in use.
  const size_t level = depth_ > 0 ? static_cast<size_t>(depth_ - 1) : 0;
  while (lex_buffers_.size() <= level) lex_buffers_.push_back(std::make_unique<tsql::LexedText>());
  tsql::LexedText& lexed = *lex_buffers_[level];
  tsql::LexInto(sql, lexed, tsql::LexMode::kShapeAndLiterals);
  return lexed;
}

ResultSet ConnectionImpl::Query(std::string_view sql, const Params& params) {
  ResultSet result;
  Guarded([&] {
    tsql::LexedText& lexed = LexBuffer(sql);
    auto translation = GetTranslation(sql, lexed);
    RunState st;
    st.lexed = &lexed;
    st.params = &params;
    st.translation = translation.get();
    st.want_rows = true;
    st.result = &result;
    RunOps(translation->program.ops, st);
  });
  return result;
}

std::vector<Column> ConnectionImpl::StreamQuery(std::string_view sql, const Params& params,
                                                const RowSink& sink) {
  std::vector<Column> columns;
  Guarded([&] {
    tsql::LexedText& lexed = LexBuffer(sql);
    auto translation = GetTranslation(sql, lexed);
    RunState st;
    st.lexed = &lexed;
    st.params = &params;
    st.translation = translation.get();
    st.want_rows = true;
    st.sink = &sink;
    st.columns = &columns;
    RunOps(translation->program.ops, st);
  });
  return columns;
}

int64_t ConnectionImpl::Execute(std::string_view sql, const Params& params) {
  int64_t changes = 0;
  Guarded([&] {
    tsql::LexedText& lexed = LexBuffer(sql);
    auto translation = GetTranslation(sql, lexed);
    RunState st;
    st.lexed = &lexed;
    st.params = &params;
    st.translation = translation.get();
    RunOps(translation->program.ops, st);
    changes = st.changes;
  });
  return changes;
}

void ConnectionImpl::ExecuteEach(size_t count, const TextSource& text) {
  // Outside a transaction each text runs and commits on its own, as Execute runs it.
  if (!InTransaction()) {
    Connection::ExecuteEach(count, text);
    return;
  }
  static const Params kNoParams;
  // The texts waiting to go to the server together, with their own lexed literals (a text's
  // tokens are read when its statements are bound).
  struct Pending {
    size_t index = 0;
    std::shared_ptr<Translation> translation;
    RunState st;
  };
  std::deque<Pending> pending;
  std::vector<BatchItem> items;
  // The buffers stay with the connection between batches; a nested batch (a procedure's) has
  // buffers of its own.
  std::vector<std::unique_ptr<tsql::LexedText>> buffers = std::move(batch_lex_);
  struct GiveBack {
    std::vector<std::unique_ptr<tsql::LexedText>>& from;
    std::vector<std::unique_ptr<tsql::LexedText>>& to;
    ~GiveBack() {
      if (to.empty()) to = std::move(from);
    }
  } give_back{buffers, batch_lex_};
  struct ProgressFlag {
    bool& flag;
    ~ProgressFlag() { flag = false; }
  } progress_flag{progress_restarts_deadline_};

  auto send_pending = [&] {
    if (pending.empty()) return;
    items.clear();
    for (Pending& p : pending) {
      std::vector<Op>& ops = p.translation->program.ops;
      for (size_t k = 0; k < ops.size(); ++k)
        items.push_back({&ops[k], &p.st, k, ops.size(), p.index});
    }
    size_t failed = 0;
    try {
      if (!items.empty()) {
        progress_restarts_deadline_ = pending.size() > 1;
        RunPipeline(items, failed);
        progress_restarts_deadline_ = false;
      }
    } catch (const std::exception& e) {
      throw BatchError(failed < items.size() ? items[failed].text : pending.front().index,
                       e.what());
    }
    pending.clear();
  };

  Guarded([&] {
    std::string storage;
    for (size_t i = 0; i < count; ++i) {
      // An interrupt that came between two texts stops the next one from starting.
      if (interrupted_.load(std::memory_order_acquire)) {
        send_pending();
        throw BatchError(i, kInterruptedMessage);
      }
      storage.clear();
      std::string_view sql;
      try {
        sql = text(i, storage);
      } catch (...) {
        send_pending();  // the texts before it run first, and fail first
        throw;
      }
      const size_t slot = pending.size();
      while (buffers.size() <= slot) buffers.push_back(std::make_unique<tsql::LexedText>());
      tsql::LexedText& lexed = *buffers[slot];
      Pending p;
      p.index = i;
      try {
        p.translation = TranslationOf(sql, lexed);
      } catch (const std::exception& e) {
        send_pending();
        throw BatchError(i, e.what());
      }
      p.st.lexed = &lexed;
      p.st.params = &kNoParams;
      p.st.translation = p.translation.get();
      // Texts of plain statements wait to go together; any other text (conditions, procedure
      // calls, schema changes, transaction control) runs alone once those before it have run,
      // as Execute runs it. Schema changes never wait in a pipeline, so every translation of a
      // waiting text was made against the schema it runs on.
      bool plain = InTransaction();
      for (const Op& op : p.translation->program.ops) {
        if (op.kind != Op::Kind::kSql || op.refresh_procedures || StateOf(op, p.st).ddl) {
          plain = false;
          break;
        }
      }
      if (plain) {
        pending.push_back(std::move(p));
        if (pending.size() >= kMaxBatchTexts) send_pending();
        continue;
      }
      send_pending();
      RestartDeadline();
      try {
        RunOps(p.translation->program.ops, p.st);
      } catch (const std::exception& e) {
        throw BatchError(i, e.what());
      }
      RestartDeadline();
    }
    send_pending();
  });
}

int ConnectionImpl::CallProcedure(std::string_view name, std::vector<ProcParam>& params) {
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
    ExecSimple("begin");
  });
}

void ConnectionImpl::Commit() {
  Guarded([&] {
    PGTransactionStatusType s = PQtransactionStatus(conn_);
    if (s == PQTRANS_IDLE)
      throw Error("The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
    if (s == PQTRANS_INERROR) {
      // The server would answer COMMIT with a rollback: say so instead of reporting success.
      ExecSimple("rollback");
      throw Error(
          "The transaction was rolled back, not committed: a statement in it failed earlier");
    }
    ExecSimple("commit");
  });
}

void ConnectionImpl::Rollback() {
  CheckOpen();
  // A broken connection has no transaction left to roll back.
  if (PQstatus(conn_) != CONNECTION_OK || !InTransaction()) return;
  Guarded([&] { ExecSimple("rollback"); });
}

void ConnectionImpl::LockResource(std::string_view name) {
  Guarded([&] {
    ExecParams("select pg_advisory_xact_lock(hashtextextended($1, 0))", {std::string(name)});
  });
}

void ConnectionImpl::Interrupt() {
  std::lock_guard lock(cancel_mutex_);
  if (!cancel_ || !running_.load(std::memory_order_acquire)) return;
  interrupted_.store(true, std::memory_order_release);
  char err[256];
  PQcancel(cancel_, err, sizeof err);
}

void ConnectionImpl::ExecuteNative(std::string_view sql) {
  Guarded([&] {
    ResetCaches();
    ExecSimple(std::string(sql));
  });
}

void ConnectionImpl::ResetCaches() {
  cache_.clear();
  cache_count_ = 0;
  templates_.clear();
  last_template_ = 0;
  next_replaced_ = 0;
  table_metadata_.clear();
  table_columns_.clear();
  statements_.clear();
  if (statement_counter_ > 0) deallocate_pending_ = true;
}

namespace {

// The form of each number among the literals of `lexed`, in order: 'f' (with an exponent),
// 'd' (with a point), 'i'.
void AppendNumberForms(const tsql::LexedText& lexed, std::string& out) {
  for (int index : lexed.literals) {
    const tsql::Token& t = lexed.tokens[static_cast<size_t>(index)];
    if (t.kind != tsql::TokenKind::kNumber) continue;
    out += t.text.find_first_of("eE") != std::string::npos ? 'f'
           : t.text.find('.') != std::string::npos         ? 'd'
                                                           : 'i';
  }
}

}  // namespace

std::shared_ptr<Translation> ConnectionImpl::TranslationOf(std::string_view sql,
                                                           tsql::LexedText& lexed) {
  // Batches alternate between a few forms (a delete, an insert): the search starts after the
  // template that matched last.
  const size_t count = templates_.size();
  for (size_t step = 0; step < count; ++step) {
    const size_t i = (last_template_ + 1 + step) % count;
    TemplateUse& use = templates_[i];
    if (!use.text.Match(sql, lexed) || !tsql::PinnedValuesMatch(use.translation->program, lexed))
      continue;
    number_forms_.clear();
    AppendNumberForms(lexed, number_forms_);
    if (number_forms_ != use.number_forms) continue;
    last_template_ = i;
    return use.translation;
  }
  tsql::LexInto(sql, lexed, tsql::LexMode::kShapeAndLiterals);
  std::shared_ptr<Translation> translation = GetTranslation(sql, lexed);
  if (sql.size() <= kMaxTemplateText) {
    if (std::optional<tsql::StatementTemplate> t = tsql::StatementTemplate::Make(sql, lexed)) {
      TemplateUse use{std::move(*t), translation, {}};
      AppendNumberForms(lexed, use.number_forms);
      // A new form takes a free place, else the place of the oldest form.
      if (templates_.size() < kMaxTemplates) {
        last_template_ = templates_.size();
        templates_.push_back(std::move(use));
      } else {
        last_template_ = next_replaced_;
        templates_[next_replaced_] = std::move(use);
        next_replaced_ = (next_replaced_ + 1) % kMaxTemplates;
      }
    }
  }
  return translation;
}

std::shared_ptr<Translation> ConnectionImpl::GetTranslation(std::string_view sql,
                                                            tsql::LexedText& lexed) {
  // The translation casts each number to the type its form gives (int, numeric, float), so
  // texts of one shape share it only when their numbers have the same forms.
  cache_key_ = lexed.shape;
  AppendNumberForms(lexed, cache_key_);
  auto it = cache_.find(cache_key_);
  if (it != cache_.end()) {
    for (auto& t : it->second) {
      const tsql::Program& p = t->program;
      bool match = true;
      for (size_t k = 0; k < p.pinned.size(); ++k) {
        if (lexed.tokens[lexed.literals[p.pinned[k]]].text != p.pinned_values[k]) {
          match = false;
          break;
        }
      }
      if (match) return t;
    }
  }
  // Not translated yet: the translator needs every token.
  tsql::LexInto(sql, lexed, tsql::LexMode::kAllTokens);
  tsql::TranslateContext ctx;
  ctx.target = tsql::Target::kPostgres;
  ctx.database = params_.database;
  ctx.table_columns = [this](const std::string& schema, const std::string& table) {
    return TableColumns(schema, table);
  };
  auto translation = std::make_shared<Translation>();
  translation->program = tsql::Translate(lexed, ctx);
  if (cache_count_ >= kMaxCachedTranslations) ResetCaches();
  if (lexed.shape.size() <= 64 * 1024) {
    cache_[cache_key_].push_back(translation);
    ++cache_count_;
  }
  return translation;
}

std::vector<std::pair<std::string, std::string>> ConnectionImpl::TableColumns(
    const std::string& schema, const std::string& table) {
  std::string s = common::ToLowerAscii(schema);
  if (!s.empty() && s != "main" && s != "public" && s != "dbo" &&
      s != common::ToLowerAscii(params_.database)) {
    return {};
  }
  std::string name = common::ToLowerAscii(table);
  auto it = table_columns_.find(name);
  if (it != table_columns_.end()) return it->second;
  std::vector<std::pair<std::string, std::string>> cols;
  if (PQtransactionStatus(conn_) == PQTRANS_INERROR) return cols;  // cannot ask now
  try {
    Result r;
    if (have_declared_types_) {
      r = ExecParams(
          "select column_name, declared from tsql.columns where table_name = $1 order by ordinal",
          {name});
    }
    if (!r || PQntuples(r.get()) == 0) {
      r = ExecParams(
          "select a.attname, format_type(a.atttypid, a.atttypmod) from pg_attribute a "
          "join pg_class c on c.oid = a.attrelid join pg_namespace n on n.oid = c.relnamespace "
          "where n.nspname = 'public' and c.relname = $1 and a.attnum > 0 and not "
          "a.attisdropped order by a.attnum",
          {name});
    }
    for (int i = 0; r && i < PQntuples(r.get()); ++i) {
      cols.emplace_back(PQgetvalue(r.get(), i, 0), PQgetvalue(r.get(), i, 1));
    }
  } catch (const TimeoutError&) {
    throw;
  } catch (const Error&) {
    return {};
  }
  table_columns_[name] = cols;
  return cols;
}

}  // namespace db::postgres::internal

namespace db::postgres {

std::unique_ptr<Connection> OpenPostgresConnection(const ConnectionString& cs,
                                                   int connect_timeout_s) {
  auto con = std::make_unique<internal::ConnectionImpl>(MapConnectionString(cs, connect_timeout_s));
  con->Connect();
  return con;
}

void ExecuteNative(Connection& con, std::string_view sql) {
  auto* pg = dynamic_cast<internal::ConnectionImpl*>(&con);
  if (!pg) throw Error("PostgreSQL SQL runs only on a PostgreSQL connection");
  pg->ExecuteNative(sql);
}

}  // namespace db::postgres
