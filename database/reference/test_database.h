// Test helper: a reference database of one kind in a temporary folder, with the repair
// procedures registered, and connections to it.
#pragma once

#include <memory>
#include <string>

#include "common/test_support.h"
#include "database/connection.h"
#include "database/reference/reference.h"

namespace db::reference::testing {

class TestDatabase {
 public:
  explicit TestDatabase(DatabaseKind kind, const std::string& name = "DEZ_AD") : name_(name) {
    RegisterRepairProcedures();
    CreateReferenceDatabase(server(), name_, kind);
  }
  std::string server() const { return "Provider=SQLite;Data Source=" + dir_.path() + ";"; }
  std::string connection_string() const { return server() + "Initial Catalog=" + name_ + ";"; }
  std::unique_ptr<Connection> Open() const { return Connection::Open(connection_string()); }
  const std::string& folder() const { return dir_.path(); }

 private:
  common::testing::TempDir dir_;
  std::string name_;
};

}  // namespace db::reference::testing
