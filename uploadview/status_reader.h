// Reads the upload status from the after-sales database (t_fwzxx, t_drjl, wxyyfwqrz, fwzk,
// cssz) and the central repair database (the catalogue tables), through the database layer on
// any backend. It only reads: connections are opened read-only where the backend can (see
// ReadOnlyConnectionString) and no statement it sends writes.
//
//   StatusReader reader({after_sales_cs, central_cs, 30});
//   Snapshot s = reader.ReadAll(clock.Now(), rules);           // the station list
//   StationDetail d = reader.ReadStation("370101", clock.Now(), rules);
//
// Thread safety: every public method may be called from any thread; calls are serialised on
// the reader's connections. A connection that fails is closed and opened again by the next
// call. Errors are returned in the results (`error`), never thrown.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "database/connection.h"
#include "uploadview/station_status.h"

namespace uploadview {

struct ReaderSettings {
  std::string after_sales;  // connection string of the after-sales database
  std::string central;      // connection string of the central repair database (may be empty)
  int command_timeout_s = 30;
  int connect_timeout_s = 15;
};

struct Snapshot {
  common::LocalTime taken_at;
  std::vector<StationRow> rows;   // by station number and branch, judged at taken_at
  std::string published_version;  // cssz "ZD": the newest uploader version
  std::string error;              // why the read failed; rows are empty then
  double read_ms = 0;             // time the queries took
};

struct UploadRecord {
  std::string fc;
  std::string wjm;
  std::string scsj;  // "yyyy-mm-dd hh:mm:ss"
  std::string drbz;
  std::string drsj;
  std::string bbh;
};

struct TableCount {
  std::string name;
  std::string display_name;
  std::vector<std::pair<std::string, int64_t>> per_branch;  // branch code, central rows
  std::string error;                                        // when this count failed
};

struct StationDetail {
  std::string fwzh;
  bool found = false;                 // the station is known to the after-sales database
  std::vector<StationRow> branches;   // judged at the time of the read
  std::vector<UploadRecord> uploads;  // the newest 30 t_drjl rows of the station
  std::vector<TableCount> central;    // per catalogue table
  std::string central_error;          // the central database could not be read at all
  std::string error;                  // the after-sales database could not be read
};

inline constexpr int kStationUploads = 30;

// The statements ReadAll sends to the after-sales database at `now`, in order, with their
// parameters (for benchmarks).
std::vector<std::pair<std::string, db::Params>> ListQueries(const common::LocalTime& now);

// True for a station number the pages accept: 1 to 10 letters or digits.
bool IsStationNumber(std::string_view text);

// `cs` with the request to open the database read-only ("Mode=Read"), unless it has a Mode.
std::string ReadOnlyConnectionString(const std::string& cs);

class StatusReader {
 public:
  explicit StatusReader(ReaderSettings settings);
  ~StatusReader();

  Snapshot ReadAll(const common::LocalTime& now, const StateRules& rules);
  StationDetail ReadStation(const std::string& fwzh, const common::LocalTime& now,
                            const StateRules& rules);

 private:
  db::Connection& AfterSales();
  db::Connection& Central();

  ReaderSettings settings_;
  std::mutex mutex_;  // guards the connections
  std::unique_ptr<db::Connection> after_sales_;
  std::unique_ptr<db::Connection> central_;
};

}  // namespace uploadview
