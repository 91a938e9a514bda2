// Placeholder until the odbc backend lands: every open fails with a clear message.
#include "database/odbc/odbc_connection.h"

namespace db::odbc {

std::unique_ptr<Connection> OpenOdbcConnection(const ConnectionString&, int) {
  throw Error("the odbc backend is not built into this program");
}

}  // namespace db::odbc
