// The odbc backend: one ODBC connection handle per db::Connection, one statement handle per
// call, wide-character entry points throughout (UTF-8 inside, UTF-16 at the driver).
#include "database/odbc/odbc_connection.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>

#include "common/text_util.h"
#include "database/odbc/odbc_binding.h"
#include "database/odbc/odbc_connect_string.h"
#include "database/odbc/odbc_handles.h"
#include "database/odbc/odbc_params.h"
#include "database/odbc/odbc_text.h"
#include "database/odbc/odbc_types.h"
#include "database/odbc/odbc_watchdog.h"

namespace db::odbc {
namespace {

// Where Debian and other distributions put the FreeTDS driver when it is not registered.
constexpr const char* kFreeTdsLibraries[] = {
    "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so",
    "/usr/lib/aarch64-linux-gnu/odbc/libtdsodbc.so",
    "/usr/lib64/libtdsodbc.so.0",
    "/usr/local/lib/libtdsodbc.so",
};

// The watchdog fires this long after the driver's own time-out would have, so a driver that
// enforces SQL_ATTR_QUERY_TIMEOUT reports first.
constexpr std::chrono::milliseconds kWatchdogGrace{250};

// This hint is added to a connect failure only when the plan asked for integrated security.
const char kIntegratedHint[] =
    "Integrated security is a Kerberos login here: it needs a ticket for the current user "
    "(kinit) and a server that accepts Kerberos; otherwise give User ID and Password";

// The driver manager's list of registered drivers is searched first for a description equal to
// "FreeTDS", ignoring case, which returns the registered name. Failing that, the first known
// library path that exists is returned; otherwise the function throws. The error_code overload of
// exists keeps a filesystem error from throwing; such a path counts as absent.
std::string FindFreeTdsDriver(SQLHENV env) {
  SQLWCHAR description[256];
  SQLWCHAR attributes[1024];
  SQLSMALLINT description_length = 0;
  SQLSMALLINT attributes_length = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (SQL_SUCCEEDED(SQLDriversW(env, direction, description, 256, &description_length,
                                   attributes, 1024, &attributes_length))) {
    direction = SQL_FETCH_NEXT;
    // The reported length is clamped to 255 units, which is the buffer's capacity minus the
    // terminator, so a truncated description never reads past the buffer.
    size_t units = std::min<size_t>(description_length < 0 ? 0 : description_length, 255);
    if (common::EqualsIgnoreCase(FromWide(description, units), "FreeTDS")) return "FreeTDS";
  }
  std::error_code ec;
  for (const char* path : kFreeTdsLibraries) {
    if (std::filesystem::exists(path, ec)) return path;
  }
  throw Error(
      "the FreeTDS ODBC driver is not installed (Debian package tdsodbc); SQL Server "
      "connections need it");
}

// Accepts "name", "owner.name", "[db].[owner].[name]" and the group suffix ";1".
std::string ProcedureCallName(std::string_view name) {
  std::string n = common::Trim(name);
  // "x;1" is shortened to "x", but a bare ";1" is not, and it then fails the character check on
  // ';'.
  if (n.size() > 2 && n.compare(n.size() - 2, 2, ";1") == 0) n.resize(n.size() - 2);
  bool ok = !n.empty();
  // The name goes into the call text unquoted, so only these characters pass; a blank, ';',
  // parentheses or a single quote rejects it. Bytes of 0x80 and above let UTF-8 names through.
  for (char c : n) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.' || c == '[' || c == ']' || c == '#' || c == '@' ||
                       c == '$' || c == '"' || static_cast<unsigned char>(c) >= 0x80;
    if (!plain) ok = false;
  }
  if (!ok) throw Error("'" + std::string(name) + "' is not a procedure name");
  return n;
}

// Holds one connection handle; each public call builds its own Run with a fresh statement handle.
// open_, in_transaction_ and the two cancel flags are the state shared between calls.
class OdbcConnection final : public Connection {
 public:
  OdbcConnection(Handle env, Handle dbc, std::string target)
      : env_(std::move(env)), dbc_(std::move(dbc)), target_(std::move(target)) {}

  // Close can throw when disconnecting fails; a destructor must not throw.
  ~OdbcConnection() override {
    try {
      Close();
    } catch (const std::exception&) {
      // The handles are freed all the same; nobody is left to tell.
    }
  }

