// UpdateRQ, the time of a row's last change, kept by the database itself: every insert and
// every update of a table that has the column stamps the row with the database's current
// local time (to the millisecond). Internal to the reference library.
#pragma once

#include <string>

#include "database/connection.h"

namespace db::reference::internal {

// Creates what the stamps of every table share, once per database before InstallUpdateStamp:
// on PostgreSQL the trigger function stamp_updaterq(); nothing on the other backends.
void PrepareUpdateStamps(Connection& con);

// Installs what keeps UpdateRQ current on `table`, created by `create_sql`: SQLite triggers
// on the embedded backend, a row trigger calling stamp_updaterq() on PostgreSQL, T-SQL
// triggers joined on the primary key on SQL Server.
void InstallUpdateStamp(Connection& con, const std::string& table, const std::string& create_sql);

}  // namespace db::reference::internal
