// ExportTable: copies the rows of one local table that belong to one station and branch
// into the same table of the central repair database.
//
// The engine reads the table's columns from the local system catalogue at every call,
// selects the rows (plain tables through the caller's filter, detail tables through their
// master documents), and turns each row into a delete of the central copy followed by an
// insert of the local values (export_rules.h). The statements go to the central server's
// "exesql" in batches of up to 2000, each of which the server runs in one transaction; "0"
// means the batch was rolled back. Rows are streamed from the local database, so memory
// does not grow with the table.
//
// Returns true when every row was sent and every batch accepted; otherwise false with the
// reason in the log. A stop request (the service ending) is honoured after the batch in
// flight: the call returns false and what was accepted stays applied, so nothing is half
// written. Runs on the upload thread, one call at a time, on that run's connections.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "database/connection.h"
#include "uploader/remote_server.h"

namespace uploader {

struct CatalogueStep;

inline constexpr size_t kBatchLimit = 2000;

// What one call did, for progress reports.
struct TableReport {
  std::string table;
  std::string display;
  long long rows = 0;
  long long statements = 0;
  int batches = 0;
  bool ok = false;
  double seconds = 0;  // the call's time
};

struct ExportContext {
  db::Connection* local = nullptr;
  RemoteServer* central = nullptr;
  std::function<void(std::string_view)> log;         // the service's WriteLog
  const std::atomic<bool>* stop = nullptr;           // optional: end after the current batch
  std::function<void(const TableReport&)> on_table;  // optional: after every call
  // Optional: before every call, with the table and its display name.
  std::function<void(const std::string& table, const std::string& display)> on_table_start;
  // Optional: the row counts a gap-repair step compared (`what` names the table).
  std::function<void(std::string_view what, size_t local, size_t central)> on_compare;
  size_t batch_limit = kBatchLimit;
};

// Copies `table` under the rules its catalogue entry gives for `display` (TableStepOf).
bool ExportTable(const ExportContext& ctx, const std::string& table, const std::string& display,
                 const std::string& filter, const std::string& upload_number,
                 const std::string& fwzh, const std::string& fc);

// Copies the table of a table step of the catalogue under that step's rules.
bool ExportTable(const ExportContext& ctx, const CatalogueStep& step, const std::string& filter,
                 const std::string& upload_number, const std::string& fwzh, const std::string& fc);

}  // namespace uploader
