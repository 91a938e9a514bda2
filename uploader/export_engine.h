// ExportTable: copies the rows of one local table that belong to one station and branch
// into the same table of the central repair database.
//
// The engine reads the table's columns from the local system catalogue at every call,
// selects the rows (plain tables through the caller's filter, detail tables through their
// master documents), and turns each row into a delete of the central copy followed by an
// insert of the local values (export_rules.h). The statements go to the central server's
// "exesql" in batches of up to 2000, each of which the server runs in one transaction; "0"
// means the batch was rolled back. A batch is sent on a thread of its own while the engine
// reads on and builds the next one (export_engine_sender.h); the next is sent only after the
// centre accepted the one before, so nothing follows a batch that was rolled back. Rows are
// streamed from the local database, so memory does not grow with the table.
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
  long long statements = 0;  // statements sent
  int batches = 0;           // batches the centre answered
  bool ok = false;
  double seconds = 0;  // the call's time
  // Where the call's time went, on the upload thread: reading the local database (the column
  // catalogue and the rows), building statements, waiting for the centre (the container's
  // opening and the answers). The next batch is built while the centre runs the current one,
  // so central_seconds, the time batches were in flight, overlaps the other three.
  double read_seconds = 0;
  double build_seconds = 0;
  double wait_seconds = 0;
  double central_seconds = 0;
};

// The time split of calls added up, for a station or a run.
struct TimeSplit {
  double read_seconds = 0;
  double build_seconds = 0;
  double wait_seconds = 0;
  double central_seconds = 0;

  void Add(const TableReport& table);
  // "time split: read 1.2 s, build 0.8 s, waiting for the centre 3.1 s (batches at the centre
  // 4.0 s)"
  std::string Describe() const;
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
