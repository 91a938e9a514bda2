#include "database/embedded/embedded_connection.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "common/program_folder.h"
#include "common/text_util.h"
#include "database/dialect/lexer.h"
#include "database/dialect/translator.h"
#include "database/embedded/catalogue.h"
#include "database/embedded/datetime_text.h"
#include "database/embedded/interrupt_watchdog.h"
#include "database/embedded/sql_functions.h"
#include "database/procedures.h"

namespace db::embedded {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tsql::Bind;
using tsql::Op;

constexpr size_t kMaxCachedTranslations = 512;

constexpr const char kInterruptedMessage[] =
    "Operation cancelled: the statement was interrupted because the server is "
    "stopping";

std::mutex backup_folders_mutex;
std::vector<std::string> *backup_folders = nullptr; // null: the default

// The real location of `path`, following every symbolic link and "..": its
// parent folder must exist. Empty when it cannot be resolved.
fs::path ResolvedLocation(const fs::path &path) {
  std::error_code ec;
  fs::path full = path;
  // Symbolic links under the name are followed (also dangling ones), as writing
  // through them would.
  for (int hops = 0; hops < 40; ++hops) {
    fs::path parent = full.parent_path();
    if (parent.empty())
      parent = ".";
    fs::path real_parent = fs::canonical(parent, ec);
    if (ec)
      return {};
    fs::path name = full.filename();
    if (name.empty() || name == "." || name == "..")
      return {};
    full = real_parent / name;
    if (!fs::is_symlink(fs::symlink_status(full, ec)))
      return full;
    fs::path target = fs::read_symlink(full, ec);
    if (ec)
      return {};
    full = target.is_absolute() ? target : real_parent / target;
  }
  return {};
}

// True when `path` (already resolved) lies below the folder `root` (resolved
// here).
bool IsBelow(const fs::path &path, const std::string &root) {
  std::error_code ec;
  fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec || real_root.empty())
    return false;
  auto r = real_root.begin();
  auto p = path.begin();
  for (; r != real_root.end(); ++r, ++p) {
    if (r->empty())
      continue; // the trailing "/" of a folder
    if (p == path.end() || *p != *r)
      return false;
  }
  return p != path.end();
}

// How a result column's values are read.
enum class ReadKind {
  kAuto,
  kInt,
  kBool,
  kDecimal,
  kReal,
  kText,
  kDateTime,
  kBytes
};

bool LooksLikeStoredDateTime(const unsigned char *p, int n) {
  // "YYYY-MM-DD HH:MM:SS.mmm", the form the backend stores.
  if (n != 23)
    return false;
  static const char kPattern[] = "9999-99-99 99:99:99.999";
  for (int i = 0; i < 23; ++i) {
    if (kPattern[i] == '9' ? (p[i] < '0' || p[i] > '9')
                           : p[i] != static_cast<unsigned char>(kPattern[i])) {
      return false;
    }
  }
  return true;
}

// Writes d with `scale` decimals into out; exact for the values a numeric
// column holds (the digits SQLite keeps), without going through printf for the
// common sizes.
void DecimalFromDouble(double d, int scale, std::string &out) {
  static const double kPow10[] = {1e0, 1e1, 1e2, 1e3,  1e4,  1e5, 1e6,
                                  1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
  if (scale >= 0 && scale <= 12) {
    double scaled = d * kPow10[scale];
    if (scaled > -9.0e15 && scaled < 9.0e15) {
      long long v =
          static_cast<long long>(scaled >= 0 ? scaled + 0.5 : scaled - 0.5);
      bool negative = v < 0;
      unsigned long long u = negative
                                 ? 0ULL - static_cast<unsigned long long>(v)
                                 : static_cast<unsigned long long>(v);
      char buf[40];
      char *end = buf + sizeof buf;
      char *p = end;
      for (int k = 0; k < scale; ++k) {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
      }
      if (scale > 0)
        *--p = '.';
      do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
      } while (u != 0);
      if (negative)
        *--p = '-';
      out.assign(p, static_cast<size_t>(end - p));
      return;
    }
  }
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", scale, d);
  out = buf;
  if (out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos)
    out.erase(0, 1);
}

// "YYYY-MM-DD HH:MM:SS.mmm" or "YYYY-MM-DD HH:MM:SS" read by position in one
// pass; false for any other form (the general parser takes those).
bool ParseStoredDateTime(const unsigned char *p, int n, common::LocalTime &t) {
  if (n != 23 && n != 19)
    return false;
  if (p[4] != '-' || p[7] != '-' || p[10] != ' ' || p[13] != ':' ||
      p[16] != ':')
    return false;
  auto d = [p](int i) { return static_cast<unsigned>(p[i]) - '0'; };
  auto nd = [&d](int i) {
    return d(i) > 9 ? 1u : 0u;
  }; // 1 for a character that is no digit
  unsigned bad = nd(0) | nd(1) | nd(2) | nd(3) | nd(5) | nd(6) | nd(8) | nd(9) |
                 nd(11) | nd(12) | nd(14) | nd(15) | nd(17) | nd(18);
  unsigned ms = 0;
  if (n == 23) {
    if (p[19] != '.')
      return false;
    bad |= nd(20) | nd(21) | nd(22);
    ms = d(20) * 100 + d(21) * 10 + d(22);
  }
  if (bad)
    return false;
  t.year = static_cast<int>(d(0) * 1000 + d(1) * 100 + d(2) * 10 + d(3));
  t.month = static_cast<int>(d(5) * 10 + d(6));
  t.day = static_cast<int>(d(8) * 10 + d(9));
  t.hour = static_cast<int>(d(11) * 10 + d(12));
  t.minute = static_cast<int>(d(14) * 10 + d(15));
  t.second = static_cast<int>(d(17) * 10 + d(18));
  t.millisecond = static_cast<int>(ms);
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
         t.hour < 24 && t.minute < 60 && t.second < 60;
}

