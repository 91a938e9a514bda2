/*
 * Implements the backend-independent parts of Connection: it picks a backend from the trimmed
 * provider name, gives default row streaming and batch execution built on the virtual Query and
 * Execute, and keeps WriteScope's transaction bookkeeping. WriteScope records in own_ whether it
 * began the transaction and in done_ whether it has finished, so Commit, Rollback and the
 * destructor end the unit of work at most once.
 */
#include "database/connection.h"

#include "common/text_util.h"
#include "database/connection_string.h"
#include "database/embedded/embedded_connection.h"
#include "database/odbc/odbc_connection.h"
#include "database/postgres/postgres_connection.h"

namespace db {
namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && common::EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace

// Linear scan; when names repeat, the first matching column wins.
int ResultSet::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (common::EqualsIgnoreCase(columns[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

void Connection::QueryRows(std::string_view sql, const Params& params, const RowSink& sink) {
  StreamQuery(sql, params, sink);
}

// Query materialises the whole result before the sink sees a row, so this default saves no memory;
// a sink that stops early only skips the remaining calls.
std::vector<Column> Connection::StreamQuery(std::string_view sql, const Params& params,
                                            const RowSink& sink) {
  ResultSet rs = Query(sql, params);
  for (const Row& row : rs.rows) {
    if (!sink(rs.columns, row)) break;
  }
  return std::move(rs.columns);
}

void Connection::ExecuteEach(size_t count, const TextSource& text) {
  std::string storage;
  for (size_t i = 0; i < count; ++i) {
    // Cleared for each text, so a source that appends into storage always starts from empty.
    storage.clear();
    const std::string_view sql = text(i, storage);
    // Only Execute sits inside the try, so an exception thrown by the text source is never turned
    // into a BatchError.
    try {
      Execute(sql);
    } catch (const std::exception& e) {
      throw BatchError(i, e.what());
    }
  }
}

std::unique_ptr<Connection> Connection::Open(const std::string& connection_string,
                                             int connect_timeout_s) {
  ConnectionString cs = ConnectionString::Parse(connection_string);
  // The provider is trimmed and matched without case, so " sqlncli11 " reaches the odbc backend
  // through the SQLNCLI prefix test.
  std::string provider = common::Trim(cs.GetOr("Provider", ""));
  if (common::EqualsIgnoreCase(provider, "SQLite")) {
    return embedded::OpenEmbeddedConnection(cs, connect_timeout_s);
  }
  if (common::EqualsIgnoreCase(provider, "SQLOLEDB") ||
      common::EqualsIgnoreCase(provider, "SQLOLEDB.1") || StartsWithNoCase(provider, "SQLNCLI") ||
      StartsWithNoCase(provider, "MSOLEDBSQL") || common::EqualsIgnoreCase(provider, "ODBC")) {
    return odbc::OpenOdbcConnection(cs, connect_timeout_s);
  }
  if (common::EqualsIgnoreCase(provider, "PostgreSQL")) {
    return postgres::OpenPostgresConnection(cs, connect_timeout_s);
  }
  if (provider.empty()) {
    throw Error(
        "the connection string names no provider: use Provider=SQLite, Provider=PostgreSQL or "
        "Provider=SQLOLEDB.1");
  }
  throw Error("provider \"" + provider +
              "\" is not known: use SQLite or SQLOLEDB.1, or PostgreSQL for a PostgreSQL server");
}

WriteScope::WriteScope(Connection& con, Mode mode) : con_(con) {
  // Under kJoin with a transaction already open, own_ stays false and the scope neither commits
  // nor rolls back the caller's transaction.
  if (mode == Mode::kOwn || !con_.InTransaction()) {
    con_.Begin();
    own_ = true;
  }
}

WriteScope::~WriteScope() {
  // After a successful Commit done_ is set and this does nothing; otherwise it undoes what the
  // scope began.
  Rollback();
}

void WriteScope::Commit() {
  if (done_) return;
  if (own_) {
    try {
      con_.Commit();
    } catch (...) {
      Rollback();
      throw;
    }
  }
  done_ = true;
}

void WriteScope::Rollback() noexcept {
  if (done_) return;
  // Set before the attempt, so a repeated call or the destructor never tries again.
  done_ = true;
  if (!own_) return;
  try {
    // Rolled back only while the connection still reports an open transaction.
    if (con_.InTransaction()) con_.Rollback();
  } catch (...) {
    // The error that ended the unit of work is the one to report.
  }
}

}  // namespace db
