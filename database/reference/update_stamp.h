// UpdateRQ, the time of a row's last change, kept by the database itself: every insert and
// every update of a table that has the column stamps the row with the database's current
// local time (to the millisecond). Internal to the reference library.
#pragma once

#include <string>

#include "database/connection.h"

namespace db::reference::internal {

// Installs what keeps UpdateRQ current on `table`, created by `create_sql`: SQLite triggers
// on the embedded backend, T-SQL triggers joined on the primary key elsewhere.
void InstallUpdateStamp(Connection& con, const std::string& table, const std::string& create_sql);

}  // namespace db::reference::internal