// Normalises a decimal text to `scale` places (exact: works on the digits, not
// a double).
std::string DecimalFromText(std::string_view text, int scale) {
  std::string_view s = common::TrimView(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  std::string_view frac =
      dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  for (char c : whole) {
    if (c < '0' || c > '9')
      return std::string(text);
  }
  for (char c : frac) {
    if (c < '0' || c > '9')
      return std::string(text);
  }
  std::string digits(whole.empty() ? "0" : whole);
  std::string f(frac);
  bool round_up = false;
  if (static_cast<int>(f.size()) > scale) {
    round_up = f[scale] >= '5';
    f.resize(scale);
  }
  while (static_cast<int>(f.size()) < scale)
    f.push_back('0');
  std::string all = digits + f;
  if (round_up) {
    int i = static_cast<int>(all.size()) - 1;
    while (i >= 0 && all[i] == '9')
      all[i--] = '0';
    if (i >= 0)
      all[i]++;
    else
      all.insert(all.begin(), '1');
  }
  std::string int_part = all.substr(0, all.size() - scale);
  size_t nz = int_part.find_first_not_of('0');
  int_part = nz == std::string::npos ? "0" : int_part.substr(nz);
  std::string out = int_part;
  if (scale > 0)
    out += "." + all.substr(all.size() - scale);
  if (negative && out.find_first_not_of("0.") != std::string::npos)
    out.insert(out.begin(), '-');
  return out;
}

void SetText(Value &v, const char *p, size_t n) {
  if (v.kind() == ValueKind::kText) {
    // Reuses the string's storage from the previous row.
    const_cast<std::string &>(v.as_text()).assign(p, n);
  } else {
    v = Value(std::string(p, n));
  }
}

bool ParseWholeInt(const char *p, int n, int64_t &out) {
  if (n <= 0 || n > 20)
    return false;
  std::string s(p, n);
  long long v;
  if (!common::ParseInt(s, v))
    return false;
  out = v;
  return true;
}

// The general reading of column i: every storage class for every kind.
[[gnu::noinline]] void ReadValueSlow(sqlite3_stmt *stmt, int i, ReadKind kind,
                                     int scale, Value &out) {
  sqlite3_value *v = sqlite3_column_value(stmt, i);
  int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL) {
    out = Value();
    return;
  }
  switch (kind) {
  case ReadKind::kInt:
    if (type == SQLITE_INTEGER) {
      out = Value(static_cast<int64_t>(sqlite3_value_int64(v)));
      return;
    }
    if (type == SQLITE_FLOAT) {
      out = Value(static_cast<int64_t>(std::trunc(sqlite3_value_double(v))));
      return;
    }
    break;
  case ReadKind::kBool:
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
      out = Value(sqlite3_value_double(v) != 0);
      return;
    }
    break;
  case ReadKind::kDecimal:
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
      if (out.kind() != ValueKind::kDecimal)
        out = Value(Decimal{});
      // Reuses the text's storage from the previous row.
      std::string &text = const_cast<std::string &>(out.as_decimal().text);
      if (type == SQLITE_INTEGER) {
        text = std::to_string(sqlite3_value_int64(v));
        if (scale > 0)
          text += "." + std::string(scale, '0');
      } else {
        DecimalFromDouble(sqlite3_value_double(v), scale, text);
      }
      return;
    }
    if (type == SQLITE_TEXT) {
      const char *p = reinterpret_cast<const char *>(sqlite3_value_text(v));
      out = Value(Decimal{
          DecimalFromText(std::string_view(p, sqlite3_value_bytes(v)), scale)});
      return;
    }
    break;
  case ReadKind::kReal:
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
      out = Value(sqlite3_value_double(v));
      return;
    }
    break;
  case ReadKind::kDateTime:
    if (type == SQLITE_TEXT) {
      const unsigned char *u = sqlite3_value_text(v);
      int n = sqlite3_value_bytes(v);
      common::LocalTime t;
      if (ParseStoredDateTime(u, n, t) ||
          ParseDateTimeText(
              std::string_view(reinterpret_cast<const char *>(u), n), t)) {
        out = Value(t);
        return;
      }
    }
    break;
  case ReadKind::kBytes: {
    const uint8_t *p = static_cast<const uint8_t *>(sqlite3_value_blob(v));
    int n = sqlite3_value_bytes(v);
    out = Value(Bytes(p, p + n));
    return;
  }
  case ReadKind::kText:
  case ReadKind::kAuto:
    break;
  }
  switch (type) {
  case SQLITE_INTEGER:
    if (kind == ReadKind::kText) {
      std::string s = std::to_string(sqlite3_value_int64(v));
      SetText(out, s.data(), s.size());
    } else {
      out = Value(static_cast<int64_t>(sqlite3_value_int64(v)));
    }
    return;
  case SQLITE_FLOAT:
    if (kind == ReadKind::kText) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", sqlite3_value_double(v));
      SetText(out, buf, std::strlen(buf));
    } else {
      out = Value(sqlite3_value_double(v));
    }
    return;
  case SQLITE_BLOB: {
    const uint8_t *p = static_cast<const uint8_t *>(sqlite3_value_blob(v));
    int n = sqlite3_value_bytes(v);
    out = Value(Bytes(p, p + n));
    return;
  }
  default: {
    const unsigned char *p = sqlite3_value_text(v);
    int n = sqlite3_value_bytes(v);
    if (kind == ReadKind::kAuto && LooksLikeStoredDateTime(p, n)) {
      common::LocalTime t;
      if (ParseDateTimeText(
              std::string_view(reinterpret_cast<const char *>(p), n), t)) {
        out = Value(t);
        return;
      }
    }
    if (kind == ReadKind::kInt) {
      int64_t whole;
      if (ParseWholeInt(reinterpret_cast<const char *>(p), n, whole)) {
        out = Value(whole);
        return;
      }
    }
    SetText(out, reinterpret_cast<const char *>(p), static_cast<size_t>(n));
    return;
  }
  }
}

