// Test helper: an embedded database in a temporary folder with two small tables, a master
// (t_khxx: customers) and a detail (t_clxx: their vehicles), and a few rows.
#pragma once

#include <memory>
#include <string>

#include "common/test_support.h"
#include "database/connection.h"

namespace remote::provider::testing {

// Each instance creates its database in its own temporary folder, so tests do not share data.
class TestDatabase {
 public:
  explicit TestDatabase(const std::string& name = "provtest") : name_(name) {
    // This first connection names no catalog, so it can create the database that every later
    // connection names through connection_string().
    auto server = db::Connection::Open("Provider=SQLite;Data Source=" + dir_.path());
    server->Execute("create database " + name_);
    auto con = Open();
    con->Execute(
        "create table t_khxx (fwzh varchar(10) not null, fc varchar(2) not null, "
        "khh varchar(10) not null, mc varchar(40) null, je numeric(12,2) null, "
        "rq datetime null, zt char(1) null default '0', bz text null, "
        "primary key (fwzh, fc, khh))");
    // t_clxx repeats the full key of t_khxx (fwzh, fc, khh), so each vehicle row belongs to one
    // customer row.
    con->Execute(
        "create table t_clxx (fwzh varchar(10) not null, fc varchar(2) not null, "
        "khh varchar(10) not null, cl_dm varchar(10) not null, sl int null, "
        "primary key (fwzh, fc, khh, cl_dm))");
    con->Execute(
        "insert into t_khxx (fwzh, fc, khh, mc, je, rq, bz) values "
        "('370101', '', 'K1', 'Zhang', 12.50, '2026-01-02 03:04:05.678', 'long text')");
    // K2 has NULL in mc, je, rq and bz and no vehicle rows: a master without details.
    con->Execute(
        "insert into t_khxx (fwzh, fc, khh, mc, je, rq, bz) values "
        "('370101', '', 'K2', null, null, null, null)");
    // This row leaves rq and bz out, and no insert names zt, so every row gets its default '0'.
    con->Execute(
        "insert into t_khxx (fwzh, fc, khh, mc, je) values ('370102', '01', 'K1', 'Li', 3)");
    con->Execute("insert into t_clxx values ('370101', '', 'K1', 'C1', 1)");
    con->Execute("insert into t_clxx values ('370101', '', 'K1', 'C2', 2)");
    con->Execute("insert into t_clxx values ('370102', '01', 'K1', 'C3', 3)");
  }

  std::string connection_string() const {
    return "Provider=SQLite;Data Source=" + dir_.path() + ";Initial Catalog=" + name_;
  }
  // Each call opens a new connection that the caller owns.
  std::unique_ptr<db::Connection> Open() const { return db::Connection::Open(connection_string()); }
  const std::string& folder() const { return dir_.path(); }

  // Single value of a query, as text ("" for NULL or no row).
  std::string Scalar(const std::string& sql) const {
    // A fresh connection per call rather than one kept open.
    auto con = Open();
    db::ResultSet rs = con->Query(sql);
    if (rs.rows.empty() || rs.rows[0].empty()) return "";
    return rs.rows[0][0].ToText();
  }

 private:
  // Declared before name_ and so built first; the constructor body uses its path.
  common::testing::TempDir dir_;
  std::string name_;
};

}  // namespace remote::provider::testing
