/*
 * Manages the sibling databases kept as "<name>.db" files in the connection's folder. It lists
 * them into temp.sysdatabases, attaches them to the open SQLite handle when first reached, creates
 * and drops them, and copies one into a backup file. attached_ records which aliases are already
 * attached, so each is attached only once. Before create, drop or backup writes a file, the path
 * is checked: create and drop must stay directly in the folder, and backups must stay below it or
 * below a backup folder from the process-wide list.
 */
#include <sqlite3.h>

#include <algorithm>
#include <thread>

#include "common/path_rules.h"
#include "common/program_folder.h"
#include "common/text_util.h"
#include "database/embedded/embedded_internal.h"
#include "database/procedures.h"

namespace db::embedded::internal {

namespace {

std::mutex backup_folders_mutex;
// Owned here and replaced only under backup_folders_mutex; BackupFolders() substitutes the default
// when this is null.
std::vector<std::string>* backup_folders = nullptr;  // null: the default

}  // namespace

// Bytes at or above 0x80 pass because the test is on the unsigned value, so non-ASCII names are
// allowed; control characters, path separators and wildcard characters are not.
bool IsValidDatabaseName(std::string_view name) {
  if (name.empty() || name.size() > 128 || name[0] == '.') return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
        c == '<' || c == '>' || c == '|') {
      return false;
    }
  }
  return true;
}

// Rebuilds the catalogue in one batch. dbid follows byte-order sorting of the names, so "B.db"
// gets 1 before "a.db" gets 2, and ids shift when files are added. If the folder can't be read,
// the iterator ends at once and the table is left empty.
void ConnectionImpl::RefreshDatabases() {
  std::string sql = "DELETE FROM temp.sysdatabases;";
  int id = 1;
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    std::string file = entry.path().filename().string();
    // The ".db" suffix matches in any case, so "X.DB" is listed as "X". The size check keeps a
    // file named just ".db" out.
    if (file.size() > 3 && common::EqualsIgnoreCase(file.substr(file.size() - 3), ".db") &&
        entry.is_regular_file(ec)) {
      names.push_back(file.substr(0, file.size() - 3));
    }
  }
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    sql += "INSERT INTO temp.sysdatabases(name, dbid, filename) VALUES (" + Quote(n) + ", " +
           std::to_string(id++) + ", " + Quote(folder_ + "/" + n + ".db") + ");";
  }
  ExecNative(sql);
}

void ConnectionImpl::RefreshProcedures() {
  std::string sql = "DELETE FROM temp.tsql_procedures;";
  for (const std::string& n : RegisteredProcedureNames()) {
    sql += "INSERT INTO temp.tsql_procedures(name) VALUES (" + Quote(n) + ");";
  }
  ExecNative(sql);
}

// Produces a SQL string literal by doubling each single quote: O'Neil becomes 'O''Neil'.
std::string ConnectionImpl::Quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out + "'";
}

// Names are compared with attached_ exactly as passed, so callers pass the lowercased alias, as
// DropDatabase and Backup do.
void ConnectionImpl::EnsureAttached(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (attached_.count(name)) continue;
    if (name == "main" || name == "temp")
      throw Error("Database '" + name + "' cannot be reached by name");
    std::string path = FindDatabaseFile(folder_, name);
    if (path.empty()) {
      throw Error("Database '" + name +
                  "' does not exist. Make sure that the name is entered correctly.");
    }
    // SQLite refuses ATTACH inside a transaction, so a database must first be reached before
    // BEGIN.
    if (InTransaction()) {
      throw Error(
          "database '" + name +
          "' is first reached inside a transaction; reach it once before the transaction begins");
    }
    sqlite3_stmt* stmt = nullptr;
    // The file path is bound as a parameter, so quotes in the path need no escaping.
    std::string sql = "ATTACH DATABASE ?1 AS \"" + name + "\"";
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_text(stmt, 1, path.c_str(), -1, SQLITE_TRANSIENT);
      rc = sqlite3_step(stmt);
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_OK) Fail(rc);
    // Recorded only after the ATTACH succeeded, because Fail throws.
    attached_.insert(name);
  }
}