// Reads column i of the current row: the common storage of each kind inline,
// with the fewest calls of the C API; everything else in ReadValueSlow.
inline void ReadValue(sqlite3_stmt *stmt, int i, ReadKind kind, int scale,
                      Value &out) {
  // Fast paths for the common storage of each kind, with the fewest calls of
  // the C API.
  switch (kind) {
  case ReadKind::kText: {
    // Character columns: the text as stored (NULL gives no pointer).
    const unsigned char *p = sqlite3_column_text(stmt, i);
    if (!p) {
      out = Value();
      return;
    }
    SetText(out, reinterpret_cast<const char *>(p),
            static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
    return;
  }
  case ReadKind::kInt: {
    int t = sqlite3_column_type(stmt, i);
    if (t == SQLITE_INTEGER) {
      out = Value(static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
      return;
    }
    break;
  }
  case ReadKind::kDecimal: {
    int t = sqlite3_column_type(stmt, i);
    if (t == SQLITE_FLOAT || t == SQLITE_INTEGER) {
      if (out.kind() != ValueKind::kDecimal)
        out = Value(Decimal{});
      // Reuses the text's storage from the previous row.
      std::string &text = const_cast<std::string &>(out.as_decimal().text);
      if (t == SQLITE_INTEGER) {
        text = std::to_string(sqlite3_column_int64(stmt, i));
        if (scale > 0)
          text += "." + std::string(scale, '0');
      } else {
        DecimalFromDouble(sqlite3_column_double(stmt, i), scale, text);
      }
      return;
    }
    break;
  }
  case ReadKind::kDateTime: {
    const unsigned char *p = sqlite3_column_text(stmt, i);
    if (!p) {
      out = Value();
      return;
    }
    common::LocalTime t;
    if (ParseStoredDateTime(p, sqlite3_column_bytes(stmt, i), t)) {
      if (out.kind() == ValueKind::kDateTime) {
        const_cast<DateTime &>(out.as_datetime()) = t;
      } else {
        out = Value(t);
      }
      return;
    }
    break;
  }
  case ReadKind::kBool: {
    int t = sqlite3_column_type(stmt, i);
    if (t == SQLITE_INTEGER) {
      out = Value(sqlite3_column_int64(stmt, i) != 0);
      return;
    }
    break;
  }
  default:
    break;
  }
  ReadValueSlow(stmt, i, kind, scale, out);
}

ReadKind KindForType(std::string_view base) {
  if (base == "int" || base == "smallint" || base == "tinyint" ||
      base == "bigint")
    return ReadKind::kInt;
  if (base == "bit")
    return ReadKind::kBool;
  if (base == "numeric" || base == "decimal" || base == "money" ||
      base == "smallmoney")
    return ReadKind::kDecimal;
  if (base == "float" || base == "real")
    return ReadKind::kReal;
  if (base == "datetime" || base == "smalldatetime" || base == "date" ||
      base == "datetime2")
    return ReadKind::kDateTime;
  if (base == "image" || base == "binary" || base == "varbinary" ||
      base == "timestamp")
    return ReadKind::kBytes;
  return ReadKind::kText;
}

bool IsValidDatabaseName(std::string_view name) {
  if (name.empty() || name.size() > 128 || name[0] == '.')
    return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
        c == '"' || c == '<' || c == '>' || c == '|') {
      return false;
    }
  }
  return true;
}

struct RunState {
  const tsql::LexedText *lexed = nullptr;
  const Params *params = nullptr;
  bool want_rows = false;
  bool captured = false;
  ResultSet *result = nullptr;
  const RowSink *sink = nullptr;
  int64_t changes = 0;
};

class Impl final : public EmbeddedConnection {
public:
  Impl(std::string folder, std::string database, std::string path)
      : folder_(std::move(folder)), database_(std::move(database)),
        path_(std::move(path)) {}

  ~Impl() override { Close(); }

  void OpenFile(int connect_timeout_s) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (path_.empty())
      flags |= SQLITE_OPEN_MEMORY;
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path_.empty() ? ":memory:" : path_.c_str(), &db,
                             flags, nullptr);
    if (rc != SQLITE_OK) {
      std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      sqlite3_close_v2(db);
      throw Error("Cannot open database \"" + database_ + "\": " + msg);
    }
    {
      std::lock_guard lock(interrupt_mutex_);
      db_ = db;
    }
    watch_.db = db_;
    InterruptWatchdog::Add(&watch_);
    sqlite3_extended_result_codes(db_, 0);
    RegisterTsqlFunctions(db_);
    sqlite3_busy_handler(db_, &Impl::BusyHandler, this);
    StartDeadline(connect_timeout_s > 0 ? connect_timeout_s : 15);
    try {
      if (!path_.empty()) {
        // Check the file really is a database before anything else touches it.
        ExecNative("PRAGMA journal_mode=WAL");
      }
      ExecNative(CatalogueSetupSql());
    } catch (...) {
      StopDeadline();
      Close();
      throw;
    }
    StopDeadline();
  }

  // ---- Connection ----
  bool IsOpen() const override { return db_ != nullptr; }

  void Close() override {
    if (!db_)
      return;
    cache_.clear();
    cache_count_ = 0;
    InterruptWatchdog::Remove(&watch_);
    {
      std::lock_guard lock(interrupt_mutex_);
      sqlite3_close_v2(db_);
      db_ = nullptr;
    }
    attached_.clear();
  }

  std::string BackendName() const override { return "embedded"; }
  void SetCommandTimeout(int seconds) override {
    command_timeout_ = seconds < 0 ? 0 : seconds;
  }
  int CommandTimeout() const override { return command_timeout_; }

  ResultSet Query(std::string_view sql, const Params &params) override {
    ResultSet result;
    Guarded([&] {
      tsql::LexedText lexed = tsql::Lex(sql);
      RunState st;
      st.lexed = &lexed;
      st.params = &params;
      st.want_rows = true;
      st.result = &result;
      auto program = GetProgram(lexed);
      RunOps(program->ops, st);
    });
    return result;
  }

  void QueryRows(std::string_view sql, const Params &params,
                 const RowSink &sink) override {
    Guarded([&] {
      tsql::LexedText lexed = tsql::Lex(sql);
      RunState st;
      st.lexed = &lexed;
      st.params = &params;
      st.want_rows = true;
      st.sink = &sink;
      auto program = GetProgram(lexed);
      RunOps(program->ops, st);
    });
  }

  int64_t Execute(std::string_view sql, const Params &params) override {
    int64_t changes = 0;
    Guarded([&] {
      tsql::LexedText lexed = tsql::Lex(sql);
      RunState st;
      st.lexed = &lexed;
      st.params = &params;
      auto program = GetProgram(lexed);
      RunOps(program->ops, st);
      changes = st.changes;
    });
    return changes;
  }

  int CallProcedure(std::string_view name,
                    std::vector<ProcParam> &params) override {
    std::string_view bare = name;
    size_t dot = bare.rfind('.');
    if (dot != std::string_view::npos)
      bare = bare.substr(dot + 1);
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
      bare = bare.substr(1, bare.size() - 2);
    int status = 0;
    Guarded([&] {
      const ProcedureDef *def = FindProcedure(bare);
      if (!def)
        throw Error("Could not find stored procedure '" + std::string(bare) +
                    "'.");
      status = def->fn(*this, params);
    });
    return status;
  }

  void Begin() override {
    Guarded([&] {
      if (InTransaction())
        throw Error("a transaction is already open on this connection");
      ExecNative("BEGIN IMMEDIATE");
    });
  }

  void Commit() override {
    Guarded([&] {
      if (!InTransaction())
        throw Error("The COMMIT TRANSACTION request has no corresponding BEGIN "
                    "TRANSACTION.");
      ExecNative("COMMIT");
    });
  }

  void Rollback() override {
    CheckOpen();
    // A statement that failed badly may already have rolled the transaction
    // back.
    if (InTransaction())
      ExecNative("ROLLBACK");
  }

  bool InTransaction() const override {
    return db_ && !sqlite3_get_autocommit(db_);
  }

  void Interrupt() override {
    std::lock_guard lock(interrupt_mutex_);
    if (!db_ || !running_.load(std::memory_order_acquire))
      return;
    interrupted_.store(true, std::memory_order_release);
    sqlite3_interrupt(db_);
  }

  // ---- EmbeddedConnection ----
  void ExecuteNative(std::string_view sql) override {
    Guarded([&] {
      cache_.clear();
      cache_count_ = 0;
      ExecNative(std::string(sql));
    });
  }
  sqlite3 *handle() const override { return db_; }
  const std::string &folder() const override { return folder_; }
  const std::string &database() const override { return database_; }