  // The connection counts as open unless the driver says plainly that it is dead; if the attribute
  // cannot be read, it is taken as alive.
  bool IsOpen() const override {
    if (!open_) return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    SQLRETURN rc = SQLGetConnectAttr(dbc_.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return !(SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE);
  }

  // open_ is cleared first, so a second Close returns at once, even after a disconnect that threw.
  // An open transaction is rolled back before disconnecting, with its result ignored, and dbc_ is
  // reset on both paths.
  void Close() override {
    if (!open_) return;
    open_ = false;
    if (in_transaction_) {
      in_transaction_ = false;
      SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
    }
    SQLRETURN rc = SQLDisconnect(dbc_.get());
    if (!SQL_SUCCEEDED(rc)) {
      std::string text =
          FormatDiagnostics(ReadDiagnostics(SQL_HANDLE_DBC, dbc_.get()), "disconnecting failed");
      dbc_.Reset();
      throw Error(text);
    }
    dbc_.Reset();
  }

  std::string BackendName() const override { return "odbc"; }

  // A negative or zero value means no command time-out.
  void SetCommandTimeout(int seconds) override { command_timeout_ = seconds > 0 ? seconds : 0; }
  int CommandTimeout() const override { return command_timeout_; }

  // Only the first result that has columns is collected; the results after it are still stepped
  // through, so their errors are raised. Results without columns, such as row counts, are skipped.
  ResultSet Query(std::string_view sql, const Params& params) override {
    ResultSet rs;
    std::vector<FetchKind> kinds;
    bool seen = false;
    Run run;
    Start(run, sql, params);
    do {
      if (!seen && ResultColumns(run) > 0) {
        seen = true;
        rs.columns = DescribeColumns(run, kinds);
        Row row;
        while (FetchRow(run, kinds, row)) rs.rows.push_back(std::move(row));
      }
    } while (NextResult(run));
    return rs;
  }

  // Works like Query, but each row goes to the sink as it is fetched; a false return from the sink
  // stops at once and leaves the later results unvisited.
  void QueryRows(std::string_view sql, const Params& params, const RowSink& sink) override {
    std::vector<FetchKind> kinds;
    bool seen = false;
    Run run;
    Start(run, sql, params);
    do {
      if (!seen && ResultColumns(run) > 0) {
        seen = true;
        std::vector<Column> columns = DescribeColumns(run, kinds);
        Row row;
        while (FetchRow(run, kinds, row)) {
          if (!sink(columns, row)) return;  // freeing the statement closes the cursor
        }
      }
    } while (NextResult(run));
  }

  // Adds up the row counts of results without columns, e.g. two updates that touch 2 and 3 rows
  // give 5. The result is -1 when no result reported a count of zero or more.
  int64_t Execute(std::string_view sql, const Params& params) override {
    int64_t total = 0;
    bool counted = false;
    Run run;
    Start(run, sql, params);
    do {
      if (ResultColumns(run) == 0) {
        SQLLEN n = -1;
        if (SQL_SUCCEEDED(SQLRowCount(run.stmt.get(), &n)) && n >= 0) {
          total += n;
          counted = true;
        }
      }
    } while (NextResult(run));
    return counted ? total : -1;
  }

  int CallProcedure(std::string_view name, std::vector<ProcParam>& params) override {
    const std::string call_name = ProcedureCallName(name);
    Run run;
    Prepare(run);
    // Two parameters give "{? = call dbo.p(?,?)}": marker 1 is the return status and parameter i
    // is marker i+2.
    std::string sql = "{? = call " + call_name;
    if (!params.empty()) {
      sql += '(';
      for (size_t i = 0; i < params.size(); ++i) sql += i == 0 ? "?" : ",?";
      sql += ')';
    }
    sql += '}';
    // Every binding is made before ExecDirect, and run keeps the buffers alive until ReadOutput
    // below.
    const size_t status_slot = run.bindings.BindReturnStatus(run.stmt.get(), 1);
    std::vector<size_t> slots;
    for (size_t i = 0; i < params.size(); ++i) {
      slots.push_back(run.bindings.BindProcedureParam(run.stmt.get(),
                                                      static_cast<SQLUSMALLINT>(i + 2), params[i]));
    }
    ExecDirect(run, sql);
    // Output parameters arrive after the last result: read past every result first.
    while (NextResult(run)) {
    }
    for (size_t i = 0; i < params.size(); ++i) {
      // Input-only parameters keep the values the caller gave them.
      if (params[i].direction != Direction::kIn)
        params[i].value = run.bindings.ReadOutput(slots[i]);
    }
    Value status = run.bindings.ReadOutput(status_slot);
    // A NULL return status reads as 0.
    return status.is_null() ? 0 : static_cast<int>(status.as_int());
  }

  void Begin() override {
    RequireOpen();
    if (in_transaction_) throw Error("a transaction is already open on this connection");
    // Autocommit off is what opens the transaction; Commit and Rollback switch it back on.
    SetAutocommit(false);
    in_transaction_ = true;
  }

  void Commit() override {
    RequireOpen();
    if (!in_transaction_) throw Error("there is no open transaction to commit");
    // The flag is cleared before ending the transaction, so a failed commit leaves no transaction
    // flagged. On failure the work is rolled back and autocommit restored without checks, and the
    // commit's own diagnostics are thrown.
    in_transaction_ = false;
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_COMMIT);
    if (!SQL_SUCCEEDED(rc)) {
      std::string text =
          FormatDiagnostics(ReadDiagnostics(SQL_HANDLE_DBC, dbc_.get()), "committing failed");
      SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
      SetAutocommitQuietly();
      throw Error(text);
    }
    SetAutocommit(true);
  }

