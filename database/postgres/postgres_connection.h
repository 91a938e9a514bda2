// The PostgreSQL backend: T-SQL over libpq to a real database server.
//
//   Provider=PostgreSQL;Data Source=db.example:5432;Initial Catalog=DEZ_AD;User ID=u;Password=p
//
// connects to the server's database "dez_ad" (the T-SQL name in ASCII lower case; see
// postgres_connect_params.h for every key). On opening a database the backend sets the session
// up (UTF-8, ISO dates, the process's time zone, the offset of the process clock for getdate())
// and installs the support schema "tsql" when the database has none or an older version, under
// an advisory lock so that hosts opening one database at once install it once.
//
// Statements are T-SQL, translated for PostgreSQL (database/dialect/) and cached by the text's
// shape. A translated statement the connection sends a second time (with parameters of the
// same types) is prepared on the server once and executed from then on, also within one batch
// of many statements of a few shapes. Inside a transaction,
// consecutive statements that return no rows go to the server together (libpq pipeline mode:
// a batch of thousands of statements costs about one round trip); the first that fails stops
// the batch and its error names it. ExecuteEach does the same across texts: in a transaction,
// consecutive texts of such statements go together, each with the command time-out Execute
// would give it, and any other text (a condition, a procedure call, a schema change) runs
// alone in its turn. A statement that fails inside a transaction leaves the
// transaction aborted on the server: the error says so, every later statement fails until the
// caller rolls back, and Commit() of such a transaction rolls it back and fails.
//
// Result columns carry the SQL Server types the DDL declared (postgres_types.h); numeric and
// date-time values are exact. QueryRows streams row by row (libpq single-row mode); a sink that
// stops early costs reading the rest off the wire, and a sink may run statements of its own on
// the connection (the rest of the stream is then read ahead into memory). Stored procedures are the
// registered C++ implementations (database/procedures.h), run over this connection.
// CommandTimeout() (30 s by default) bounds every call, lock waits included: the backend cancels
// the statement on the server and throws db::TimeoutError. Interrupt() cancels from any thread.
// `backup database` runs pg_dump into a backup folder (postgres_backup.h).
#pragma once

#include <memory>
#include <string_view>

#include "database/connection.h"
#include "database/connection_string.h"

namespace db::postgres {

// Opens a connection; throws db::Error with a message that names the server and database and
// never the password.
std::unique_ptr<Connection> OpenPostgresConnection(const ConnectionString& cs,
                                                   int connect_timeout_s);

// Runs PostgreSQL SQL as written, without translation (several statements allowed), for
// triggers and other PostgreSQL-only definitions. Throws db::Error with the server's message,
// or when `con` is not a PostgreSQL connection.
void ExecuteNative(Connection& con, std::string_view sql);

}  // namespace db::postgres
