// `backup database X to disk='p'` on PostgreSQL: the database is dumped with the server's own
// tool, pg_dump, in its custom format (restored with pg_restore), into the file p.
//
// The file is written only where the embedded backend writes backups: below one of the
// process's backup folders (db::embedded::BackupFolders(), by default "<program folder>/
// db_backup/"), checked on the resolved path (".." and symbolic links followed). pg_dump is
// started without a shell, with the connection's host, port, user and database as arguments;
// the password reaches it only through its environment (PGPASSWORD). It writes to "p.part",
// renamed to p when the dump is complete, so a failed dump never leaves a half-written file
// under the name. The command time-out and Interrupt() end the dump.
#pragma once

#include <functional>
#include <string>

#include "database/postgres/postgres_connect_params.h"

namespace db::postgres {

struct DumpRequest {
  const ConnectParams* connection = nullptr;  // host, port, user, password
  std::string database;                       // PostgreSQL name of the database to dump
  std::string path;                           // the backup file
  // Called while the dump runs: true when it must stop ("timeout" or "interrupted" in
  // `why`).
  std::function<bool(std::string& why)> should_stop;
};

// Throws db::Error when the path is not allowed or the dump fails (with pg_dump's message),
// db::TimeoutError when should_stop ends it for the time-out.
void DumpDatabase(const DumpRequest& request);

// Throws db::Error unless `path` resolves below one of the backup folders.
void CheckBackupPath(const std::string& path);

}  // namespace db::postgres
