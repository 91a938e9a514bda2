// Test helper: a reference database of one kind, with the repair procedures registered, and
// connections to it, on either backend:
//
//   TestDatabase db(DatabaseKind::kStation, "DEZ_AD", Backend::kPostgres);
//   auto con = db.Open();
//
// Embedded: the database is a file in a temporary folder removed with the helper.
// PostgreSQL: the database lives on one throw-away server per test process (SharedCluster(),
// started on first use, stopped at exit); the helper drops it again, so the next test may
// use the same name. Tests parametrised over both backends take Backends() and
// BackendParamName and call SkipUnlessAvailable() first.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/test_support.h"
#include "common/text_util.h"
#include "database/connection.h"
#include "database/postgres/postgres_connection.h"
#include "database/reference/reference.h"
#include "database/testing/postgres_cluster.h"

namespace db::reference::testing {

enum class Backend { kEmbedded, kPostgres };

inline auto Backends() {
  return ::testing::Values(Backend::kEmbedded, Backend::kPostgres);
}

inline std::string BackendParamName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kEmbedded ? "Embedded" : "Postgres";
}

// The process's PostgreSQL server, started on first use; it stops when the process ends.
inline db::testing::PostgresCluster& SharedCluster() {
  static db::testing::PostgresCluster cluster;
  static bool started = false;
  if (!started && cluster.Available()) {
    cluster.Start(40);
    started = true;
  }
  return cluster;
}

// True when `backend` can run here; otherwise the test should skip with the reason.
inline bool BackendAvailable(Backend backend, std::string* why) {
  if (backend == Backend::kEmbedded) return true;
  db::testing::PostgresCluster probe;
  if (probe.Available()) return true;
  *why = probe.Unavailable();
  return false;
}

#define SKIP_UNLESS_BACKEND_AVAILABLE(backend)                                    \
  do {                                                                            \
    std::string why_unavailable;                                                  \
    if (!::db::reference::testing::BackendAvailable((backend), &why_unavailable)) \
      GTEST_SKIP() << why_unavailable;                                            \
  } while (0)

class TestDatabase {
 public:
  explicit TestDatabase(DatabaseKind kind, const std::string& name = "DEZ_AD",
                        Backend backend = Backend::kEmbedded)
      : name_(name), backend_(backend) {
    RegisterRepairProcedures();
    if (backend_ == Backend::kPostgres) {
      // A database an earlier test of this process left behind (it failed half-way).
      DropPostgresDatabase();
    }
    CreateReferenceDatabase(server(), name_, kind);
  }
  ~TestDatabase() {
    if (backend_ == Backend::kPostgres) DropPostgresDatabase();
  }
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  Backend backend() const { return backend_; }
  // A connection string naming the server only (no database).
  std::string server() const {
    if (backend_ == Backend::kPostgres) {
      return "Provider=PostgreSQL;Data Source=127.0.0.1:" + std::to_string(SharedCluster().port()) +
             ";User ID=postgres;Password=;";
    }
    return "Provider=SQLite;Data Source=" + dir_.path() + ";";
  }
  std::string connection_string() const { return server() + "Initial Catalog=" + name_ + ";"; }
  std::unique_ptr<Connection> Open() const { return Connection::Open(connection_string()); }
  // The embedded backend's server folder.
  const std::string& folder() const { return dir_.path(); }

 private:
  void DropPostgresDatabase() {
    try {
      auto con = Connection::Open(SharedCluster().ConnectionString("postgres"));
      db::postgres::ExecuteNative(
          *con, "drop database if exists \"" + common::ToLowerAscii(name_) + "\" with (force)");
    } catch (const Error& e) {
      ADD_FAILURE() << "dropping test database " << name_ << ": " << e.what();
    }
  }

  common::testing::TempDir dir_;
  std::string name_;
  Backend backend_;
};

}  // namespace db::reference::testing
