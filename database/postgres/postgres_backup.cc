/*
 * Dumps a PostgreSQL database to a file by running pg_dump as a child process and watching it.
 * DumpDatabase checks the target (the parent folder exists, then CheckBackupPath), builds a
 * conninfo from selected connection keywords, and starts pg_dump with its stderr on a pipe. It
 * polls that pipe every 100 ms, both to collect error text and to ask should_stop. On success the
 * ".part" file is renamed to the target, and the failure paths after pg_dump runs remove it.
 */
#include "database/postgres/postgres_backup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/path_rules.h"
#include "common/process.h"
#include "database/connection.h"
#include "database/embedded/embedded_connection.h"

// The process environment is copied below to build pg_dump's own environment.
extern char** environ;

namespace db::postgres {

namespace fs = std::filesystem;

namespace {

// A value in libpq's conninfo syntax: quoted, with "\" and "'" escaped.
std::string ConninfoValue(const std::string& v) {
  // For example a'b becomes 'a\'b', so spaces and quotes in a value cannot end it early.
  std::string out = "'";
  for (char c : v) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

}  // namespace

void CheckBackupPath(const std::string& path) {
  fs::path real = common::ResolvedLocation(fs::path(path));
  std::string allowed;
  for (const std::string& root : embedded::BackupFolders()) {
    // An empty resolved path matches no folder. If no folder matches, the loop has also gathered
    // every root for the message.
    if (!real.empty() && common::IsBelowFolder(real, root)) return;
    allowed += (allowed.empty() ? "" : ", ") + root;
  }
  throw Error("Cannot open backup device '" + path +
              "': backups are written only below a backup folder (" + allowed +
              "). BACKUP DATABASE is terminating abnormally.");
}

void DumpDatabase(const DumpRequest& request) {
  const std::string& path = request.path;
  fs::path parent = fs::path(path).parent_path();
  std::error_code ec;
  // An empty path or a missing parent folder gets the operating-system-error-3 message, before any
  // path check or child process.
  if (path.empty() || (!parent.empty() && !fs::is_directory(parent, ec))) {
    throw Error("Cannot open backup device '" + path +
                "'. Operating system error 3(The system cannot find the path specified.). "
                "BACKUP DATABASE is terminating abnormally.");
  }
  CheckBackupPath(path);
  const std::string temp = path + ".part";
  // A ".part" left by an earlier run is removed; the error code absorbs the case where there is
  // none.
  fs::remove(temp, ec);

  std::string conninfo = "dbname=" + ConninfoValue(request.database);
  for (const auto& [key, value] : request.connection->keywords) {
    // Only these keywords reach pg_dump's arguments; the password is left out here and passed
    // through the environment below.
    if (key == "host" || key == "port" || key == "user" || key == "connect_timeout") {
      conninfo += " " + key + "=" + ConninfoValue(value);
    }
  }
  common::ProgramStart start;
  start.program = "pg_dump";
  start.search_program_folder = false;  // the PostgreSQL client tools on PATH
  start.args = {"--format=custom", "--no-password", "--file=" + temp, "--dbname=" + conninfo};
  // The child's environment: ours without any PGPASSWORD, plus the connection's password.
  std::vector<std::string> env;
  // An inherited PGPASSWORD is dropped, so only the connection's password, when it has one,
  // reaches pg_dump.
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "PGPASSWORD=", 11) != 0) env.emplace_back(*e);
  }
  if (!request.connection->password.empty()) {
    env.push_back("PGPASSWORD=" + request.connection->password);
  }
  start.environment = std::move(env);

  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw Error("BACKUP DATABASE: cannot create a pipe");
  start.std_out = common::ChildStream::Null();
  start.std_err = common::ChildStream::Descriptor(err_pipe[1]);
  start.reap = false;  // waited for below
  // The parent's copy of the write end is closed right after the spawn. Without that, read would
  // never see end-of-file when pg_dump exits, and the loop would not end.
  const common::SpawnResult started = common::SpawnProgram(start);
  ::close(err_pipe[1]);
  if (!started.ok()) {
    ::close(err_pipe[0]);
    throw Error("BACKUP DATABASE needs pg_dump, which cannot be started (" + started.error +
                "): install the PostgreSQL client tools (Debian package postgresql-client)");
  }
  const pid_t pid = started.pid;
  std::string errors;
  std::string why;
  bool stopped = false;
  while (true) {
    pollfd pfd{err_pipe[0], POLLIN, 0};
    // The 100 ms poll limit bounds how long a stop request waits to be noticed while pg_dump is
    // silent.
    int n = ::poll(&pfd, 1, 100);
    if (n > 0) {
      char buf[1024];
      ssize_t got = ::read(err_pipe[0], buf, sizeof buf);
      // Reading goes on past the cap, so the pipe keeps draining, but the kept text stops growing
      // once it passes 4000 bytes.
      if (got > 0 && errors.size() < 4000) errors.append(buf, static_cast<size_t>(got));
      // The loop ends only at end-of-file. After SIGTERM it still waits for pg_dump to close its
      // stderr.
      if (got == 0) break;  // the child closed its end: it is ending
    }
    // `stopped` limits this to one SIGTERM, and should_stop is not asked again once it has said
    // yes.
    if (!stopped && request.should_stop && request.should_stop(why)) {
      ::kill(pid, SIGTERM);
      stopped = true;
    }
  }
  ::close(err_pipe[0]);
  int status = 0;
  // waitpid is retried when a signal interrupts it, so the child is always reaped before its
  // status is read.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A requested stop wins over the exit status: "timeout" in `why` gives a TimeoutError, and any
  // other reason gives an Error.
  if (stopped) {
    fs::remove(temp, ec);
    if (why == "timeout") {
      throw TimeoutError(
          "Query timeout expired: BACKUP DATABASE ran longer than the command "
          "time-out and was stopped");
    }
    throw Error("Operation cancelled: BACKUP DATABASE was interrupted");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fs::remove(temp, ec);
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' ')) errors.pop_back();
    throw Error("BACKUP DATABASE is terminating abnormally: pg_dump failed: " + errors);
  }
  // The ".part" file sits beside the target, so the rename stays within one folder.
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw Error("Cannot open backup device '" + path + "': " + ec.message());
  }
}

}  // namespace db::postgres
