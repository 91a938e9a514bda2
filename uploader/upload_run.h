// One upload run: a pass over every station and branch of the local repair database.
//
// For each station (highest number first, branches in ascending order; "000000" and
// "999999" never) the run reports to the after-sales server (interval into configure.ini,
// published version, the day's wxyyfwqrz row), works out the window of changed rows from
// the after-sales import history, has the table catalogue copied to the central repair
// server, and records the import history row that starts the next window.
//
// Connection failures end the run or skip the station as the log says, and ask the shell
// for a restart (SharedValues::RestartRequest). Any other unguarded error ends the run.
// A stop request ends the run after the statement batch in flight.
//
//   UploadRun run(options);
//   RunSummary s = run.Execute();   // blocks; runs on the caller's thread
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "database/value.h"
#include "uploader/export_engine.h"
#include "uploader/run_observer.h"
#include "uploader/shared_values.h"

namespace db {
class Connection;
}
namespace remote {
class Connection;
}

namespace uploader {

inline constexpr const char* kRepairProgId = "Ledgerwell.DMSRemoteServer";
inline constexpr const char* kRepairClsid = "{FB49D2AD-805C-4D87-B123-F1BF50A41113}";
inline constexpr const char* kAfterSalesProgId = "Harrowgate.HarrowgateRemote";
inline constexpr const char* kAfterSalesClsid = "{1224D098-96D8-45AB-9A89-C05676DACECD}";

// How one station procedure ended.
struct StationReport {
  std::string fwzh;
  std::string fc;
  std::string upload_number;
  bool history_written = false;  // the import history row was recorded
  bool completed = false;        // every catalogue step ran
  std::string note;              // why it did not complete (the log text), else empty
  std::string repair_host;       // the central repair server's host that took the station
  bool has_window = false;       // the window below was worked out
  common::LocalTime window_start;
  common::LocalTime window_end;
};

struct RunSummary {
  bool ran_to_end = false;  // the station list was walked to its end
  std::string ended_by;     // why the run ended early (log text or error message)
  std::vector<StationReport> stations;
  TimeSplit time_split;  // of every table the run exported
  bool AllCompleted() const;
};

struct RunOptions {
  std::string connection_string;           // UploadConnectionString
  std::string fallback_connection_string;  // UploadFallbackConnectionString
  std::string address_list;                // CentralAddressList
  // SpreadCentralHosts: a station opening a connection starts at the host of the list its
  // number picks (central_hosts.h) instead of the first.
  bool spread_central_hosts = false;
  uint16_t repair_port = 211;
  uint16_t after_sales_port = 211;
  std::string ini_path;  // configure.ini: the run writes upLoadSet/sjsjjg
  SharedValues* shared = nullptr;
  std::function<void(std::string_view)> log;  // the service's WriteLog
  const std::atomic<bool>* stop = nullptr;    // optional
  int connect_timeout_ms = 5000;
  // Progress (optional): every table call and every station's end.
  std::function<void(const StationReport&, const TableReport&)> on_table;
  std::function<void(const StationReport&)> on_station;
  // Told everything the run does (see run_observer.h); not owned.
  std::vector<RunObserver*> observers;
};

// The upload interval in minutes that the after-sales server's sjsjjg holds: a whole number
// of 0 or more (NULL, or no row, is 0, which the run turns into 30). nullopt for anything else
// (a fraction, a negative number, text); the run then logs it and keeps the interval it had.
std::optional<int> IntervalMinutesOf(const db::Value& sjsjjg);

class UploadRun {
 public:
  explicit UploadRun(RunOptions options);
  ~UploadRun();
  UploadRun(const UploadRun&) = delete;
  UploadRun& operator=(const UploadRun&) = delete;

  RunSummary Execute();

 private:
  struct Objects;
  void Body(Objects& o, RunSummary& summary);
  void ReportToAfterSales(Objects& o, const std::string& fwzh);
  StationReport UploadStation(Objects& o, const std::string& fwzh, const std::string& fc,
                              const std::string& brand, const std::string& address_list,
                              std::string upload_number);
  bool OpenRemote(remote::Connection& c, uint16_t port, const std::string& list,
                  const std::string& fwzh);

  RunOptions o_;
  TimeSplit time_split_;
  int interval_ = 0;  // kept from the previous station when the interval query fails
};

}  // namespace uploader