private:
  void CheckOpen() const {
    if (!db_)
      throw Error("the connection is closed");
  }

  template <class F> void Guarded(F &&f) {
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
      if (top)
        EndCommand();
      throw;
    }
    --depth_;
    if (top)
      EndCommand();
  }

  void EndCommand() {
    StopDeadline();
    std::lock_guard lock(interrupt_mutex_);
    running_.store(false, std::memory_order_release);
    interrupted_.store(false, std::memory_order_relaxed);
  }

  bool Interrupted() const {
    return interrupted_.load(std::memory_order_acquire);
  }

  // The command's deadline: the watchdog interrupts a statement that runs past
  // it, the busy handler stops waiting for a lock at it.
  void StartDeadline(int seconds) {
    timed_out_ = false;
    watch_.fired.store(false);
    timeout_seconds_ = seconds;
    deadline_active_ = seconds > 0;
    if (deadline_active_) {
      deadline_ = Clock::now() + std::chrono::seconds(seconds);
      watch_.deadline_ns.store(InterruptWatchdog::Now() +
                                   int64_t{seconds} * 1000000000,
                               std::memory_order_release);
    }
  }
  void StopDeadline() {
    watch_.deadline_ns.store(0, std::memory_order_release);
    deadline_active_ = false;
  }

  static int BusyHandler(void *p, int count) {
    auto *self = static_cast<Impl *>(p);
    if (self->Interrupted())
      return 0;
    auto pause = std::chrono::milliseconds(count < 20 ? 1 : 5);
    if (self->deadline_active_) {
      auto now = Clock::now();
      if (now >= self->deadline_) {
        self->timed_out_ = true;
        return 0;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          self->deadline_ - now);
      if (left < pause)
        pause = left + std::chrono::milliseconds(1);
    }
    std::this_thread::sleep_for(pause);
    return 1;
  }

  [[noreturn]] void Fail(int rc, const std::string &context = "") {
    std::string msg = sqlite3_errmsg(db_);
    if (Interrupted() &&
        (rc == SQLITE_INTERRUPT || rc == SQLITE_BUSY || rc == SQLITE_LOCKED))
      throw Error(kInterruptedMessage);
    if ((timed_out_ || watch_.fired.load()) &&
        (rc == SQLITE_INTERRUPT || rc == SQLITE_BUSY || rc == SQLITE_LOCKED)) {
      timed_out_ = false;
      if (rc == SQLITE_INTERRUPT) {
        throw TimeoutError("Query timeout expired: the statement ran longer "
                           "than the command time-out of " +
                           std::to_string(timeout_seconds_) +
                           " s and was interrupted");
      }
      throw TimeoutError("Lock request time out period exceeded: the database "
                         "stayed locked by another "
                         "connection for the command time-out of " +
                         std::to_string(timeout_seconds_) + " s");
    }
    if (!context.empty())
      msg += " (" + context + ")";
    throw Error(msg);
  }

  void ExecNative(const std::string &sql) {
    char *err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
      std::string msg = err ? err : sqlite3_errstr(rc);
      sqlite3_free(err);
      if (timed_out_ || watch_.fired.load() || Interrupted())
        Fail(rc);
      throw Error(msg);
    }
  }

  // ---- translation cache ----
  std::shared_ptr<tsql::Program> GetProgram(const tsql::LexedText &lexed) {
    auto it = cache_.find(lexed.shape);
    if (it != cache_.end()) {
      for (auto &p : it->second) {
        bool match = true;
        for (size_t k = 0; k < p->pinned.size(); ++k) {
          if (lexed.tokens[lexed.literals[p->pinned[k]]].text !=
              p->pinned_values[k]) {
            match = false;
            break;
          }
        }
        if (match)
          return p;
      }
    }
    tsql::TranslateContext ctx;
    ctx.database = database_;
    ctx.table_columns = [this](const std::string &schema,
                               const std::string &table) {
      return TableColumns(schema, table);
    };
    auto program = std::make_shared<tsql::Program>(tsql::Translate(lexed, ctx));
    if (cache_count_ >= kMaxCachedTranslations) {
      cache_.clear();
      cache_count_ = 0;
    }
    if (lexed.shape.size() <= 64 * 1024) {
      cache_[lexed.shape].push_back(program);
      ++cache_count_;
    }
    return program;
  }

  std::vector<std::pair<std::string, std::string>>
  TableColumns(const std::string &schema, const std::string &table) {
    std::vector<std::pair<std::string, std::string>> cols;
    if (schema != "main" && !attached_.count(schema))
      return cols;
    std::string sql = "SELECT name, type FROM pragma_table_info(?1, ?2)";
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return cols;
    }
    sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const char *name =
          reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
      const char *type =
          reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));
      cols.emplace_back(name ? name : "", type ? type : "");
    }
    sqlite3_finalize(stmt);
    return cols;
  }

  // ---- running ----
  void RunOps(std::vector<Op> &ops, RunState &st) {
    for (Op &op : ops)
      RunOp(op, st);
  }

  void RunOp(Op &op, RunState &st) {
    switch (op.kind) {
    case Op::Kind::kSql:
      RunSql(op, st);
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
      if (InTransaction())
        throw Error("a transaction is already open on this connection");
      ExecNative("BEGIN IMMEDIATE");
      return;
    case Op::Kind::kCommit:
      if (!InTransaction())
        throw Error("The COMMIT TRANSACTION request has no corresponding BEGIN "
                    "TRANSACTION.");
      ExecNative("COMMIT");
      return;
    case Op::Kind::kRollback:
      if (!InTransaction())
        throw Error("The ROLLBACK TRANSACTION request has no corresponding "
                    "BEGIN TRANSACTION.");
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

  // Prepared statement of an op; a second user of a busy statement gets its
  // own.
  class StatementUse {
  public:
    StatementUse(Impl &con, Op &op) : op_(op) {
      if (op.stmt && !op.stmt_busy) {
        stmt_ = op.stmt;
        op.stmt_busy = true;
        owned_ = false;
        return;
      }
      sqlite3_stmt *stmt = nullptr;
      int rc = sqlite3_prepare_v3(con.db_, op.sql.c_str(),
                                  static_cast<int>(op.sql.size()),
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
    sqlite3_stmt *get() const { return stmt_; }

  private:
    Op &op_;
    sqlite3_stmt *stmt_ = nullptr;
    bool owned_ = false;
  };

  const Value *FindParam(const Bind &b, const RunState &st) const {
    const Params &params = *st.params;
    if (b.kind == Bind::Kind::kNamed) {
      for (const Param &p : params) {
        std::string_view name = p.name;
        if (!name.empty() && (name[0] == ':' || name[0] == '@'))
          name.remove_prefix(1);
        if (common::EqualsIgnoreCase(name, b.name))
          return &p.value;
      }
      throw Error("no value was given for the parameter :" + b.name);
    }
    size_t k = static_cast<size_t>(b.index);
    if (k < params.size())
      return &params[k].value;
    throw Error("no value was given for parameter " + std::to_string(k + 1) +
                " (\"?\")");
  }

  static Value LiteralValue(const tsql::Token &t, bool negate) {
    switch (t.kind) {
    case tsql::TokenKind::kString:
      return Value(t.text);
    case tsql::TokenKind::kBinary: {
      Bytes bytes;
      std::string hex = t.text.size() % 2 ? "0" + t.text : t.text;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(
            static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      }
      return Value(std::move(bytes));
    }
    default: {
      std::string text = (negate ? "-" : "") + t.text;
      if (t.text.find_first_of(".eE") == std::string::npos) {
        long long v;
        if (common::ParseInt(text, v))
          return Value(static_cast<int64_t>(v));
      }
      if (t.text.find_first_of("eE") == std::string::npos)
        return Value(Decimal{text});
      return Value(std::strtod(text.c_str(), nullptr));
    }
    }
  }

  void BindValue(sqlite3_stmt *stmt, int index, const Value &v) {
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
                             static_cast<int>(v.as_decimal().text.size()),
                             SQLITE_STATIC);
      break;
    case ValueKind::kText:
      rc = sqlite3_bind_text(stmt, index, v.as_text().data(),
                             static_cast<int>(v.as_text().size()),
                             SQLITE_STATIC);
      break;
    case ValueKind::kDateTime: {
      std::string s = FormatDateTimeText(v.as_datetime());
      rc = sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()),
                             SQLITE_TRANSIENT);
      break;
    }
    case ValueKind::kBytes:
      rc = sqlite3_bind_blob(stmt, index, v.as_bytes().data(),
                             static_cast<int>(v.as_bytes().size()),
                             SQLITE_TRANSIENT);
      break;
    }
    if (rc != SQLITE_OK)
      Fail(rc);
  }

  void BindAll(sqlite3_stmt *stmt, const Op &op, const RunState &st) {
    for (size_t i = 0; i < op.binds.size(); ++i) {
      const Bind &b = op.binds[i];
      int index = static_cast<int>(i + 1);
      int rc = SQLITE_OK;
      switch (b.kind) {
      case Bind::Kind::kLiteral: {
        const tsql::Token &t = st.lexed->tokens[st.lexed->literals[b.index]];
        if (t.kind == tsql::TokenKind::kString) {
          rc =
              sqlite3_bind_text(stmt, index, t.text.data(),
                                static_cast<int>(t.text.size()), SQLITE_STATIC);
        } else if (t.kind == tsql::TokenKind::kNumber) {
          long long v;
          if (t.text.find_first_of(".eE") == std::string::npos &&
              common::ParseInt(t.text, v)) {
            rc = sqlite3_bind_int64(stmt, index, v);
          } else {
            rc = sqlite3_bind_double(stmt, index,
                                     std::strtod(t.text.c_str(), nullptr));
          }
        } else {
          BindValue(stmt, index, LiteralValue(t, false));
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
      if (rc != SQLITE_OK)
        Fail(rc);
    }
  }

  void Prepare(const Op &op) {
    if (!op.attach.empty())
      EnsureAttached(op.attach);
    if (op.refresh_databases)
      RefreshDatabases();
    if (op.refresh_procedures)
      RefreshProcedures();
  }

  void RunSql(Op &op, RunState &st) {
    Prepare(op);
    StatementUse use(*this, op);
    sqlite3_stmt *stmt = use.get();
    BindAll(stmt, op, st);
    int columns = sqlite3_column_count(stmt);
    if (columns > 0 && st.want_rows && !st.captured) {
      st.captured = true;
      ReadRows(stmt, op, st);
    } else {
      while (true) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
          break;
        if (rc != SQLITE_ROW)
          Fail(rc);
      }
    }
    const char *sql = op.sql.c_str();
    if (std::strncmp(sql, "INSERT", 6) == 0 ||
        std::strncmp(sql, "UPDATE", 6) == 0 ||
        std::strncmp(sql, "DELETE", 6) == 0) {
      st.changes += sqlite3_changes(db_);
    } else if (std::strncmp(sql, "CREATE", 6) == 0 ||
               std::strncmp(sql, "DROP", 4) == 0 ||
               std::strncmp(sql, "ALTER", 5) == 0) {
      // Translations of inserts and updates depend on the column types: start
      // afresh. The running program stays alive through its own reference.
      cache_.clear();
      cache_count_ = 0;
    }
  }

  bool EvaluateCondition(Op &op, RunState &st) {
    Prepare(op);
    StatementUse use(*this, op);
    sqlite3_stmt *stmt = use.get();
    BindAll(stmt, op, st);
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW)
      Fail(rc);
    return sqlite3_column_int(stmt, 0) != 0;
  }

  void DescribeColumns(sqlite3_stmt *stmt, const Op &op,
                       std::vector<Column> &cols, std::vector<ReadKind> &kinds,
                       std::vector<int> &scales) {
    int n = sqlite3_column_count(stmt);
    cols.resize(n);
    kinds.assign(n, ReadKind::kAuto);
    scales.assign(n, 0);
    for (int i = 0; i < n; ++i) {
      Column &c = cols[i];
      const char *name = sqlite3_column_name(stmt, i);
      c.name = name ? name : "";
      const char *decl = sqlite3_column_decltype(stmt, i);
      if (decl) {
        TypeInfo info = DescribeDeclaredType(decl);
        c.type = std::string(info.base);
        if (c.type == "nchar" || c.type == "nvarchar")
          c.size = info.length > 0 ? info.length / 2 : 0;
        else if (KindForType(c.type) == ReadKind::kText ||
                 KindForType(c.type) == ReadKind::kBytes)
          c.size = info.length > 0 ? info.length : 0;
        else
          c.size = info.length;
        c.precision = info.precision;
        c.scale = info.scale;
        kinds[i] = KindForType(c.type);
        scales[i] = info.scale;
        const char *table = sqlite3_column_table_name(stmt, i);
        const char *origin = sqlite3_column_origin_name(stmt, i);
        const char *dbname = sqlite3_column_database_name(stmt, i);
        if (table && origin) {
          c.base_table = table;
          c.base_column = origin;
          int not_null = 0;
          if (sqlite3_table_column_metadata(db_, dbname, table, origin, nullptr,
                                            nullptr, &not_null, nullptr,
                                            nullptr) == SQLITE_OK) {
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

  // Types of columns the declarations do not give, from the first row's values.
  static void ResolveAutoColumns(sqlite3_stmt *stmt, std::vector<Column> &cols,
                                 bool have_row) {
    for (size_t i = 0; i < cols.size(); ++i) {
      Column &c = cols[i];
      if (!c.type.empty())
        continue;
      int type = have_row ? sqlite3_column_type(stmt, static_cast<int>(i))
                          : SQLITE_NULL;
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
        const unsigned char *p = sqlite3_column_text(stmt, static_cast<int>(i));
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

  void ReadRows(sqlite3_stmt *stmt, const Op &op, RunState &st) {
    std::vector<Column> cols;
    std::vector<ReadKind> kinds;
    std::vector<int> scales;
    DescribeColumns(stmt, op, cols, kinds, scales);
    bool resolved = false;
    const int n = static_cast<int>(cols.size());
    Row row(n);
    while (true) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE)
        break;
      if (rc != SQLITE_ROW)
        Fail(rc);
      if (!resolved) {
        ResolveAutoColumns(stmt, cols, true);
        resolved = true;
      }
      for (int i = 0; i < n; ++i)
        ReadValue(stmt, i, kinds[i], scales[i], row[i]);
      if (st.sink) {
        if (!(*st.sink)(cols, row))
          break;
      } else {
        st.result->rows.push_back(row);
      }
    }
    if (!resolved)
      ResolveAutoColumns(stmt, cols, false);
    if (st.result)
      st.result->columns = std::move(cols);
  }

  void RunExec(Op &op, RunState &st) {
    const ProcedureDef *def = FindProcedure(op.name);
    if (!def)
      throw Error("Could not find stored procedure '" + op.name + "'.");
    std::vector<ProcParam> params;
    params.reserve(def->params.size());
    for (const ProcParamSpec &spec : def->params) {
      ProcParam p;
      p.name = spec.name;
      p.direction = spec.direction;
      p.type = spec.type;
      p.size = spec.size;
      params.push_back(std::move(p));
    }
    size_t position = 0;
    bool named_seen = false;
    for (const tsql::ExecArg &arg : op.args) {
      size_t slot;
      if (arg.name.empty()) {
        if (named_seen) {
          throw Error("Must pass parameter number " +
                      std::to_string(position + 1) +
                      " and subsequent parameters as '@name = value'.");
        }
        slot = position++;
        if (slot >= params.size()) {
          throw Error("Procedure or function " + def->name +
                      " has too many arguments specified.");
        }
      } else {
        named_seen = true;
        slot = params.size();
        for (size_t k = 0; k < params.size(); ++k) {
          std::string_view a = arg.name, b = params[k].name;
          if (!a.empty() && a[0] == '@')
            a.remove_prefix(1);
          if (!b.empty() && b[0] == '@')
            b.remove_prefix(1);
          if (common::EqualsIgnoreCase(a, b))
            slot = k;
        }
        if (slot == params.size()) {
          throw Error(arg.name + " is not a parameter for procedure " +
                      def->name + ".");
        }
      }
      Value v;
      if (arg.word) {
        v = Value(arg.word_text);
      } else {
        switch (arg.value.kind) {
        case Bind::Kind::kLiteral:
          v = LiteralValue(
              st.lexed->tokens[st.lexed->literals[arg.value.index]],
              arg.value.negate);
          break;
        case Bind::Kind::kNamed:
        case Bind::Kind::kPositional:
          v = *FindParam(arg.value, st);
          break;
        case Bind::Kind::kNull:
          break;
        }
      }
      params[slot].value = ConvertArgument(std::move(v), params[slot].type);
    }
    def->fn(*this, params);
  }

  // Literal arguments take the declared type of their parameter, as the server
  // converts them.
  static Value ConvertArgument(Value v, const std::string &type) {
    TypeInfo info = DescribeDeclaredType(type);
    ReadKind kind = KindForType(info.base);
    if (kind == ReadKind::kInt && v.kind() == ValueKind::kText) {
      long long n;
      if (common::ParseInt(v.as_text(), n))
        return Value(static_cast<int64_t>(n));
      throw Error("Error converting data type varchar to " +
                  std::string(info.base) + ".");
    }
    if (kind == ReadKind::kInt && v.kind() == ValueKind::kDecimal) {
      return Value(static_cast<int64_t>(
          std::strtod(v.as_decimal().text.c_str(), nullptr)));
    }
    if (kind == ReadKind::kText &&
        (v.kind() == ValueKind::kInt || v.kind() == ValueKind::kDecimal ||
         v.kind() == ValueKind::kReal)) {
      return Value(v.ToText());
    }
    if (kind == ReadKind::kDecimal && v.kind() == ValueKind::kInt)
      return Value(Decimal{v.ToText()});
    if (kind == ReadKind::kDateTime && v.kind() == ValueKind::kText) {
      common::LocalTime t;
      if (ParseDateTimeText(v.as_text(), t))
        return Value(t);
    }
    return v;
  }

  // ---- catalogue and sibling databases ----
  void RefreshDatabases() {
    std::string sql = "DELETE FROM temp.sysdatabases;";
    int id = 1;
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder_, ec)) {
      std::string file = entry.path().filename().string();
      if (file.size() > 3 &&
          common::EqualsIgnoreCase(file.substr(file.size() - 3), ".db") &&
          entry.is_regular_file(ec)) {
        names.push_back(file.substr(0, file.size() - 3));
      }
    }
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
      sql += "INSERT INTO temp.sysdatabases(name, dbid, filename) VALUES (" +
             Quote(n) + ", " + std::to_string(id++) + ", " +
             Quote(folder_ + "/" + n + ".db") + ");";
    }
    ExecNative(sql);
  }

  void RefreshProcedures() {
    std::string sql = "DELETE FROM temp.tsql_procedures;";
    for (const std::string &n : RegisteredProcedureNames()) {
      sql +=
          "INSERT INTO temp.tsql_procedures(name) VALUES (" + Quote(n) + ");";
    }
    ExecNative(sql);
  }

  static std::string Quote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
      if (c == '\'')
        out.push_back('\'');
      out.push_back(c);
    }
    return out + "'";
  }

  void EnsureAttached(const std::vector<std::string> &names) {
    for (const std::string &name : names) {
      if (attached_.count(name))
        continue;
      if (name == "main" || name == "temp")
        throw Error("Database '" + name + "' cannot be reached by name");
      std::string path = FindDatabaseFile(folder_, name);
      if (path.empty()) {
        throw Error(
            "Database '" + name +
            "' does not exist. Make sure that the name is entered correctly.");
      }
      if (InTransaction()) {
        throw Error("database '" + name +
                    "' is first reached inside a transaction; reach it once "
                    "before the transaction begins");
      }
      sqlite3_stmt *stmt = nullptr;
      std::string sql = "ATTACH DATABASE ?1 AS \"" + name + "\"";
      int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
      if (rc == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        rc = sqlite3_step(stmt);
      }
      sqlite3_finalize(stmt);
      if (rc != SQLITE_DONE && rc != SQLITE_OK)
        Fail(rc);
      attached_.insert(name);
    }
  }

  void CreateDatabase(const std::string &name) {
    if (!IsValidDatabaseName(name))
      throw Error("'" + name + "' is not a valid database name.");
    if (!FindDatabaseFile(folder_, name).empty()) {
      throw Error("Database '" + name +
                  "' already exists. Choose a different database name.");
    }
    std::string path = folder_ + "/" + name + ".db";
    CheckInDatabaseFolder(path, "CREATE DATABASE");
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                 SQLITE_OPEN_EXCLUSIVE,
                             nullptr);
    if (rc == SQLITE_OK)
      rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA user_version=1;",
                        nullptr, nullptr, nullptr);
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK)
      throw Error("CREATE DATABASE failed for '" + name + "': " + msg);
  }

  void DropDatabase(const std::string &name) {
    std::string path = FindDatabaseFile(folder_, name);
    if (path.empty()) {
      throw Error(
          "Cannot drop the database '" + name +
          "', because it does not exist or you do not have permission.");
    }
    CheckInDatabaseFolder(path, "DROP DATABASE");
    std::error_code ec;
    if (!path_.empty() && fs::equivalent(path, path_, ec)) {
      throw Error("Cannot drop database \"" + name +
                  "\" because it is currently in use.");
    }
    std::string alias = common::ToLowerAscii(name);
    if (attached_.count(alias)) {
      if (InTransaction())
        throw Error("Cannot drop database \"" + name +
                    "\" inside a transaction.");
      ExecNative("DETACH DATABASE \"" + alias + "\"");
      attached_.erase(alias);
    }
    fs::remove(path, ec);
    if (ec)
      throw Error("DROP DATABASE failed for '" + name + "': " + ec.message());
    fs::remove(path + "-wal", ec);
    fs::remove(path + "-shm", ec);
  }

  void Backup(const Op &op, const RunState &st) {
    if (InTransaction()) {
      throw Error("Cannot perform a backup or restore operation within a "
                  "transaction. BACKUP DATABASE is "
                  "terminating abnormally.");
    }
    std::string schema = "main";
    if (!common::EqualsIgnoreCase(op.name, database_)) {
      std::string alias = common::ToLowerAscii(op.name);
      EnsureAttached({alias});
      schema = alias;
    }
    Value path_value;
    if (op.path.kind == Bind::Kind::kLiteral) {
      path_value =
          Value(st.lexed->tokens[st.lexed->literals[op.path.index]].text);
    } else {
      path_value = *FindParam(op.path, st);
    }
    std::string path = path_value.ToText();
    fs::path parent = fs::path(path).parent_path();
    std::error_code ec;
    if (path.empty() || (!parent.empty() && !fs::is_directory(parent, ec))) {
      throw Error("Cannot open backup device '" + path +
                  "'. Operating system error 3(The system cannot find the path "
                  "specified.). "
                  "BACKUP DATABASE is terminating abnormally.");
    }
    CheckBackupTarget(path);
    // A new backup replaces the file (WITH INIT), written to a side file first
    // so that a failed backup never leaves a half-written one under the name.
    std::string temp_path = path + ".part";
    fs::remove(temp_path, ec);
    sqlite3 *dest = nullptr;
    int rc =
        sqlite3_open_v2(temp_path.c_str(), &dest,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
      std::string msg = dest ? sqlite3_errmsg(dest) : sqlite3_errstr(rc);
      sqlite3_close_v2(dest);
      throw Error("Cannot open backup device '" + path + "': " + msg);
    }
    sqlite3_backup *backup =
        sqlite3_backup_init(dest, "main", db_, schema.c_str());
    if (!backup) {
      std::string msg = sqlite3_errmsg(dest);
      sqlite3_close_v2(dest);
      fs::remove(temp_path, ec);
      throw Error("BACKUP DATABASE failed: " + msg);
    }
    while (true) {
      rc = sqlite3_backup_step(backup, 256);
      if (rc == SQLITE_DONE)
        break;
      if (Interrupted())
        break;
      if (rc == SQLITE_OK) {
        if (deadline_active_ && Clock::now() >= deadline_) {
          timed_out_ = true;
          break;
        }
        continue;
      }
      if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (deadline_active_ && Clock::now() >= deadline_) {
          timed_out_ = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      break;
    }
    sqlite3_backup_finish(backup);
    rc = rc == SQLITE_DONE ? sqlite3_errcode(dest) : rc;
    std::string msg = sqlite3_errmsg(dest);
    sqlite3_close_v2(dest);
    if (Interrupted()) {
      fs::remove(temp_path, ec);
      throw Error(kInterruptedMessage);
    }
    if (timed_out_) {
      timed_out_ = false;
      fs::remove(temp_path, ec);
      throw TimeoutError("Query timeout expired: BACKUP DATABASE ran longer "
                         "than the command time-out of " +
                         std::to_string(timeout_seconds_) + " s");
    }
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
      fs::remove(temp_path, ec);
      throw Error("BACKUP DATABASE is terminating abnormally: " + msg);
    }
    fs::rename(temp_path, path, ec);
    if (ec) {
      fs::remove(temp_path, ec);
      throw Error("Cannot open backup device '" + path + "': " + ec.message());
    }
  }

  // Client SQL writes files only where the server keeps them: a backup below
  // the database folder or a configured backup folder, on the resolved path (no
  // ".." or link leads out).
  void CheckBackupTarget(const std::string &path) const {
    fs::path real = ResolvedLocation(fs::path(path));
    if (!real.empty()) {
      if (IsBelow(real, folder_))
        return;
      for (const std::string &root : BackupFolders()) {
        if (IsBelow(real, root))
          return;
      }
    }
    std::string allowed = folder_;
    for (const std::string &root : BackupFolders())
      allowed += ", " + root;
    throw Error("Cannot open backup device '" + path +
                "': backups are written only below the database folder or a "
                "backup folder (" +
                allowed + "). BACKUP DATABASE is terminating abnormally.");
  }

  // A database file this connection creates or drops must lie in the database
  // folder itself.
  void CheckInDatabaseFolder(const std::string &path,
                             std::string_view statement) const {
    fs::path real = ResolvedLocation(fs::path(path));
    std::error_code ec;
    if (!real.empty() &&
        real.parent_path() == fs::weakly_canonical(folder_, ec) && !ec)
      return;
    throw Error(
        std::string(statement) + " failed for '" + path +
        "': databases are created and dropped only in the database folder " +
        folder_);
  }

  std::mutex
      interrupt_mutex_; // guards db_ against Interrupt() from another thread
  std::atomic<bool> running_{false};
  std::atomic<bool> interrupted_{false};
  sqlite3 *db_ = nullptr;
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
  std::unordered_map<std::string, std::vector<std::shared_ptr<tsql::Program>>>
      cache_;
  size_t cache_count_ = 0;
  std::set<std::string> attached_;
};

} // namespace

