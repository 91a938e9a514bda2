// One database API with three backends.
//
//   auto con = db::Connection::Open("Provider=SQLite;Data Source=/srv/db;Initial Catalog=DEZ_AD",
//                                   /*connect_timeout_s=*/15);
//   con->SetCommandTimeout(30);
//   db::ResultSet rs = con->Query("select * from t_czy where czy_mc = :mc", {{"mc", "王"}});
//
// `Provider=` picks the backend: "SQLite" is the embedded backend (a folder plays the server,
// each database is one file in it); the SQL Server provider names ("SQLOLEDB", "SQLOLEDB.1",
// "SQLNCLI*", "MSOLEDBSQL*") and "ODBC" are the odbc backend; "PostgreSQL" is the libpq
// backend (a database on a PostgreSQL server, database/postgres/). An empty or unknown
// provider fails to connect with a clear message. Statements are T-SQL; the embedded and
// PostgreSQL backends run the subset the system sends, translated, the odbc backend passes
// them through unchanged.
//
// A Connection is used by one thread at a time (callers serialise; the remote framework gives
// each module its own). Every error is a db::Error carrying the backend's message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "database/value.h"

namespace db {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The statement ran longer than the command time-out and was interrupted.
class TimeoutError : public Error {
 public:
  using Error::Error;
};

// A text of Connection::ExecuteEach failed: index() is its position (0-based) and what() the
// message Execute would have thrown for it.
class BatchError : public Error {
 public:
  BatchError(size_t index, const std::string& message) : Error(message), index_(index) {}
  size_t index() const { return index_; }

 private:
  size_t index_;
};

// A column of a result set. `type` is the SQL Server type name in lower case ("int", "bit",
// "numeric", "decimal", "varchar", "char", "nvarchar", "datetime", "image", "text", ...);
// `size` the declared length for character and binary types, `precision`/`scale` for
// numeric and decimal. `base_table`/`base_column` name where the column comes from when the
// backend knows it (empty otherwise).
struct Column {
  std::string name;
  std::string type;
  int size = 0;
  int precision = 0;
  int scale = 0;
  bool nullable = true;
  std::string base_table;
  std::string base_column;
};

using Row = std::vector<Value>;

struct ResultSet {
  std::vector<Column> columns;
  std::vector<Row> rows;

  // Index of the column named `name` (ASCII case ignored); -1 when absent.
  int ColumnIndex(std::string_view name) const;
};

// A statement parameter. Named parameters are written ":name" in the statement and matched
// without case; positional ones are written "?" and take the parameters in order (name empty).
struct Param {
  std::string name;
  Value value;
};
using Params = std::vector<Param>;

enum class Direction { kIn, kOut, kInOut };

// One parameter of a stored-procedure call, passed by position after the return status.
// `type` is a SQL Server type name ("varchar", "char", "int", "datetime", ...), `size` its
// declared length. Out and in-out parameters receive the procedure's value (possibly NULL).
struct ProcParam {
  std::string name;  // "@fwzh"; informational, parameters bind by position
  Direction direction = Direction::kIn;
  std::string type = "varchar";
  int size = 0;
  Value value;
};

// Receives rows one at a time without materialising the whole result (large fetches).
// Return false to stop early.
using RowSink = std::function<bool(const std::vector<Column>& columns, const Row& row)>;

class Connection {
 public:
  // Opens a connection; throws db::Error with a message a user can act on.
  // `connect_timeout_s` <= 0 means the backend default.
  static std::unique_ptr<Connection> Open(const std::string& connection_string,
                                          int connect_timeout_s = 15);

  virtual ~Connection() = default;

  virtual bool IsOpen() const = 0;
  virtual void Close() = 0;
  // "embedded", "odbc" or "postgresql".
  virtual std::string BackendName() const = 0;

  // Seconds a statement may run before it is interrupted with TimeoutError; 0 = no limit.
  virtual void SetCommandTimeout(int seconds) = 0;
  virtual int CommandTimeout() const = 0;

  // Runs a text of one or more statements and returns the first result set it produces
  // (an empty ResultSet without columns when none).
  virtual ResultSet Query(std::string_view sql, const Params& params = {}) = 0;
  // Streams the first result set row by row. The default streams through StreamQuery.
  virtual void QueryRows(std::string_view sql, const Params& params, const RowSink& sink);
  // Streams the first result set like QueryRows and returns its columns, also when it has no
  // row (the sink is then never called) or the sink stopped early: a caller that describes the
  // result needs no second run of the statement. The default runs Query() and hands its rows
  // to the sink; backends that stream override it.
  virtual std::vector<Column> StreamQuery(std::string_view sql, const Params& params,
                                          const RowSink& sink);
  // Runs a text of one or more statements, discarding rows; returns the rows affected
  // (summed over the statements; -1 when the backend cannot tell).
  virtual int64_t Execute(std::string_view sql, const Params& params = {}) = 0;

  // The i-th text of a batch; it may point into `storage`, which the caller fills when the
  // text must be made. Valid until the source is asked for another text.
  using TextSource = std::function<std::string_view(size_t i, std::string& storage)>;
  // Runs texts 0..count-1 in order, each as Execute(text) runs it, and stops at the first
  // that fails with BatchError (its index, Execute's message); those before it have run, and
  // an open transaction is left for the caller to commit or roll back. An error the source
  // throws passes through unchanged, after the texts before it. Backends may send the texts
  // of one transaction to the server together; the default runs them one by one.
  virtual void ExecuteEach(size_t count, const TextSource& text);

  // Calls a stored procedure: returns its integer return status and writes the values of
  // out and in-out parameters back into `params`.
  virtual int CallProcedure(std::string_view name, std::vector<ProcParam>& params) = 0;

  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() const = 0;

  // Takes an exclusive lock on the named resource (a document-number series, say) that lasts
  // until the open transaction ends, so that writers on other connections of the same
  // database wait for each other. Call it inside a transaction. The default does nothing:
  // the embedded backend's transactions already hold the database's write lock.
  virtual void LockResource(std::string_view name) { (void)name; }

  // Interrupts the statement running on this connection, from any thread: it fails with
  // db::Error soon after (an open transaction stays open for the caller to roll back). Does
  // nothing when no statement runs. Backends that cannot interrupt leave the default.
  virtual void Interrupt() {}
};

// One unit of work in one transaction, rolled back on every way out but Commit():
//
//   db::WriteScope scope(con);   // begins, or joins the caller's transaction
//   con.Execute(...);            // an exception here rolls back what the scope began
//   scope.Commit();
//
// kJoin opens a transaction when the connection has none (and commits or rolls back only
// that one) and joins an open one otherwise; kOwn always begins one, failing like Begin()
// when one is open. A Commit() that fails rolls back too, and rethrows.
class WriteScope {
 public:
  enum class Mode { kJoin, kOwn };
  explicit WriteScope(Connection& con, Mode mode = Mode::kJoin);
  ~WriteScope();
  WriteScope(const WriteScope&) = delete;
  WriteScope& operator=(const WriteScope&) = delete;

  void Commit();
  // Rolls back now what the scope began (an error already being handled); never throws.
  void Rollback() noexcept;

 private:
  Connection& con_;
  bool own_ = false;
  bool done_ = false;
};

}  // namespace db
