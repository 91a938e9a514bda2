// RunMetrics: the upload runs counted in the process's metrics (common/metrics/metrics.h):
//
//   ferrysend_runs_total{result}                 runs ended: "completed" (every station
//                                                completed), "incomplete", "ended early"
//   ferrysend_stations_total{result}             stations ended: "completed", "failed"
//   ferrysend_statements_total                   statements sent to the central server
//   ferrysend_run_seconds                        histogram of the time runs took
//   ferrysend_last_run_seconds                   time the last run took
//   ferrysend_last_completed_run_timestamp_seconds  when the last completed run ended (Unix
//                                                time; 0: none since the start)
//   ferrysend_run_in_progress                    1 while a run works
#pragma once

#include <chrono>

#include "uploader/run_observer.h"

namespace uploader {

class RunMetrics : public RunObserver {
 public:
  RunMetrics();
  void OnRunStart() override;
  void OnTable(const StationReport& station, const TableReport& table) override;
  void OnStation(const StationReport& station) override;
  void OnRunEnd(const RunSummary& summary) override;

 private:
  std::chrono::steady_clock::time_point began_;
};

}  // namespace uploader