void ConnectionImpl::CreateDatabase(const std::string& name) {
  if (!IsValidDatabaseName(name)) throw Error("'" + name + "' is not a valid database name.");
  // FindDatabaseFile matches case-insensitively, so "Sales" is refused when "sales.db" exists.
  if (!FindDatabaseFile(folder_, name).empty()) {
    throw Error("Database '" + name + "' already exists. Choose a different database name.");
  }
  std::string path = folder_ + "/" + name + ".db";
  CheckInDatabaseFolder(path, "CREATE DATABASE");
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA user_version=1;", nullptr, nullptr,
                      nullptr);
  // The message is taken before the handle is closed. When the open fails without a handle,
  // sqlite3_errstr describes the code instead.
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  sqlite3_close_v2(db);
  if (rc != SQLITE_OK) throw Error("CREATE DATABASE failed for '" + name + "': " + msg);
}

void ConnectionImpl::DropDatabase(const std::string& name) {
  std::string path = FindDatabaseFile(folder_, name);
  if (path.empty()) {
    throw Error("Cannot drop the database '" + name +
                "', because it does not exist or you do not have permission.");
  }
  CheckInDatabaseFolder(path, "DROP DATABASE");
  std::error_code ec;
  // fs::equivalent catches the connection's own file even when it is reached by a different
  // spelling of the path.
  if (!path_.empty() && fs::equivalent(path, path_, ec)) {
    throw Error("Cannot drop database \"" + name + "\" because it is currently in use.");
  }
  std::string alias = common::ToLowerAscii(name);
  // An attached file is detached first so that removing it leaves no open handle. Detaching is
  // refused inside a transaction.
  if (attached_.count(alias)) {
    if (InTransaction()) throw Error("Cannot drop database \"" + name + "\" inside a transaction.");
    ExecNative("DETACH DATABASE \"" + alias + "\"");
    attached_.erase(alias);
  }
  fs::remove(path, ec);
  if (ec) throw Error("DROP DATABASE failed for '" + name + "': " + ec.message());
  // Errors from removing the WAL and shared-memory side files are ignored, since these files often
  // do not exist.
  fs::remove(path + "-wal", ec);
  fs::remove(path + "-shm", ec);
}

void ConnectionImpl::Backup(const Op& op, const RunState& st) {
  if (InTransaction()) {
    throw Error(
        "Cannot perform a backup or restore operation within a transaction. BACKUP DATABASE is "
        "terminating abnormally.");
  }
  std::string schema = "main";
  // Backing up the connection's own database reads from "main"; any other name is attached and
  // read through its alias.
  if (!common::EqualsIgnoreCase(op.name, database_)) {
    std::string alias = common::ToLowerAscii(op.name);
    EnsureAttached({alias});
    schema = alias;
  }
  Value path_value;
  if (op.path.kind == Bind::Kind::kLiteral) {
    path_value = Value(st.lexed->tokens[st.lexed->literals[op.path.index]].text);
  } else {
    path_value = *FindParam(op.path, st);
  }
  std::string path = path_value.ToText();
  fs::path parent = fs::path(path).parent_path();
  std::error_code ec;
  // A bare file name has an empty parent and passes this test; CheckBackupTarget then decides on
  // its resolved location.
  if (path.empty() || (!parent.empty() && !fs::is_directory(parent, ec))) {
    throw Error("Cannot open backup device '" + path +
                "'. Operating system error 3(The system cannot find the path specified.). "
                "BACKUP DATABASE is terminating abnormally.");
  }
  CheckBackupTarget(path);
  // A new backup replaces the file (WITH INIT), written to a side file first so that a
  // failed backup never leaves a half-written one under the name.
  std::string temp_path = path + ".part";
  // Clears a leftover side file from an earlier failed backup.
  fs::remove(temp_path, ec);
  sqlite3* dest = nullptr;
  int rc = sqlite3_open_v2(temp_path.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = dest ? sqlite3_errmsg(dest) : sqlite3_errstr(rc);
    sqlite3_close_v2(dest);
    throw Error("Cannot open backup device '" + path + "': " + msg);
  }
  sqlite3_backup* backup = sqlite3_backup_init(dest, "main", db_, schema.c_str());
  if (!backup) {
    std::string msg = sqlite3_errmsg(dest);
    sqlite3_close_v2(dest);
    fs::remove(temp_path, ec);
    throw Error("BACKUP DATABASE failed: " + msg);
  }
  while (true) {
    // Copying 256 pages per step lets interrupts and the deadline be checked between steps. BUSY
    // and LOCKED sleep 5 ms and retry until the deadline.
    rc = sqlite3_backup_step(backup, 256);
    if (rc == SQLITE_DONE) break;
    if (Interrupted()) break;
    if (rc == SQLITE_OK) {
      if (deadline_active_ && Clock::now() >= deadline_) {
        timed_out_ = true;
        break;
      }
      continue;
    }
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
      if (deadline_active_ && Clock::now() >= deadline_) {
        timed_out_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // Any other code ends the copy and keeps rc for the error check below.
    break;
  }
  sqlite3_backup_finish(backup);
  // After SQLITE_DONE, the outcome of sqlite3_backup_finish is reported through the destination
  // handle's error code.
  rc = rc == SQLITE_DONE ? sqlite3_errcode(dest) : rc;
  std::string msg = sqlite3_errmsg(dest);
  sqlite3_close_v2(dest);
  if (Interrupted()) {
    fs::remove(temp_path, ec);
    throw Error(kInterruptedMessage);
  }
  if (timed_out_) {
    // Cleared so that the next command does not see a stale timeout.
    timed_out_ = false;
    fs::remove(temp_path, ec);
    throw TimeoutError(
        "Query timeout expired: BACKUP DATABASE ran longer than the command time-out of " +
        std::to_string(timeout_seconds_) + " s");
  }
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    fs::remove(temp_path, ec);
    throw Error("BACKUP DATABASE is terminating abnormally: " + msg);
  }
  // The rename replaces any existing backup under the name only after a complete copy.
  fs::rename(temp_path, path, ec);
  if (ec) {
    fs::remove(temp_path, ec);
    throw Error("Cannot open backup device '" + path + "': " + ec.message());
  }
}