  // Rolling back without an open transaction does nothing, so clean-up paths may always call it.
  void Rollback() override {
    if (!open_ || !in_transaction_) return;
    in_transaction_ = false;
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
    if (!SQL_SUCCEEDED(rc)) {
      std::string text =
          FormatDiagnostics(ReadDiagnostics(SQL_HANDLE_DBC, dbc_.get()), "rolling back failed");
      SetAutocommitQuietly();
      throw Error(text);
    }
    SetAutocommit(true);
  }

  bool InTransaction() const override { return in_transaction_; }

  void Interrupt() override { watchdog_.Interrupt(); }

 private:
  // One statement being run: its handle and the buffers bound to its parameters, freed
  // together whatever happens.
  struct Run {
    ParamBindings bindings;
    Handle stmt;  // declared last: freed first, before the buffers it points into
  };

  void RequireOpen() const {
    if (!open_) throw Error("the connection to " + target_ + " is closed");
  }

  // Failure throws through Check with the diagnostics of the connection.
  void SetAutocommit(bool on) {
    SQLRETURN rc = SQLSetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(
                                         on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                                     SQL_IS_UINTEGER);
    Check(rc, SQL_HANDLE_DBC, dbc_.get(),
          on ? "ending the transaction" : "beginning a transaction");
  }

