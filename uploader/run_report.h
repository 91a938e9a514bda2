// RunReport: one JSON report per upload run, written into a folder of its own and kept a set
// number of days.
//
// The reporter is a RunObserver of one run. It also takes the run's log lines (OnLog), so a
// table that fails carries the reason the export engine logged just before it ended. After
// the run:
//
//   RunReporter reporter;                 // per run
//   options.observers.push_back(&reporter);
//   options.log = ... also reporter.OnLog(line) ...
//   run.Execute();
//   std::string path = WriteRunReport(reporter.report(), folder);   // throws on failure
//   PruneRunReports(folder, days, now);
//
// File: <folder>/run-<yyyymmdd>-<hhmmss>.json (a "-2", "-3", ... before ".json" when two runs
// start in the same second), written through a temporary file and a rename, so a reader never
// sees half a report. Format (UTF-8 JSON; times are local "yyyy-mm-dd hh:mm:ss"):
//
//   { "program": "Ferrysend", "version": "...", "start": "...", "end": "...", "seconds": 12.5,
//     "result": "completed" | "incomplete" | "ended early", "ended_by": "..." (or ""),
//     "station_count": 3 (stations listed; null when the list was not read),
//     "stations": [
//       { "fwzh": "...", "fc": "...", "upload_number": "...",
//         "window_start": "...", "window_end": "..." (null when not worked out),
//         "result": "completed" | "failed", "history_written": true, "failure": "" or text,
//         "seconds": 3.2,
//         "tables": [ { "table": "T_XS", "display": "销售表", "rows": 10, "statements": 20,
//                       "batches": 1, "seconds": 0.4, "ok": true, "failure": "",
//                       "time": { "read": 0.1, "build": 0.1, "wait": 0.2, "central": 0.3 } } ],
//         "compared": [ { "table": "T_WTS", "local": 12, "central": 10 } ] } ],
//     "time": { "read": 1.0, "build": 0.8, "wait": 2.5, "central": 3.9 } }
//
// "time" splits the time of a table's export, and of all of the run's exports, on the upload
// thread: reading the station database, building statements, waiting for the centre's
// answers; "central" is the time batches were in flight at the centre, which overlaps the
// reading and building of the next batch (TableReport).
//
// "result" of the run: "completed" when every station listed completed, "ended early" when
// the run stopped before the end of its list, else "incomplete". A station's "seconds" run
// from the end of the previous station (or the start of the run) to its own end, so they hold
// its after-sales report as well as its tables. Several calls of one table (the gap repairs
// send single documents again) are separate entries, in order.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "uploader/run_observer.h"
#include "uploader/upload_run.h"

namespace uploader {

inline constexpr const char* kDefaultReportFolder = "reports";
inline constexpr int kDefaultReportDays = 30;

class RunReporter : public RunObserver {
 public:
  // `clock` gives the start and end times (default: common::CurrentClock()).
  explicit RunReporter(const common::Clock* clock = nullptr);

  void OnLog(std::string_view line);
  void OnRunStart() override;
  void OnStationList(size_t stations) override;
  void OnTable(const StationReport& station, const TableReport& table) override;
  void OnCompare(const StationReport& station, std::string_view what, size_t local,
                 size_t central) override;
  void OnStation(const StationReport& station) override;
  void OnRunEnd(const RunSummary& summary) override;

  const nlohmann::json& report() const { return report_; }

 private:
  nlohmann::json& Current(const StationReport& station);
  double SecondsSince(std::chrono::steady_clock::time_point t) const;

  const common::Clock& clock_;
  nlohmann::json report_;
  nlohmann::json current_;  // the station in progress (null: none)
  std::string last_line_;   // logged since the last table or station event
  std::chrono::steady_clock::time_point run_began_, station_began_;
};

// Writes `report` into `folder` (created when missing); returns the file's path. Throws
// std::runtime_error naming the file when it cannot be written.
std::string WriteRunReport(const nlohmann::json& report, const std::string& folder);

// Removes the reports (only files named run-<yyyymmdd>-*.json) of `folder` whose day is more
// than `days` days before `today`. Returns how many it removed; errors are skipped.
int PruneRunReports(const std::string& folder, int days, const common::LocalTime& today);

// A short table of the report for a terminal: one line per station and branch (result,
// tables, rows, statements, seconds, failure), then the run's line.
std::string FormatRunReportTable(const nlohmann::json& report);

}  // namespace uploader