void ConnectionImpl::CheckBackupTarget(const std::string& path) const {
  // An empty resolved location falls through to the error, so a path that can't be resolved is
  // never written.
  fs::path real = common::ResolvedLocation(fs::path(path));
  if (!real.empty()) {
    if (common::IsBelowFolder(real, folder_)) return;
    for (const std::string& root : BackupFolders()) {
      if (common::IsBelowFolder(real, root)) return;
    }
  }
  std::string allowed = folder_;
  for (const std::string& root : BackupFolders()) allowed += ", " + root;
  throw Error("Cannot open backup device '" + path +
              "': backups are written only below the database folder or a backup folder (" +
              allowed + "). BACKUP DATABASE is terminating abnormally.");
}

void ConnectionImpl::CheckInDatabaseFolder(const std::string& path,
                                           std::string_view statement) const {
  fs::path real = common::ResolvedLocation(fs::path(path));
  std::error_code ec;
  // Only the folder itself counts, compared after canonicalizing both sides; a file in a subfolder
  // is refused, unlike in CheckBackupTarget.
  if (!real.empty() && real.parent_path() == fs::weakly_canonical(folder_, ec) && !ec) return;
  throw Error(std::string(statement) + " failed for '" + path +
              "': databases are created and dropped only in the database folder " + folder_);
}

}  // namespace db::embedded::internal

namespace db::embedded {

using internal::backup_folders;
using internal::backup_folders_mutex;

// An empty list restores the default folder. The previous list is freed under the same lock that
// readers take.
void SetBackupFolders(std::vector<std::string> folders) {
  std::lock_guard lock(backup_folders_mutex);
  delete backup_folders;
  backup_folders = folders.empty() ? nullptr : new std::vector<std::string>(std::move(folders));
}

// Returns a copy so callers can iterate without holding the lock.
std::vector<std::string> BackupFolders() {
  std::lock_guard lock(backup_folders_mutex);
  if (backup_folders) return *backup_folders;
  return {common::ProgramFolder() + "db_backup/"};
}

// Tries the exact "<name>.db" first, then scans for a case-insensitive match and returns the first
// one in directory order. An empty name or no match gives "".
std::string FindDatabaseFile(const std::string& folder, std::string_view name) {
  if (name.empty()) return "";
  std::error_code ec;
  std::string wanted = std::string(name) + ".db";
  std::filesystem::path exact = std::filesystem::path(folder) / wanted;
  if (std::filesystem::is_regular_file(exact, ec)) return exact.string();
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string file = entry.path().filename().string();
    if (common::EqualsIgnoreCase(file, wanted) && entry.is_regular_file(ec))
      return entry.path().string();
  }
  return "";
}

}  // namespace db::embedded
