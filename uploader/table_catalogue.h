// The table catalogue: the fixed, ordered steps a station procedure works through for one
// station and branch. Table steps copy a table through ExportTable under their start,
// success and failure messages; between them the catalogue runs the local work-order
// procedure, repairs gaps in this month's work orders and visits, removes visits and
// orders the station no longer holds, synchronises order states and zeroes the central
// stock before the non-zero stock is sent.
//
// A failing table step logs its failure message and ends the procedure. The completion
// callback (upload request flag, import history) runs after the member table, before the
// operation log; a branch never sends the two standard libraries. The local work-order
// procedure's failure is thrown to the caller, which ends the run.
#pragma once

#include <functional>
#include <string>

#include "common/clock.h"
#include "uploader/export_engine.h"

namespace uploader {

// What the station procedure prepared for the catalogue.
struct StationWindow {
  std::string fwzh;           // station number of the local rows
  std::string fc;             // branch code
  std::string upload_number;  // station number on the central side
  std::string brand;          // "Tarvik"
  common::LocalTime window_start;
  common::LocalTime window_end;
  std::string time_filter;
  std::string cp_dm_filter;
  std::string cp_filter;
};

// Composes the three filters of `w` from its window and brand.
void ComposeFilters(StationWindow& w);

struct CatalogueOutcome {
  bool completed_history = false;  // the completion callback ran (tables 1 to 30 sent)
  bool all_steps = false;          // every step ran to the end
};

CatalogueOutcome RunCatalogue(const ExportContext& ctx, const StationWindow& w,
                              const std::function<void()>& complete);

}  // namespace uploader