  // Used on error paths, where a second error would hide the first.
  void SetAutocommitQuietly() {
    SQLSetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_ON)),
                      SQL_IS_UINTEGER);
  }

  // A fresh statement handle carrying the command time-out.
  void Prepare(Run& run) {
    RequireOpen();
    // A time-out flag left by an earlier statement must not be blamed on this one.
    cancelled_ = false;
    run.stmt = Handle(SQL_HANDLE_STMT, dbc_.get());
    if (command_timeout_ > 0) {
      // A driver that cannot time statements out says so here; the watchdog covers it.
      SQLSetStmtAttr(run.stmt.get(), SQL_ATTR_QUERY_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(command_timeout_)),
                     SQL_IS_UINTEGER);
    }
  }

  // MarkParameters returns the rewritten text and the values in marker order, so value i is bound
  // to marker i+1; all bindings must exist before the text runs.
  void Start(Run& run, std::string_view sql, const Params& params) {
    Prepare(run);
    MarkedStatement marked = MarkParameters(sql, params);
    for (size_t i = 0; i < marked.values.size(); ++i) {
      run.bindings.BindInput(run.stmt.get(), static_cast<SQLUSMALLINT>(i + 1), *marked.values[i]);
    }
    ExecDirect(run, marked.sql);
  }

  void ExecDirect(Run& run, const std::string& sql) {
    WString text = ToWide(sql);
    // The length is passed to the driver as an SQLINTEGER.
    if (text.size() > static_cast<size_t>(std::numeric_limits<SQLINTEGER>::max())) {
      throw Error("the statement text is too long");
    }
    SQLHSTMT stmt = run.stmt.get();
    SQLRETURN rc = Timed(stmt, [&] {
      return SQLExecDirectW(stmt, text.data(), static_cast<SQLINTEGER>(text.size()));
    });
    // SQL_NO_DATA: a searched update or delete that touched no row.
    if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc)) Fail(stmt, rc, "running the statement");
  }

  // Moves to the next result of the statement text; false after the last one.
  bool NextResult(Run& run) {
    SQLHSTMT stmt = run.stmt.get();
    SQLRETURN rc = Timed(stmt, [&] { return SQLMoreResults(stmt); });
    if (rc == SQL_NO_DATA) return false;
    if (!SQL_SUCCEEDED(rc)) Fail(stmt, rc, "running the statement");
    return true;
  }

  SQLSMALLINT ResultColumns(Run& run) {
    SQLSMALLINT columns = 0;
    SQLRETURN rc = SQLNumResultCols(run.stmt.get(), &columns);
    if (!SQL_SUCCEEDED(rc)) return 0;  // no result set (nothing ran, e.g. SQL_NO_DATA)
    return columns;
  }

  // Fills kinds alongside the columns, one entry per column, and FetchRow uses them to choose how
  // to read each value. A name is clamped to 511 units, so a truncated name stays inside the
  // buffer.
  std::vector<Column> DescribeColumns(Run& run, std::vector<FetchKind>& kinds) {
    SQLHSTMT stmt = run.stmt.get();
    const SQLSMALLINT count = ResultColumns(run);
    std::vector<Column> columns;
    kinds.clear();
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
      SQLWCHAR name[512];
      SQLSMALLINT name_length = 0;
      SQLSMALLINT type = 0;
      SQLULEN size = 0;
      SQLSMALLINT digits = 0;
      SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
      SQLRETURN rc =
          SQLDescribeColW(stmt, i, name, 512, &name_length, &type, &size, &digits, &nullable);
      Check(rc, SQL_HANDLE_STMT, stmt, "describing a result column");
      Column c;
      c.name = FromWide(name, std::min<size_t>(name_length < 0 ? 0 : name_length, 511));
      c.type = ColumnTypeName(type, TextAttribute(stmt, i, SQL_DESC_TYPE_NAME));
      // The driver's size is clamped to the int range before it is stored.
      const int clamped =
          static_cast<int>(std::min<SQLULEN>(size, std::numeric_limits<int>::max()));
      // Size is kept only for types that HasLength accepts; DECIMAL and NUMERIC take precision
      // from the size and scale from the digits.
      if (HasLength(type)) c.size = clamped;
      if (type == SQL_DECIMAL || type == SQL_NUMERIC) {
        c.precision = clamped;
        c.scale = digits;
      }
      // An unknown nullability counts as nullable.
      c.nullable = nullable != SQL_NO_NULLS;
      c.base_table = TextAttribute(stmt, i, SQL_DESC_BASE_TABLE_NAME);
      c.base_column = TextAttribute(stmt, i, SQL_DESC_BASE_COLUMN_NAME);
      columns.push_back(std::move(c));
      kinds.push_back(FetchKindFor(type));
    }
    return columns;
  }

  static std::string TextAttribute(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field) {
    SQLWCHAR text[256];
    SQLSMALLINT bytes = 0;
    // sizeof text is in bytes, as SQLColAttributeW expects, and the length comes back in bytes,
    // hence the division below; failure or an empty attribute gives "".
    SQLRETURN rc = SQLColAttributeW(stmt, column, field, text, sizeof text, &bytes, nullptr);
    if (!SQL_SUCCEEDED(rc) || bytes <= 0) return {};
    return FromWide(text, std::min<size_t>(bytes / sizeof(SQLWCHAR), 255));
  }

  // The row is cleared and refilled on each call, so the caller can reuse one Row; columns are
  // read in order from 1 to n.
  bool FetchRow(Run& run, const std::vector<FetchKind>& kinds, Row& row) {
    SQLHSTMT stmt = run.stmt.get();
    SQLRETURN rc = Timed(stmt, [&] { return SQLFetch(stmt); });
    if (rc == SQL_NO_DATA) return false;
    if (!SQL_SUCCEEDED(rc)) Fail(stmt, rc, "fetching a row");
    row.clear();
    row.reserve(kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
      row.push_back(FetchValue(stmt, static_cast<SQLUSMALLINT>(i + 1), kinds[i]));
    }
    return true;
  }

  // Runs one driver call on `stmt` under the command time-out; Interrupt() cancels it.
  template <typename Call>
  SQLRETURN Timed(SQLHSTMT stmt, Call&& call) {
    // With no command time-out the watchdog is armed with 0 ms; otherwise the deadline is the
    // time-out plus the grace, e.g. 30 s becomes 30.25 s.
    watchdog_.Arm(stmt, command_timeout_ <= 0
                            ? std::chrono::milliseconds(0)
                            : std::chrono::seconds(command_timeout_) + kWatchdogGrace);
    SQLRETURN rc = call();
    CancelWatchdog::Outcome outcome = watchdog_.Disarm();
    // The watchdog outcome is recorded only when the call failed, so a call that finished just as
    // the watchdog fired is not reported as cancelled.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      if (outcome == CancelWatchdog::Outcome::kTimedOut) cancelled_ = true;
      if (outcome == CancelWatchdog::Outcome::kInterrupted) interrupted_ = true;
    }
    return rc;
  }

  // The checks run in a fixed order: an invalid handle gives no diagnostics, an interrupt takes
  // precedence over a time-out, and a time-out comes from the watchdog flag or a diagnostic state.
  // Both flags are reset before anything is thrown.
  [[noreturn]] void Fail(SQLHSTMT stmt, SQLRETURN rc, std::string_view what) {
    if (rc == SQL_INVALID_HANDLE) throw Error(std::string(what) + " failed: invalid handle");
    auto records = ReadDiagnostics(SQL_HANDLE_STMT, stmt);
    std::string text = FormatDiagnostics(records, std::string(what) + " failed");
    if (interrupted_) {
      interrupted_ = false;
      cancelled_ = false;
      throw Error("Operation cancelled: the statement was interrupted (" + text + ")");
    }
    bool timeout = cancelled_;
    for (const auto& r : records) {
      // 57014: the server cancelled the statement (PostgreSQL's statement time-out).
      if (IsTimeoutState(r.state) || (command_timeout_ > 0 && r.state == "57014")) timeout = true;
    }
    cancelled_ = false;
    if (timeout) {
      throw TimeoutError("the statement ran longer than the command time-out of " +
                         std::to_string(command_timeout_) + " s and was cancelled (" + text + ")");
    }
    throw Error(text);
  }

  Handle env_;
  Handle dbc_;
  std::string target_;
  bool open_ = true;
  bool in_transaction_ = false;
  int command_timeout_ = 0;
  bool cancelled_ = false;
  bool interrupted_ = false;
  CancelWatchdog watchdog_;
};

}  // namespace

