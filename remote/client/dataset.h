// ClientDataset: an in-memory record set with a change log, opened from a provider or built
// locally.
//
//   remote::ClientDataset ds(connection, "tmp_dsp");
//   ds.SetCommandText("select * from wxyyfwqrz where fwzh = :fwzh");
//   ds.SetParam("fwzh", "1234567");
//   ds.Open();
//   if (ds.RecordCount() == 0) { ds.Append(); ds.Set("fwzh", "1234567"); ds.Post(); }
//   int errors = ds.ApplyUpdates(0);   // 0: roll back at the first error
//
// Opening fetches every row of the provider with the command text (empty = the provider's
// current statement) and the parameters. Rows are navigated with First/Next/Prior/Last/Eof;
// values are read and written by field name (ASCII case ignored). Editing follows the usual
// states: Edit() or Append()/Insert() start a change of the current or a new row in a buffer,
// Set() writes into the buffer, Post() keeps it (Cancel() drops it); Delete() removes the
// current row. Every posted change stays in the change log until ApplyUpdates sends it:
// modified rows keep their values as fetched, so the server locates them by those.
// Nested record sets (kNested fields) are datasets of their own per row (Nested()); their
// changes travel with their master's row in the same delta.
//
// ApplyUpdates(max_errors) builds the delta (deleted rows first, then inserted, modified and
// rows whose nested record sets changed), sends it and reconciles the answer: when the
// server committed, rows written without error leave the change log and take the values the
// server returned (return changes, refresh); rows that failed stay in the change log with
// their message (RecordErrorText, Errors). When the server rolled back, every change stays.
// Inserted nested rows take their master's values in NULL fields of the same name before
// they are sent (the server fills link columns the same way).
//
// A local dataset (no provider): SetFields() then CreateDataSet(), or LoadPacket(); Data()
// gives its rows as a data packet, for example to pass as a call argument.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "remote/data_packet.h"
#include "remote/module.h"
#include "remote/variant.h"

namespace remote {

class Connection;

// What a client dataset needs of an application server: a remote connection or a module in
// the same process.
class AppServer {
 public:
  virtual ~AppServer() = default;
  virtual GetRecordsResult GetRecords(const GetRecordsRequest& request) = 0;
  virtual ApplyUpdatesResult ApplyUpdates(const ApplyUpdatesRequest& request) = 0;
  virtual void Execute(const std::string& provider, const std::string& command_text,
                       std::vector<RequestParam>& params, Variant& owner_data) = 0;
};

// Adapters; the connection or module must outlive the adapter.
std::shared_ptr<AppServer> AppServerOf(Connection& connection);
std::shared_ptr<AppServer> AppServerOf(Module& module);

// A record that the server did not write, as the last ApplyUpdates left it.
struct ReconcileError {
  RowState kind = RowState::kUnchanged;  // the change that failed
  int record = -1;                       // index among the visible rows; -1 for a deleted row
  std::string detail;                    // nested field name when a detail row failed; else empty
  int detail_record = -1;  // index of that row in the nested dataset (-1 when deleted)
  std::string message;
};

class ClientDataset {
 public:
  enum class State { kInactive, kBrowse, kEdit, kInsert };

  ClientDataset();
  ClientDataset(Connection& connection, std::string provider);
  ClientDataset(Module& module, std::string provider);
  ClientDataset(std::shared_ptr<AppServer> server, std::string provider);
  ~ClientDataset();
  ClientDataset(const ClientDataset&) = delete;
  ClientDataset& operator=(const ClientDataset&) = delete;

  // ---- provider, statement, parameters ----
  const std::string& provider() const { return provider_; }
  void SetCommandText(std::string text) { command_text_ = std::move(text); }
  const std::string& command_text() const { return command_text_; }
  // Sets (or adds) the parameter of that name (ASCII case ignored).
  void SetParam(std::string_view name, Variant value);
  void ClearParams() { params_.clear(); }
  std::vector<RequestParam>& params() { return params_; }

  // Fetches all rows; replaces whatever the dataset held. Throws RemoteError or whatever
  // the server's error is.
  void Open();
  // Runs the command text on the provider without rows.
  void Execute();
  void Close();
  bool active() const { return state_ != State::kInactive; }
  State state() const { return state_; }

