// RunObserver: what an upload run tells those who watch it (the run report, the metrics, the
// window's progress), in order, on the run's own thread:
//
//   OnRunStart -> OnStationList(count) -> for each station:
//       (OnTableStart -> OnTable | OnCompare)* -> OnStation
//   -> OnRunEnd(summary)
//
// OnStationList is missing when the run ends before it has its station list (the local
// database cannot be opened). OnCompare reports the row counts a gap-repair step compared
// before it sent what the centre lacked. An observer must not throw and must not block long:
// the run waits for it.
#pragma once

#include <cstddef>
#include <string_view>

namespace uploader {

struct StationReport;
struct TableReport;
struct RunSummary;

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void OnRunStart() {}
  virtual void OnStationList(size_t /*stations*/) {}
  // A table's export begins (`table`, its display name).
  virtual void OnTableStart(const StationReport& /*station*/, std::string_view /*table*/,
                            std::string_view /*display*/) {}
  // A table's export ended. `station` holds the station, branch, upload number and window.
  virtual void OnTable(const StationReport& /*station*/, const TableReport& /*table*/) {}
  // `what`: the table compared ("T_WTS", "T_HF", "T_HF hfzt='0'").
  virtual void OnCompare(const StationReport& /*station*/, std::string_view /*what*/,
                         size_t /*local*/, size_t /*central*/) {}
  virtual void OnStation(const StationReport& /*station*/) {}
  virtual void OnRunEnd(const RunSummary& /*summary*/) {}
};

}  // namespace uploader
