// A throw-away PostgreSQL server for tests of the PostgreSQL and odbc backends.
//
//   PostgresCluster pg;
//   if (!pg.Available()) GTEST_SKIP() << pg.Unavailable();
//   pg.Start();                       // initdb + pg_ctl start on a free 127.0.0.1 port
//   auto con = db::Connection::Open(pg.ConnectionString("dez_ad"), 10);      // libpq backend
//   auto odbc = db::Connection::Open(pg.OdbcConnectionString(), 10);        // psqlODBC
//
// The cluster lives in its own temporary folder with its own port and socket folder, so tests
// run in parallel with anything else. PostgreSQL refuses to run as root: when the test runs as
// root, the folder is handed to the "postgres" user and the server tools run through runuser.
// Start also points the process's unixODBC at a driver configuration of its own, so psqlODBC
// leaves no log files behind. A guard process stops the server and removes the folder when the test
// process ends without stopping it (a crash) or after a hard limit of ten minutes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace db::testing {

class PostgresCluster {
 public:
  PostgresCluster() : bin_(FindBinDir()) {}
  ~PostgresCluster() { Stop(); }
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // The server binaries are installed (the libpq backend needs nothing else).
  bool Available() const { return !bin_.empty(); }
  std::string Unavailable() const {
    return "PostgreSQL server binaries (initdb, pg_ctl under /usr/lib/postgresql/*/bin) are "
           "not installed; scripts/setup installs the Debian package postgresql";
  }
  // The server binaries and psqlODBC are installed.
  bool OdbcAvailable() const { return Available() && !PsqlOdbcDriver().empty(); }
  std::string OdbcUnavailable() const {
    if (!Available()) return Unavailable();
    return "the PostgreSQL ODBC driver (psqlodbcw.so, Debian package odbc-postgresql) is not "
           "installed";
  }

  // Starts the server; throws std::runtime_error with the server's own log on failure.
  // `extra_options` are more "-c name=value" settings for the server (a benchmark loads
  // pg_stat_statements through them).
  void Start(int max_connections = 30, const std::string& extra_options = "") {
    char tmpl[] = "/tmp/odbc-pg-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    root_ = tmpl;
    if (::geteuid() == 0) {
      const passwd* pw = ::getpwnam("postgres");
      if (pw == nullptr) throw std::runtime_error("running as root needs a 'postgres' user");
      if (::chown(root_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        throw std::runtime_error("cannot hand " + root_ + " to the postgres user");
      }
      as_ = "runuser -u postgres -- ";
    }
    Run(as_ + bin_ + "/initdb -D " + root_ +
            "/data -U postgres -A trust -E UTF8 --locale=C "
            "--no-sync --no-instructions >" +
            root_ + "/initdb.log 2>&1",
        "initdb", root_ + "/initdb.log");
    for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
      const int port = FreePort();
      const std::string start =
          as_ + bin_ + "/pg_ctl -D " + root_ + "/data -l " + root_ +
          "/server.log -w -t 60 -o \"-p " + std::to_string(port) + " -k " + root_ +
          " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=" +
          std::to_string(max_connections) + (extra_options.empty() ? "" : " " + extra_options) +
          "\" start >" + root_ + "/pg_ctl.log 2>&1";
      if (std::system(start.c_str()) == 0) port_ = port;
    }
    if (port_ == 0) {
      throw std::runtime_error("pg_ctl could not start the server: " + Tail(root_ + "/server.log"));
    }
    IsolateOdbcConfiguration();
    // The guard: stops the server and removes the folder once this process is gone.
    const std::string guard = "sh -c 'n=0; while kill -0 " + std::to_string(::getpid()) +
                              " 2>/dev/null && [ $n -lt 600 ]; do sleep 1; n=$((n+1)); done; " +
                              as_ + bin_ + "/pg_ctl -D " + root_ +
                              "/data -m immediate -w stop; rm -rf " + root_ +
                              "' </dev/null >/dev/null 2>&1 &";
    std::system(guard.c_str());
  }

  void Stop() {
    if (root_.empty()) return;
    if (port_ != 0) {
      std::system(
          (as_ + bin_ + "/pg_ctl -D " + root_ + "/data -m immediate -w stop >/dev/null 2>&1")
              .c_str());
      port_ = 0;
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    root_.clear();
  }

  int port() const { return port_; }

  // A connection string of the PostgreSQL (libpq) backend for database `database`.
  std::string ConnectionString(const std::string& database = "postgres") const {
    return "Provider=PostgreSQL;Data Source=127.0.0.1:" + std::to_string(port_) +
           ";Initial Catalog=" + database + ";User ID=postgres;Password=";
  }

  // A connection string of the odbc backend for database `database`.
  std::string OdbcConnectionString(const std::string& database = "postgres") const {
    return "Provider=ODBC;Driver=" + PsqlOdbcDriver() +
           ";Server=127.0.0.1;Port=" + std::to_string(port_) + ";Database=" + database +
           ";UID=postgres;PWD=;BoolsAsChar=0;CommLog=0;Debug=0";
  }

  // A port on 127.0.0.1 that nothing listens on right now.
  static int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
  }

  static std::string PsqlOdbcDriver() {
    for (const char* p :
         {"/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so",
          "/usr/lib/aarch64-linux-gnu/odbc/psqlodbcw.so", "/usr/lib64/psqlodbcw.so"}) {
      if (std::filesystem::exists(p)) return p;
    }
    return {};
  }

 private:
  static std::string FindBinDir() {
    std::error_code ec;
    if (std::filesystem::exists("/usr/lib/postgresql/15/bin/pg_ctl", ec)) {
      return "/usr/lib/postgresql/15/bin";
    }
    std::string best;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      auto bin = e.path() / "bin";
      if (std::filesystem::exists(bin / "pg_ctl", ec) &&
          std::filesystem::exists(bin / "initdb", ec) && bin.string() > best) {
        best = bin.string();
      }
    }
    return best;
  }

  static std::string Tail(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
  }

  // The system's odbcinst.ini has psqlODBC write communication logs into /tmp (Debian ships
  // CommLog=1); the driver reads that before it sees the connection string. The test's own
  // driver configuration keeps the logs off. Call before the process makes its first ODBC call.
  void IsolateOdbcConfiguration() {
    const std::string driver = PsqlOdbcDriver();
    if (FILE* f = std::fopen((root_ + "/odbcinst.ini").c_str(), "w")) {
      std::fprintf(f, "[PostgreSQL Unicode]\nDriver=%s\nCommLog=0\nDebug=0\n", driver.c_str());
      std::fclose(f);
    }
    if (FILE* f = std::fopen((root_ + "/odbc.ini").c_str(), "w")) std::fclose(f);
    ::setenv("ODBCSYSINI", root_.c_str(), 1);
    ::setenv("ODBCINI", (root_ + "/odbc.ini").c_str(), 1);
  }

  static void Run(const std::string& command, const std::string& what, const std::string& log) {
    if (std::system(command.c_str()) != 0) {
      throw std::runtime_error(what + " failed: " + Tail(log));
    }
  }

  std::string bin_;
  std::string root_;
  std::string as_;
  int port_ = 0;
};

}  // namespace db::testing