  // ---- local datasets ----
  void SetFields(std::vector<FieldDef> fields);
  // Empty and active with the fields set.
  void CreateDataSet();
  // Replaces fields and rows with the packet's (rows as unchanged).
  void LoadPacket(const DataPacket& packet);
  void LoadPacket(DataPacket&& packet);
  // Fields and visible rows, pending changes included, as an unchanged record set.
  DataPacket Data() const;
  // Removes every row and the change log; stays active.
  void EmptyDataSet();

  // ---- fields and navigation ----
  const std::vector<FieldDef>& fields() const { return fields_; }
  int FieldIndex(std::string_view name) const;  // -1 when absent
  int RecordCount() const { return static_cast<int>(rows_.size()); }
  bool IsEmpty() const { return rows_.empty(); }
  void First();
  void Next();
  void Prior();
  void Last();
  // Moves to the row at `index` (0-based).
  void MoveTo(int index);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  int RecNo() const { return cur_; }  // -1 when there is no row

  // The current value (the edit buffer's while editing). Throws RemoteError for an unknown
  // field or when there is no current row.
  const db::Value& Get(std::string_view field) const;
  std::string Text(std::string_view field) const { return Get(field).ToText(); }
  bool IsNull(std::string_view field) const { return Get(field).is_null(); }

  // ---- editing ----
  void Edit();
  void Append();
  void Insert();
  void Set(std::string_view field, db::Value value);
  void Post();
  void Cancel();
  void Delete();

  // The nested dataset of the current row (or of the row being edited).
  ClientDataset& Nested(std::string_view field);

  // ---- change log ----
  // Changed rows: inserted, modified and deleted, nested ones included.
  int ChangeCount() const;
  // The delta ApplyUpdates would send.
  DataPacket Delta() const;
  // Sends the changes; returns the number of records that failed. Posts a pending edit first.
  int ApplyUpdates(int max_errors);
  // Drops every pending change (rows return to their fetched values).
  void CancelUpdates();
  // Accepts every pending change as unchanged without sending it.
  void MergeChangeLog();
  const std::vector<ReconcileError>& Errors() const { return errors_; }
  // The message the last ApplyUpdates left on the current row ("" when none).
  std::string RecordErrorText() const;

 private:
  struct Record {
    RowState state = RowState::kUnchanged;
    std::vector<db::Value> values;
    std::vector<db::Value> original;                     // modified rows: as fetched
    std::vector<std::unique_ptr<ClientDataset>> nested;  // one per kNested field
    std::string error;
  };
  struct DeltaRef {
    bool deleted = false;
    size_t index = 0;  // in rows_ or deleted_
    RowState state = RowState::kUnchanged;
    std::vector<std::vector<DeltaRef>> nested;  // per nested field, the nested delta's rows
  };
  // Messages of failed records: by delta row, and by (delta row, nested field, detail row).
  struct Failures;

  void RequireActive() const;
  void RequireBrowse(const char* what) const;
  int RequireField(std::string_view name) const;
  Record NewRecord() const;
  Record RecordFromRow(DataRow&& row) const;
  std::unique_ptr<ClientDataset> NestedFor(size_t field, DataPacket* packet) const;
  size_t NestedOrdinal(size_t field) const;
  void UpdateCursorFlags();
  DataRow RecordToRow(const Record& r, bool as_deleted) const;
  DataPacket BuildDelta(std::vector<DeltaRef>* refs) const;
  bool HasChanges() const;
  // Marks failed rows and, when `merge`, takes the rows written without error out of the
  // change log. `failures` covers this level (and the first nested level when top-level).
  void ReconcileLevel(const std::vector<DeltaRef>& refs, const Failures& failures, bool top,
                      bool merge);
  void AcceptAll();
  void DropChanges();
  // Inserted nested rows take their master's values in NULL fields of the same name, so the
  // copy kept after applying matches the row the server wrote.
  void FillNestedLinks();

  std::shared_ptr<AppServer> server_;
  std::string provider_;
  std::string command_text_;
  std::vector<RequestParam> params_;

  std::vector<FieldDef> fields_;
  std::vector<Record> rows_;
  std::vector<Record> deleted_;
  State state_ = State::kInactive;
  int cur_ = -1;
  bool eof_ = true;
  bool bof_ = true;
  Record buffer_;
  int insert_at_ = -1;
  std::vector<ReconcileError> errors_;
};

}  // namespace remote
