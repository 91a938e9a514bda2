// The brand's central repair database for a test or a benchmark, on either backend: a
// central reference database (the station tables plus t_sql) made by the reference library,
// and the configure.ini section that points a central Ledgerwell at it.
//
//   db::testing::PostgresCluster pg;  pg.Start();
//   CentralDatabase central(CentralBackend::kPostgres, folder, &pg);
//   LedgerwellProcess server(ledgerwell, central.ConfigureIni());
//   auto con = central.Open();
//
// Embedded: database `name` in `folder` (so that sibling databases there reach it by a
// three-part name). PostgreSQL: database `name` on the started `cluster`, dropped again when
// the object goes (every connection to it must be closed by then).
#pragma once

#include <memory>
#include <string>

#include "database/connection.h"
#include "database/reference/reference.h"
#include "database/testing/postgres_cluster.h"

namespace uploader::testing {

enum class CentralBackend { kEmbedded, kPostgres };

// "Embedded" or "PostgreSQL": test-name suffixes and benchmark labels.
inline std::string BackendLabel(CentralBackend backend) {
  return backend == CentralBackend::kPostgres ? "PostgreSQL" : "Embedded";
}

class CentralDatabase {
 public:
  CentralDatabase(CentralBackend backend, std::string folder, db::testing::PostgresCluster* cluster,
                  std::string name = "DEZ_AD")
      : backend_(backend), folder_(std::move(folder)), cluster_(cluster), name_(std::move(name)) {
    db::reference::RegisterRepairProcedures();
    db::reference::CreateReferenceDatabase(ServerString(), name_,
                                           db::reference::DatabaseKind::kCentral);
  }
  ~CentralDatabase() {
    if (backend_ != CentralBackend::kPostgres) return;
    try {
      db::Connection::Open(ServerString())->Execute("drop database " + name_);
    } catch (const std::exception&) {
      // A throw-away cluster: a database left behind goes with it.
    }
  }
  CentralDatabase(const CentralDatabase&) = delete;
  CentralDatabase& operator=(const CentralDatabase&) = delete;

  CentralBackend backend() const { return backend_; }
  const std::string& name() const { return name_; }

  std::string ConnectionString() const {
    return backend_ == CentralBackend::kPostgres ? cluster_->ConnectionString(name_)
                                                 : ServerString() + ";Initial Catalog=" + name_;
  }
  std::unique_ptr<db::Connection> Open() const {
    return db::Connection::Open(ConnectionString(), 10);
  }

  // The DATABASE section of a central Ledgerwell's configure.ini.
  std::string ConfigureIni() const {
    const bool pg = backend_ == CentralBackend::kPostgres;
    return std::string("[DATABASE]\r\ndriver=") + (pg ? "PostgreSQL" : "SQLite") +
           "\r\nserver=" + (pg ? "127.0.0.1:" + std::to_string(cluster_->port()) : folder_) +
           "\r\ndatabase=" + name_ + "\r\nusername=" + (pg ? "postgres" : "") +
           "\r\npassword=\r\npsi=\r\n";
  }

 private:
  // A connection string of the server the database lives on (its maintenance database).
  std::string ServerString() const {
    return backend_ == CentralBackend::kPostgres ? cluster_->ConnectionString("postgres")
                                                 : "Provider=SQLite;Data Source=" + folder_;
  }

  CentralBackend backend_;
  std::string folder_;
  db::testing::PostgresCluster* cluster_;
  std::string name_;
};

}  // namespace uploader::testing
