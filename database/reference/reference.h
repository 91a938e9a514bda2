// Reference repair databases: the schemas, stored procedures and demo data of the station
// (repair) database, the central repair database and the after-sales database.
//
// The programs take these databases as given; on the embedded backend this library stands
// them up, so that servers, tests, demos and benchmarks run against a database that behaves
// like the one a repair station has:
//
//   db::reference::CreateReferenceDatabase("Provider=SQLite;Data Source=/srv/db", "DEZ_AD",
//                                          db::reference::DatabaseKind::kStation);
//   db::reference::RegisterRepairProcedures();
//   auto con = db::Connection::Open("Provider=SQLite;Data Source=/srv/db;Initial Catalog=DEZ_AD");
//   db::reference::SeedDemoData(*con, {});
//
// Schemas are T-SQL "create table" statements with SQL Server column types. Every business
// table carries `UpdateRQ datetime`, which the database itself sets on insert and on update
// (on the embedded backend through triggers).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/connection.h"

namespace db::reference {

enum class DatabaseKind {
  kStation,     // a repair station's database (DEZ_AD): everything the servers read or write
  kCentral,     // the brand's central repair database: the station tables plus t_sql
  kAfterSales,  // the brand's after-sales database: t_fwzxx, cssz, wxyyfwqrz, t_drjl, fwzk
};

// "station", "central", "aftersales".
std::string_view DatabaseKindName(DatabaseKind kind);
// Inverse of DatabaseKindName (ASCII case ignored; "after-sales" accepted); nullopt otherwise.
std::optional<DatabaseKind> ParseDatabaseKind(std::string_view text);

// Creates every table, view and trigger of `kind` on `con`, which is open on an empty
// database. Throws db::Error (the statement that failed is named in the message).
void CreateSchema(Connection& con, DatabaseKind kind);

// Runs "create database <name>" on a connection opened from `server_connection_string`
// (its Initial Catalog is ignored), then opens the new database and creates its schema.
// `name` may hold letters, digits and "_". Throws db::Error when the name is not such a
// name, the database exists already or any step fails.
void CreateReferenceDatabase(const std::string& server_connection_string, const std::string& name,
                             DatabaseKind kind);

// Names of the tables `kind` holds, as the schema spells them (views not included).
std::vector<std::string> SchemaTableNames(DatabaseKind kind);
// Names of the views `kind` holds.
std::vector<std::string> SchemaViewNames(DatabaseKind kind);

// Registers every stored procedure of the station and central databases with
// db::RegisterProcedure. Calling it again re-registers the same definitions.
void RegisterRepairProcedures();
// Names of the procedures RegisterRepairProcedures registers.
std::vector<std::string> RepairProcedureNames();

// Size of the demo data. Deterministic: the same options always give the same rows.
struct SeedOptions {
  int stations = 3;                 // numbered from "370101" upwards; the first is the demo station
  int branches_per_station = 2;     // besides the main site (fc ""): branches "01", "02", ...
  int work_orders_per_branch = 20;  // per site (main site and each branch)
  int lines_per_work_order = 3;     // rows in each nested detail table of a work order
  int customers_per_branch = 10;
  int parts_per_branch = 30;  // stock rows (t_pj_kc)
  int sales_per_branch = 5;
  int orders_per_branch = 4;  // purchase orders (t_dd)
  int claims_per_branch = 3;  // warranty claims (sp_gzd) and maintenance claims (sp_sbd)
  int visits_per_branch = 5;  // customer visits (t_hf)
  bool include_never_uploaded_stations = true;  // also "000000" and "999999" in t_fwzxx
  unsigned seed = 20110418;                     // seed of the pseudo-random choices
};

// Row counts of what SeedDemoData wrote, per table name as the schema spells it.
struct SeedCounts {
  std::vector<std::pair<std::string, int>> tables;
  int Of(std::string_view table) const;  // 0 when absent; ASCII case ignored
};

// Fills a station (or central) database created by CreateSchema with demo data: stations and
// branches (t_fwzxx, t_cs, dm_cp), the demo operators with enciphered passwords, customers and
// vehicles, work orders with rows in every nested detail table of update_wts_dsp, sales,
// stock, stocktakes, loss reports, purchase orders, claims, visits and login records.
// Runs in one transaction. Throws db::Error.
SeedCounts SeedDemoData(Connection& con, const SeedOptions& options);

// Fills an after-sales database with the stations of `options` (t_fwzxx, fwzk), the published
// version rows of cssz ("wf" and "ZD") and no import history.
SeedCounts SeedAfterSalesData(Connection& con, const SeedOptions& options);

// The station numbers SeedDemoData writes for `options`, in ascending order (without the
// never-uploaded ones).
std::vector<std::string> DemoStations(const SeedOptions& options);

// An operator of the demo data with the password in the clear, for logging in.
struct DemoOperator {
  std::string fwzh;      // station number: always the first demo station "370101"
  std::string fc;        // branch code
  std::string czy_dm;    // operator code (also the cipher key)
  std::string czy_mc;    // login name
  std::string password;  // plain password (UTF-8)
  std::string lb;        // category
  std::string zt;        // "1" active, "0" deactivated
};

// The demo operators of the first demo station. Among them: one deactivated operator
// ("赵六"), two operators of the same name at the station in different branches ("王芳" at ""
// and "01"), two of the same name in one branch ("陈静" at "01"), one with an empty password,
// one with a Chinese password, one whose password is the whole cipher alphabet, and one whose
// code has leading zeros ("0012"). Every other demo station has one operator: code "0001",
// name "管理员", password "admin123".
const std::vector<DemoOperator>& DemoOperators();

}  // namespace db::reference
