#include "bench/night/night_stations.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "bench/support/bench_support.h"
#include "database/reference/reference.h"

namespace bench::night {

namespace {

namespace fs = std::filesystem;
using db::reference::DatabaseKind;

// A day of changes of one workshop, in the proportions of the reference seed.
db::reference::SeedOptions DayOfChanges() {
  db::reference::SeedOptions o;
  o.stations = 1;
  o.branches_per_station = 0;
  o.work_orders_per_branch = 12;
  o.lines_per_work_order = 3;
  o.customers_per_branch = 4;
  o.parts_per_branch = 40;
  o.sales_per_branch = 3;
  o.orders_per_branch = 1;
  o.claims_per_branch = 1;
  o.visits_per_branch = 3;
  o.include_never_uploaded_stations = false;
  return o;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string what = error ? error : "unknown error";
    sqlite3_free(error);
    Fail("station database: " + what + " in: " + sql);
  }
}

std::vector<std::string> Column(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    Fail(std::string("station database: ") + sqlite3_errmsg(db));
  std::vector<std::string> out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(st, 0);
    out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
  }
  sqlite3_finalize(st);
  return out;
}

sqlite3* OpenFile(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("cannot open " + path);
  sqlite3_busy_timeout(db, 10000);
  return db;
}

}  // namespace

std::string NightStations::Folder(int i) const {
  return dir_.path() + "/" + Number(i);
}

std::string NightStations::ConnectionString(int i) const {
  return "Provider=SQLite;Data Source=" + Folder(i) + ";Initial Catalog=DEZ_AD";
}

NightStations::NightStations(int count) : count_(count) {
  const auto t0 = std::chrono::steady_clock::now();
  db::reference::RegisterRepairProcedures();
  const std::string model = dir_.path() + "/template";
  fs::create_directories(model);
  {
    const std::string server = "Provider=SQLite;Data Source=" + model;
    db::reference::CreateReferenceDatabase(server, "DEZ_AD", DatabaseKind::kStation);
    auto con = db::Connection::Open(server + ";Initial Catalog=DEZ_AD");
    for (const auto& [table, rows] : db::reference::SeedDemoData(*con, DayOfChanges()).tables)
      template_rows_ += rows;
  }
  // Every file of the folder is the database: leave no write-ahead log behind to copy.
  std::string file;
  for (const auto& e : fs::directory_iterator(model)) {
    if (e.path().extension() == ".db") file = e.path().string();
  }
  if (file.empty()) Fail("the template station has no database file in " + model);
  {
    sqlite3* db = OpenFile(file);
    Exec(db, "pragma wal_checkpoint(truncate)");
    sqlite3_close(db);
  }
  std::vector<std::string> tables;
  {
    sqlite3* db = OpenFile(file);
    for (const std::string& t :
         Column(db,
                "select name from sqlite_master where type='table' and name not like "
                "'sqlite_%' order by name")) {
      // Only the tables the day filled: the others have nothing to renumber.
      if (!Column(db, "select 1 from pragma_table_info('" + t + "') where lower(name)='fwzh'")
               .empty() &&
          !Column(db, "select 1 from \"" + t + "\" limit 1").empty())
        tables.push_back(t);
    }
    sqlite3_close(db);
  }
  const std::string file_name = fs::path(file).filename().string();
  // Two at a time, one for each core of the machine.
  std::atomic<int> next{0};
  auto make = [&] {
    for (int i = next++; i < count; i = next++) MakeStation(file, file_name, tables, i);
  };
  std::thread helper(make);
  make();
  helper.join();
  // The window ends at the second the run starts: let the rows stamped in the last second age.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  seconds_ = Since(t0);
}

void NightStations::MakeStation(const std::string& file, const std::string& file_name,
                                const std::vector<std::string>& tables, int i) const {
  fs::create_directories(Folder(i));
  fs::copy_file(file, Folder(i) + "/" + file_name);
  // Through the database layer: the file's collations and functions are the backend's.
  auto con = db::Connection::Open(ConnectionString(i));
  con->Begin();
  for (const std::string& t : tables) {
    con->Execute("update [" + t + "] set fwzh='" + Number(i) + "' where fwzh='370101'");
  }
  // The station uploads under its own number.
  con->Execute("update t_fwzxx set newfwzh='" + Number(i) + "', oldfwzh='', fwzhtzrq=''");
  con->Commit();
}

}  // namespace bench::night
