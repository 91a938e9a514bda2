// A seeded station database in a temporary folder, for the tests of the module and the host.
//
//   StationFolder station;                       // creates DEZ_AD with schema and demo data
//   station.connection_string()                  // "Provider=SQLite;Data Source=..;Initial
//   Catalog=DEZ_AD" station.Open()                               // a fresh connection to it
#pragma once

#include <memory>
#include <string>

#include "common/test_support.h"
#include "database/connection.h"
#include "database/reference/reference.h"

namespace appserver::testing {

class StationFolder {
 public:
  explicit StationFolder(bool seed = true, std::string name = "DEZ_AD") : name_(std::move(name)) {
    db::reference::RegisterRepairProcedures();
    db::reference::CreateReferenceDatabase(server_string(), name_,
                                           db::reference::DatabaseKind::kStation);
    if (seed) {
      auto con = Open();
      db::reference::SeedDemoData(*con, db::reference::SeedOptions{});
    }
  }

  const std::string& folder() const { return dir_.path(); }
  std::string server_string() const { return "Provider=SQLite;Data Source=" + dir_.path(); }
  std::string connection_string() const { return server_string() + ";Initial Catalog=" + name_; }
  std::unique_ptr<db::Connection> Open() const { return db::Connection::Open(connection_string()); }

  // A configure.ini section DATABASE naming this database.
  std::string ConfigureIni() const {
    return "[DATABASE]\r\ndriver=SQLite\r\nserver=" + dir_.path() + "\r\ndatabase=" + name_ +
           "\r\nusername=\r\npassword=\r\npsi=\r\n";
  }

 private:
  common::testing::TempDir dir_;
  std::string name_;
};

// The first demo operator matching the predicate.
template <typename Pred>
const db::reference::DemoOperator& FindOperator(Pred pred) {
  for (const auto& op : db::reference::DemoOperators()) {
    if (pred(op)) return op;
  }
  throw std::runtime_error("no demo operator of that kind");
}

}  // namespace appserver::testing
