// The table catalogue: the fixed, ordered steps a station procedure works through for one
// station and branch, as one table (kCatalogue in table_catalogue.cc) in step order. A table
// step copies a table through ExportTable under its start, success and failure messages, with
// the engine's rules for that table (master document, delete keys, special handling) in the
// same row. Between the table steps the catalogue runs the local work-order procedure,
// repairs gaps in this month's work orders and in the visits, removes visits and orders the
// station no longer holds, synchronises order states and zeroes the central stock before the
// non-zero stock is sent; a repair step names the table steps whose tables it sends again.
//
// A failing table step logs its failure message and ends the procedure. The completion
// callback (upload request flag, import history) runs after the member table, before the
// operation log; a branch never sends the two standard libraries. The local work-order
// procedure's failure is thrown to the caller, which ends the run. Errors inside the repair
// and synchronisation steps are ignored.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "uploader/export_engine.h"
#include "uploader/export_rules.h"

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

enum class StepKind {
  kTable,               // ExportTable under the row's messages
  kWorkOrderProcedure,  // " exec psUpdateWtsHF ..." on the local database
  kWorkOrderGapRepair,  // this month's work orders the centre lacks, sent again
  kVisitRepair,         // visits the centre lacks sent again; open visits the station no
                        // longer holds open deleted centrally
  kOrderStateSync,      // central orders not in state '6' follow the local state
  kStockZeroing,        // the station's central stock set to 0
  kCompletion,          // "导出完成", then the upload request flag and the import history
  kDone,                // "导出完成"
};

// The rows a table step selects: the filter of the call (plain tables only).
enum class RowFilter {
  kTime,    // TimeFilter
  kCpDm,    // CpDmFilter
  kCp,      // CpFilter
  kAll,     // " and 1=1 "
  kStock,   // " and sl<>0 "
  kDetail,  // none: the master documents choose the rows
};

enum class Site { kEvery, kMainSiteOnly };  // kMainSiteOnly: skipped for a branch

struct CatalogueStep {
  int no;
  StepKind kind;
  const char* table;    // as the statements spell it; nullptr for a step that is no table
  const char* display;  // display name of the table
  RowFilter filter;
  const char* start;  // messages; start nullptr: none
  const char* success;
  const char* failure;
  Site site;
  // The engine's rules for the table. by_display: the engine takes this row for the table
  // only under this display name (T_WTS_CL, whose master the display name chooses).
  bool by_display;
  TableRules rules;
  // Repair steps: the numbers of the table steps whose tables they send again.
  std::array<int, 3> resend;
};

// Every step, in order.
std::span<const CatalogueStep> Catalogue();

// The table step whose rules the engine applies to `table` (any case) called under
// `display`; nullptr for a table the catalogue does not hold (copied as a plain table that
// is never deleted centrally).
const CatalogueStep* TableStepOf(std::string_view table, std::string_view display);

struct CatalogueOutcome {
  bool completed_history = false;  // the completion callback ran (tables 1 to 30 sent)
  bool all_steps = false;          // every step ran to the end
};

CatalogueOutcome RunCatalogue(const ExportContext& ctx, const StationWindow& w,
                              const std::function<void()>& complete);

}  // namespace uploader
