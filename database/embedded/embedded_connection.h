// The embedded backend: a folder plays the database server, each database is one SQLite file.
//
//   Provider=SQLite;Data Source=/srv/workshop;Initial Catalog=DEZ_AD
//
// opens /srv/workshop/<name>.db where <name> matches "DEZ_AD" without regard to ASCII case.
// A connect never creates a database: a wrong name fails like a login to a server would
// ("Cannot open database "X" requested by the login."). Without Initial Catalog (or with
// "master") the connection sees no user tables but can list (sysdatabases), create, drop and
// back up the folder's databases. User ID and Password are accepted and ignored: the folder's
// file permissions guard the databases.
//
// Statements are T-SQL (database/dialect/); see README.md in this folder for the storage
// conventions (date-times as local-time text, numeric and decimal exact to their declared
// scale, bit as 0/1, image as blob, the TSQL collation on character columns).
//
// Client SQL writes files only where the server keeps them: `backup database` below the
// database folder or one of BackupFolders(), `create`/`drop database` in the database folder;
// paths are checked as resolved (".." and symbolic links followed). `backup database` inside
// a transaction is refused at once. Interrupt() ends a running statement from any thread.
//
// Files use WAL mode; waits for another connection's lock are bounded by the command time-out
// (CommandTimeout(), 30 s by default), which also interrupts a statement that runs too long.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/connection.h"
#include "database/connection_string.h"

struct sqlite3;

namespace db::embedded {

class EmbeddedConnection : public Connection {
 public:
  ~EmbeddedConnection() override;

  // Runs SQLite SQL as written, without translation (triggers, pragmas). Several statements
  // may be separated by ";". Throws db::Error with SQLite's message.
  virtual void ExecuteNative(std::string_view sql) = 0;
  // The SQLite handle of the open connection (nullptr when closed), for tools and tests.
  virtual sqlite3* handle() const = 0;
  // The folder that plays the server, and the name of the database as the file spells it.
  virtual const std::string& folder() const = 0;
  virtual const std::string& database() const = 0;
};

std::unique_ptr<EmbeddedConnection> OpenEmbeddedConnection(const ConnectionString& cs,
                                                           int connect_timeout_s);

// Folders below which `backup database` may write besides the database folder; process-wide
// (a setting of the server). The default, and what an empty list restores, is
// "<program folder>/db_backup/", where the server's daily backup writes.
void SetBackupFolders(std::vector<std::string> folders);
std::vector<std::string> BackupFolders();

// ExecuteNative on a connection opened by Connection::Open; db::Error when it is not embedded.
void ExecuteNative(Connection& con, std::string_view sql);

// Path of the database file named `name` in `folder` (matched without ASCII case); empty when
// there is none.
std::string FindDatabaseFile(const std::string& folder, std::string_view name);

}  // namespace db::embedded
