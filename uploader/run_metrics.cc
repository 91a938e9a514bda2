/*
 * Feeds upload-run events into the process's metrics: a gauge while a run works, counters of
 * statements, stations and runs by result, and the duration of each run. The fixed series live in
 * one function-static Series created on first use, so each is registered once; the constructor
 * forces that creation so the series show from the start. OnRunStart records the steady-clock
 * start that OnRunEnd measures from, so the two must come in pairs.
 */
#include "uploader/run_metrics.h"

#include "common/metrics/metrics.h"
#include "uploader/upload_run.h"

namespace uploader {

namespace {

struct Series {
  prometheus::Gauge& in_progress =
      metrics::GetGauge("ferrysend_run_in_progress", "1 while an upload run works.");
  prometheus::Counter& statements = metrics::GetCounter(
      "ferrysend_statements_total", "Statements sent to the central repair server.");
  prometheus::Histogram& run_seconds =
      metrics::GetHistogram("ferrysend_run_seconds", "Time upload runs took.",
                            {1, 5, 15, 30, 60, 120, 300, 600, 1200, 1800, 3600, 7200});
  prometheus::Gauge& last_seconds =
      metrics::GetGauge("ferrysend_last_run_seconds", "Time the last upload run took.");
  prometheus::Gauge& last_completed = metrics::GetGauge(
      "ferrysend_last_completed_run_timestamp_seconds",
      "When the last upload run in which every station completed ended (Unix time).");
};

Series& TheSeries() {
  static Series s;
  return s;
}

prometheus::Gauge& InProgress() {
  return TheSeries().in_progress;
}

}  // namespace

RunMetrics::RunMetrics() {
  TheSeries();  // every series shows from the start, at 0
}

void RunMetrics::OnRunStart() {
  began_ = std::chrono::steady_clock::now();
  InProgress().Set(1);
}

void RunMetrics::OnTable(const StationReport&, const TableReport& table) {
  TheSeries().statements.Increment(static_cast<double>(table.statements));
}

void RunMetrics::OnStation(const StationReport& station) {
  // The labelled counter is looked up on each event, with the station's result as its label.
  metrics::GetCounter("ferrysend_stations_total", "Stations and branches uploaded, by result.",
                      {{"result", station.completed ? "completed" : "failed"}})
      .Increment();
}

void RunMetrics::OnRunEnd(const RunSummary& summary) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
  Series& s = TheSeries();
  // A run that did not reach its end is "ended early" even if every station reported so far
  // completed.
  const char* result = !summary.ran_to_end      ? "ended early"
                       : summary.AllCompleted() ? "completed"
                                                : "incomplete";
  metrics::GetCounter("ferrysend_runs_total", "Upload runs ended, by result.", {{"result", result}})
      .Increment();
  s.run_seconds.Observe(seconds);
  s.last_seconds.Set(seconds);
  // Wall-clock time is stored here, while durations use the steady clock so clock changes do not
  // distort them.
  if (summary.AllCompleted()) {
    s.last_completed.Set(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
  }
  // The in-progress flag drops only after all end values are set.
  InProgress().Set(0);
}

}  // namespace uploader
