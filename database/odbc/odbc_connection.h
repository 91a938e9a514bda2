// The odbc backend: SQL Server through unixODBC and FreeTDS, or any ODBC data source.
// Statements go to the server as written; nothing is translated.
#pragma once

#include <memory>

#include "database/connection.h"
#include "database/connection_string.h"

namespace db::odbc {

// Opens a connection for a parsed connection string whose provider maps to this backend.
// Throws db::Error with the driver manager's or driver's message.
std::unique_ptr<Connection> OpenOdbcConnection(const ConnectionString& cs, int connect_timeout_s);

}  // namespace db::odbc