// The environment is set to ODBC 3 before any other handle is made from it. The FreeTDS lookup
// runs only for SQL Server providers; the time-outs and read-only mode are set on the handle
// before connecting.
std::unique_ptr<Connection> OpenOdbcConnection(const ConnectionString& cs, int connect_timeout_s) {
  Handle env(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
  Check(SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION,
                      reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_OV_ODBC3)), 0),
        env, "choosing ODBC 3");
  const std::string provider = cs.GetOr("Provider", "");
  const std::string driver = IsSqlServerProvider(provider) ? FindFreeTdsDriver(env.get()) : "";
  const OdbcConnectPlan plan = BuildConnectPlan(cs, driver);

  Handle dbc(SQL_HANDLE_DBC, env.get());
  auto set_timeout = [&](SQLINTEGER attribute, int seconds) {
    SQLSetConnectAttr(dbc.get(), attribute,
                      reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(seconds)),
                      SQL_IS_UINTEGER);
  };
  if (connect_timeout_s > 0) {
    set_timeout(SQL_ATTR_LOGIN_TIMEOUT, connect_timeout_s);
    set_timeout(SQL_ATTR_CONNECTION_TIMEOUT, connect_timeout_s);
  }
  if (cs.ReadOnly()) {
    SQLSetConnectAttr(dbc.get(), SQL_ATTR_ACCESS_MODE,
                      reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_MODE_READ_ONLY)),
                      SQL_IS_UINTEGER);
  }
  WString text = ToWide(plan.odbc_string);
  // The length is passed to the driver as an SQLSMALLINT.
  if (text.size() > static_cast<size_t>(std::numeric_limits<SQLSMALLINT>::max())) {
    throw Error("the connection string is too long");
  }
  SQLRETURN rc =
      SQLDriverConnectW(dbc.get(), nullptr, text.data(), static_cast<SQLSMALLINT>(text.size()),
                        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    std::string message =
        "cannot connect to " + plan.target + ": " +
        FormatDiagnostics(ReadDiagnostics(SQL_HANDLE_DBC, dbc.get()), "the driver gave no reason");
    // The hint is added only for integrated logins, where a missing Kerberos ticket is the likely
    // cause.
    if (plan.integrated) message += ". " + std::string(kIntegratedHint);
    throw Error(message);
  }
  // The connect time-out is for connecting; later requests wait as long as their statements.
  if (connect_timeout_s > 0) set_timeout(SQL_ATTR_CONNECTION_TIMEOUT, 0);
  // Both handles move into the connection; env_ is declared before dbc_, so the connection handle
  // is freed before its environment.
  return std::make_unique<OdbcConnection>(std::move(env), std::move(dbc), plan.target);
}

}  // namespace db::odbc
