// The odbc backend: SQL Server through unixODBC and FreeTDS, or any ODBC data source.
// Statements go to the server as written; nothing is translated.
//
// Connection strings: see odbc_connect_string.h (SQL Server providers -> FreeTDS,
// "Provider=ODBC" -> the remaining pairs as an ODBC connection string).
//
// Behaviour worth knowing:
// - Time-outs: the connect time-out is the driver's login time-out. The command time-out is
//   asked of the driver (SQL_ATTR_QUERY_TIMEOUT) and backed by a watchdog that cancels the
//   statement when the driver lets it run on; either way the caller gets db::TimeoutError and
//   the connection stays usable.
// - Parameters ":name" become "?" after a lexical scan (strings, quoted names, comments and
//   "::" casts are left alone); without parameters the text is sent untouched.
// - Query and QueryRows return the first result set; statements before it and after it still
//   run, and an error in any of them is raised. Execute sums the row counts of all statements.
// - While QueryRows streams, the sink must not run statements on the same connection: SQL
//   Server serves one active result per connection.
// - CallProcedure sends "{? = call name(?,...)}"; output values arrive after every result of
//   the procedure has been read. On PostgreSQL (psqlODBC) the return status is the first
//   column of a function's result, so a function whose first OUT parameter is the status plays
//   a procedure.
// - Begin turns autocommit off until Commit or Rollback; Rollback without an open transaction
//   does nothing. Close rolls back an open transaction.
// - Errors carry every diagnostic record of the driver: "message (SQLSTATE xxxxx); ...".
#pragma once

#include <memory>

#include "database/connection.h"
#include "database/connection_string.h"

namespace db::odbc {

// Opens a connection for a parsed connection string whose provider maps to this backend.
// Throws db::Error with the driver manager's or driver's message.
std::unique_ptr<Connection> OpenOdbcConnection(const ConnectionString& cs, int connect_timeout_s);

}  // namespace db::odbc