EmbeddedConnection::~EmbeddedConnection() = default;

void SetBackupFolders(std::vector<std::string> folders) {
  std::lock_guard lock(backup_folders_mutex);
  delete backup_folders;
  backup_folders = folders.empty()
                       ? nullptr
                       : new std::vector<std::string>(std::move(folders));
}

std::vector<std::string> BackupFolders() {
  std::lock_guard lock(backup_folders_mutex);
  if (backup_folders)
    return *backup_folders;
  return {common::ProgramFolder() + "db_backup/"};
}

std::string FindDatabaseFile(const std::string &folder, std::string_view name) {
  if (name.empty())
    return "";
  std::error_code ec;
  std::string wanted = std::string(name) + ".db";
  fs::path exact = fs::path(folder) / wanted;
  if (fs::is_regular_file(exact, ec))
    return exact.string();
  for (const auto &entry : fs::directory_iterator(folder, ec)) {
    std::string file = entry.path().filename().string();
    if (common::EqualsIgnoreCase(file, wanted) && entry.is_regular_file(ec))
      return entry.path().string();
  }
  return "";
}

std::unique_ptr<EmbeddedConnection>
OpenEmbeddedConnection(const ConnectionString &cs, int connect_timeout_s) {
  std::string folder = common::Trim(cs.GetOr("Data Source", ""));
  if (folder.empty()) {
    throw Error("the connection string names no Data Source: give the folder "
                "that holds the databases");
  }
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
    folder.pop_back();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    throw Error("the database folder \"" + folder +
                "\" does not exist or cannot be reached");
  }
  std::string catalog =
      common::Trim(cs.GetOr("Initial Catalog", cs.GetOr("Database", "")));
  std::unique_ptr<Impl> con;
  if (catalog.empty() || common::EqualsIgnoreCase(catalog, "master")) {
    con = std::make_unique<Impl>(folder, "master", "");
  } else {
    std::string path = FindDatabaseFile(folder, catalog);
    if (path.empty()) {
      throw Error("Cannot open database \"" + catalog +
                  "\" requested by the login. The login failed.");
    }
    std::string stem = fs::path(path).stem().string();
    con = std::make_unique<Impl>(folder, stem, path);
  }
  con->OpenFile(connect_timeout_s);
  return con;
}

void ExecuteNative(Connection &con, std::string_view sql) {
  auto *embedded = dynamic_cast<EmbeddedConnection *>(&con);
  if (!embedded)
    throw Error("native SQL runs only on the embedded backend");
  embedded->ExecuteNative(sql);
}

} // namespace db::embedded
