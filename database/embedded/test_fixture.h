// Test fixture: a temp folder playing the server with one empty database DEZ_AD in it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/test_support.h"
#include "database/connection.h"

namespace db::testing {

class EmbeddedFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto master = Connection::Open(MasterString());
    master->Execute("create database DEZ_AD");
    con = Connection::Open(ConnectionStringFor("DEZ_AD"));
  }

  std::string MasterString() const { return "Provider=SQLite;Data Source=" + dir.path(); }
  std::string ConnectionStringFor(const std::string& db) const {
    return "Provider=SQLite;Data Source=" + dir.path() + ";Initial Catalog=" + db +
           ";User ID=sa;Password=x";
  }
  // The single value of a one-row, one-column query.
  Value Scalar(const std::string& sql, const Params& params = {}) {
    ResultSet rs = con->Query(sql, params);
    EXPECT_EQ(rs.rows.size(), 1u) << sql;
    if (rs.rows.empty() || rs.rows[0].empty()) return Value();
    return rs.rows[0][0];
  }
  std::string Text(const std::string& sql) { return Scalar(sql).ToText(); }

  common::testing::TempDir dir;
  std::unique_ptr<Connection> con;
};

}  // namespace db::testing
