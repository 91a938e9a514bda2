// Client datasets: rows, edit buffer, change log, delta and reconciliation.
#include "remote/client/dataset.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "common/text_util.h"
#include "remote/client/connection.h"

namespace remote {

namespace {

// Forwards each dataset request over a remote Connection; it keeps only a reference, so the
// Connection must outlive every dataset that shares this adapter.
class ConnectionServer final : public AppServer {
 public:
  explicit ConnectionServer(Connection& c) : c_(c) {}
  GetRecordsResult GetRecords(const GetRecordsRequest& r) override { return c_.GetRecords(r); }
  ApplyUpdatesResult ApplyUpdates(const ApplyUpdatesRequest& r) override {
    return c_.ApplyUpdates(r);
  }
  void Execute(const std::string& provider, const std::string& text,
               std::vector<RequestParam>& params, Variant& owner) override {
    c_.Execute(provider, text, params, owner);
  }

 private:
  Connection& c_;
};

// Forwards each request to an in-process Module without any transport; as with ConnectionServer,
// the Module must outlive the adapter.
class ModuleServer final : public AppServer {
 public:
  explicit ModuleServer(Module& m) : m_(m) {}
  GetRecordsResult GetRecords(const GetRecordsRequest& r) override { return m_.GetRecords(r); }
  ApplyUpdatesResult ApplyUpdates(const ApplyUpdatesRequest& r) override {
    return m_.ApplyUpdates(r);
  }
  void Execute(const std::string& provider, const std::string& text,
               std::vector<RequestParam>& params, Variant& owner) override {
    m_.Execute(provider, text, params, owner);
  }

 private:
  Module& m_;
};

}  // namespace

std::shared_ptr<AppServer> AppServerOf(Connection& connection) {
  return std::make_shared<ConnectionServer>(connection);
}
std::shared_ptr<AppServer> AppServerOf(Module& module) {
  return std::make_shared<ModuleServer>(module);
}

// Server errors from ApplyUpdates, keyed by delta row position; a nested error is keyed by (delta
// row, field index of the nested field, row position within that field's nested delta).
struct ClientDataset::Failures {
  std::map<int, std::string> rows;
  std::map<std::tuple<int, int, int>, std::string> details;  // (row, field, detail row)
};

ClientDataset::ClientDataset() = default;
ClientDataset::ClientDataset(Connection& connection, std::string provider)
    : server_(AppServerOf(connection)), provider_(std::move(provider)) {}
ClientDataset::ClientDataset(Module& module, std::string provider)
    : server_(AppServerOf(module)), provider_(std::move(provider)) {}
ClientDataset::ClientDataset(std::shared_ptr<AppServer> server, std::string provider)
    : server_(std::move(server)), provider_(std::move(provider)) {}
ClientDataset::~ClientDataset() = default;

// ---- provider --------------------------------------------------------------------------

void ClientDataset::SetParam(std::string_view name, Variant value) {
  // Names match with case ignored, so SetParam("ID", 1) followed by SetParam("id", 2) leaves one
  // parameter, still named "ID", holding 2.
  for (RequestParam& p : params_) {
    if (common::EqualsIgnoreCase(p.name, name)) {
      p.value = std::move(value);
      return;
    }
  }
  RequestParam p;
  p.name = std::string(name);
  p.value = std::move(value);
  params_.push_back(std::move(p));
}

void ClientDataset::Open() {
  if (!server_) throw RemoteError("The dataset has no provider to open");
  GetRecordsRequest request;
  request.provider = provider_;
  request.count = -1;
  request.command_text = command_text_;
  request.params = params_;
  GetRecordsResult result = server_->GetRecords(request);
  // LoadPacket replaces both the fields and the rows with what the server sent, and leaves the
  // cursor on the first row.
  LoadPacket(std::move(result.packet));
}

void ClientDataset::Execute() {
  if (!server_) throw RemoteError("The dataset has no provider to run the command on");
  Variant owner;
  // params_ is passed by reference, so values the server writes into the parameters stay in the
  // dataset; the owner data is dropped.
  server_->Execute(provider_, command_text_, params_, owner);
}

void ClientDataset::Close() {
  // fields_ is kept, so CreateDataSet can reopen the dataset empty with the same definition.
  rows_.clear();
  deleted_.clear();
  errors_.clear();
  buffer_ = Record();
  state_ = State::kInactive;
  cur_ = -1;
  eof_ = bof_ = true;
}

// ---- local -----------------------------------------------------------------------------

void ClientDataset::SetFields(std::vector<FieldDef> fields) {
  if (active()) throw RemoteError("Cannot change the fields of an open dataset");
  fields_ = std::move(fields);
}

void ClientDataset::CreateDataSet() {
  if (fields_.empty()) throw RemoteError("The dataset has no fields");
  // Closing first drops any rows and change log, so the dataset starts in browse with no rows,
  // cur_ at -1 and both eof_ and bof_ set.
  Close();
  state_ = State::kBrowse;
  UpdateCursorFlags();
}

void ClientDataset::LoadPacket(const DataPacket& packet) {
  DataPacket copy = packet;
  LoadPacket(std::move(copy));
}

void ClientDataset::LoadPacket(DataPacket&& packet) {
  Close();
  fields_ = std::move(packet.fields);
  rows_.reserve(packet.rows.size());
  for (DataRow& row : packet.rows) {
    // For a packet with 3 fields, a row holding 2 values throws "A row of the data packet has 2
    // values for 3 fields"; Close() first discards the rows already loaded, so the dataset is left
    // inactive.
    if (row.values.size() != fields_.size()) {
      size_t n = row.values.size();
      Close();
      throw RemoteError("A row of the data packet has " + std::to_string(n) + " values for " +
                        std::to_string(fields_.size()) + " fields");
    }
    rows_.push_back(RecordFromRow(std::move(row)));
  }
  state_ = State::kBrowse;
  cur_ = rows_.empty() ? -1 : 0;
  UpdateCursorFlags();
}

// Data() holds current values only: row states and originals are not carried, deleted rows are
// left out, and nested record sets are copied recursively in nested-field order.
DataPacket ClientDataset::Data() const {
  DataPacket p;
  p.fields = fields_;
  p.rows.reserve(rows_.size());
  for (const Record& r : rows_) {
    DataRow row;
    row.values = r.values;
    for (const auto& n : r.nested) row.details.push_back(n->Data());
    p.rows.push_back(std::move(row));
  }
  return p;
}

// Unlike Close() the dataset stays open with its fields, but the change log is dropped too, so the
// removed rows are never sent to the server as deletions.
void ClientDataset::EmptyDataSet() {
  RequireActive();
  rows_.clear();
  deleted_.clear();
  errors_.clear();
  buffer_ = Record();
  state_ = State::kBrowse;
  cur_ = -1;
  UpdateCursorFlags();
}

// ---- records ---------------------------------------------------------------------------

size_t ClientDataset::NestedOrdinal(size_t field) const {
  // Counts the nested fields before `field`; with fields [int, nested A, text, nested B], field 3
  // gives 1. Record::nested and DataRow::details are both indexed this way.
  size_t k = 0;
  for (size_t i = 0; i < field; ++i) k += fields_[i].type == FieldType::kNested ? 1 : 0;
  return k;
}

std::unique_ptr<ClientDataset> ClientDataset::NestedFor(size_t field, DataPacket* packet) const {
  auto child = std::make_unique<ClientDataset>();
  if (packet) {
    // A detail packet without its own field list takes the nested field's definition; without any
    // packet the child starts open and empty.
    if (packet->fields.empty()) packet->fields = fields_[field].nested;
    child->LoadPacket(std::move(*packet));
  } else {
    child->fields_ = fields_[field].nested;
    child->state_ = State::kBrowse;
    child->UpdateCursorFlags();
  }
  return child;
}

// A new row is marked inserted, its values default-constructed, and it gets an empty child dataset
// for each nested field.
ClientDataset::Record ClientDataset::NewRecord() const {
  Record r;
  r.state = RowState::kInserted;
  r.values.resize(fields_.size());
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].type == FieldType::kNested) r.nested.push_back(NestedFor(i, nullptr));
  }
  return r;
}

ClientDataset::Record ClientDataset::RecordFromRow(DataRow&& row) const {
  Record r;
  r.state = RowState::kUnchanged;
  r.values = std::move(row.values);
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].type != FieldType::kNested) continue;
    size_t k = NestedOrdinal(i);
    // Details are matched by nested ordinal; a row with fewer detail packets than nested fields
    // gets empty children for the rest.
    r.nested.push_back(NestedFor(i, k < row.details.size() ? &row.details[k] : nullptr));
  }
  return r;
}

// ---- navigation ------------------------------------------------------------------------

void ClientDataset::RequireActive() const {
  if (!active()) throw RemoteError("The dataset is not open");
}

void ClientDataset::RequireBrowse(const char* what) const {
  RequireActive();
  if (state_ != State::kBrowse) {
    throw RemoteError(std::string("Cannot ") + what + " while a row is being edited");
  }
}

int ClientDataset::FieldIndex(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (common::EqualsIgnoreCase(fields_[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

int ClientDataset::RequireField(std::string_view name) const {
  int i = FieldIndex(name);
  if (i < 0) throw RemoteError("Field '" + std::string(name) + "' not found");
  return i;
}

void ClientDataset::UpdateCursorFlags() {
  if (rows_.empty()) {
    cur_ = -1;
    eof_ = bof_ = true;
  } else {
    // Only the position is clamped here; eof_ and bof_ stay as they were while rows exist. With 3
    // rows, a cur_ of 5 becomes 2.
    cur_ = std::clamp(cur_, 0, static_cast<int>(rows_.size()) - 1);
  }
}

void ClientDataset::First() {
  RequireBrowse("move");
  cur_ = rows_.empty() ? -1 : 0;
  eof_ = rows_.empty();
  bof_ = true;
}

void ClientDataset::Last() {
  RequireBrowse("move");
  cur_ = static_cast<int>(rows_.size()) - 1;
  eof_ = true;
  bof_ = rows_.empty();
}

// On the last row Next() leaves cur_ where it is and only sets eof_.
void ClientDataset::Next() {
  RequireBrowse("move");
  if (cur_ + 1 < static_cast<int>(rows_.size())) {
    ++cur_;
    bof_ = false;
  } else {
    eof_ = true;
  }
}

void ClientDataset::Prior() {
  RequireBrowse("move");
  if (cur_ > 0) {
    --cur_;
    eof_ = false;
  } else {
    bof_ = true;
  }
}

void ClientDataset::MoveTo(int index) {
  RequireBrowse("move");
  if (index < 0 || index >= static_cast<int>(rows_.size())) {
    throw RemoteError("Row " + std::to_string(index) + " is out of range");
  }
  cur_ = index;
  eof_ = bof_ = false;
}

// While editing or inserting, reads come from the buffer, so unposted values are visible; the
// returned reference is valid only until the buffer or rows change.
const db::Value& ClientDataset::Get(std::string_view field) const {
  RequireActive();
  size_t i = static_cast<size_t>(RequireField(field));
  if (state_ == State::kEdit || state_ == State::kInsert) return buffer_.values[i];
  if (cur_ < 0) throw RemoteError("The dataset has no current row");
  return rows_[static_cast<size_t>(cur_)].values[i];
}

// ---- editing ---------------------------------------------------------------------------

void ClientDataset::Edit() {
  RequireActive();
  // Calling Edit while already editing or inserting does nothing. Only the values are copied, so
  // buffer_.nested stays empty and nested edits go straight to the row's child.
  if (state_ != State::kBrowse) return;
  if (cur_ < 0) throw RemoteError("The dataset has no row to edit");
  buffer_ = Record();
  buffer_.values = rows_[static_cast<size_t>(cur_)].values;
  state_ = State::kEdit;
}

void ClientDataset::Append() {
  RequireActive();
  // A pending edit or insert is posted first, so starting a new row never discards the previous
  // one.
  if (state_ != State::kBrowse) Post();
  buffer_ = NewRecord();
  insert_at_ = static_cast<int>(rows_.size());
  state_ = State::kInsert;
}

void ClientDataset::Insert() {
  RequireActive();
  if (state_ != State::kBrowse) Post();
  buffer_ = NewRecord();
  // The new row goes before the current one, or at 0 when the dataset has no rows.
  insert_at_ = cur_ < 0 ? 0 : cur_;
  state_ = State::kInsert;
}

void ClientDataset::Set(std::string_view field, db::Value value) {
  RequireActive();
  if (state_ != State::kEdit && state_ != State::kInsert) {
    throw RemoteError("Dataset not in edit or insert mode");
  }
  size_t i = static_cast<size_t>(RequireField(field));
  if (fields_[i].type == FieldType::kNested) {
    throw RemoteError("Field '" + std::string(field) + "' is a nested record set");
  }
  // A shorter text in a fixed-size text field is padded with spaces: size 5 and "ab" store "ab
  // ". A longer text is stored unchanged.
  if (fields_[i].type == FieldType::kFixedText && value.kind() == db::ValueKind::kText &&
      fields_[i].size > 0 && static_cast<int>(value.as_text().size()) < fields_[i].size) {
    std::string padded = value.as_text();
    padded.append(static_cast<size_t>(fields_[i].size) - padded.size(), ' ');
    value = db::Value(std::move(padded));
  }
  buffer_.values[i] = std::move(value);
}

void ClientDataset::Post() {
  RequireActive();
  if (state_ == State::kEdit) {
    Record& r = rows_[static_cast<size_t>(cur_)];
    // A post that changes nothing leaves the row's state alone. original is captured only on the
    // first change, so after several edits it still holds the fetched values, and an inserted row
    // stays inserted.
    if (buffer_.values != r.values) {
      if (r.state == RowState::kUnchanged) {
        r.original = r.values;
        r.state = RowState::kModified;
      }
      for (size_t i = 0; i < fields_.size(); ++i) {
        // Nested positions are skipped; nested data lives in r.nested and is edited in place.
        if (fields_[i].type != FieldType::kNested) r.values[i] = std::move(buffer_.values[i]);
      }
    }
  } else if (state_ == State::kInsert) {
    // The clamp keeps the insert position within 0..size before the row is placed, and the cursor
    // then lands on the new row.
    int at = std::clamp(insert_at_, 0, static_cast<int>(rows_.size()));
    rows_.insert(rows_.begin() + at, std::move(buffer_));
    cur_ = at;
    eof_ = bof_ = false;
  }
  buffer_ = Record();
  state_ = State::kBrowse;
}

void ClientDataset::Cancel() {
  RequireActive();
  buffer_ = Record();
  state_ = State::kBrowse;
}

void ClientDataset::Delete() {
  RequireActive();
  // Deleting a row that is still being inserted only discards the buffer; a row being edited loses
  // its unposted changes before it is deleted.
  if (state_ == State::kInsert) {
    Cancel();
    return;
  }
  if (state_ == State::kEdit) Cancel();
  if (cur_ < 0) throw RemoteError("The dataset has no row to delete");
  Record r = std::move(rows_[static_cast<size_t>(cur_)]);
  rows_.erase(rows_.begin() + cur_);
  // A row inserted since the last merge vanishes without trace. A modified row gets its fetched
  // values back, so the delta names the row as it was read.
  if (r.state != RowState::kInserted) {
    if (r.state == RowState::kModified) r.values = r.original;
    r.state = RowState::kDeleted;
    r.error.clear();
    deleted_.push_back(std::move(r));
  }
  UpdateCursorFlags();
  // Removing the last row leaves cur_ clamped to the new last row and sets eof_.
  if (cur_ >= static_cast<int>(rows_.size())) eof_ = true;
}

ClientDataset& ClientDataset::Nested(std::string_view field) {
  RequireActive();
  size_t i = static_cast<size_t>(RequireField(field));
  if (fields_[i].type != FieldType::kNested) {
    throw RemoteError("Field '" + std::string(field) + "' is not a nested record set");
  }
  size_t k = NestedOrdinal(i);
  // During an insert the child belongs to the buffer row; in every other state, editing included,
  // it is the current row's child, changed in place.
  if (state_ == State::kInsert) return *buffer_.nested[k];
  if (cur_ < 0) throw RemoteError("The dataset has no current row");
  return *rows_[static_cast<size_t>(cur_)].nested[k];
}

// ---- change log ------------------------------------------------------------------------

bool ClientDataset::HasChanges() const {
  return ChangeCount() > 0;
}

// Counts deleted rows, each changed row and, recursively, the changes in each remaining row's
// children; children of deleted rows are not counted.
int ClientDataset::ChangeCount() const {
  int n = static_cast<int>(deleted_.size());
  for (const Record& r : rows_) {
    if (r.state != RowState::kUnchanged) ++n;
    for (const auto& c : r.nested) n += c->ChangeCount();
  }
  return n;
}

DataRow ClientDataset::RecordToRow(const Record& r, bool as_deleted) const {
  DataRow row;
  row.state = as_deleted ? RowState::kDeleted : r.state;
  row.values = r.values;
  // A deleted row sends its values as the original, which gives the server the row as it was
  // fetched.
  if (row.state == RowState::kModified) row.original = r.original;
  if (row.state == RowState::kDeleted) row.original = r.values;
  return row;
}

// Deleted rows come first, then changed rows in cursor order. refs gets one entry per delta row,
// mapping it back to deleted_ or rows_ and holding a list of sub-refs for each nested field;
// server errors address rows by these positions.
DataPacket ClientDataset::BuildDelta(std::vector<DeltaRef>* refs) const {
  DataPacket delta;
  delta.fields = fields_;
  // A deleted row carries its nested rows as deleted too (the server skips them with
  // cascade deletes, deletes them first otherwise).
  auto deleted_children = [&](const Record& r, DataRow& row, DeltaRef& ref) {
    for (const auto& child : r.nested) {
      DataPacket sub;
      sub.fields = child->fields_;
      std::vector<DeltaRef> sub_refs;
      for (size_t j = 0; j < child->deleted_.size(); ++j) {
        sub.rows.push_back(child->RecordToRow(child->deleted_[j], true));
        sub_refs.push_back({true, j, RowState::kDeleted, {}});
      }
      for (size_t j = 0; j < child->rows_.size(); ++j) {
        const Record& cr = child->rows_[j];
        if (cr.state == RowState::kInserted) continue;  // never reached the database
        Record as_fetched;
        as_fetched.values = cr.state == RowState::kModified ? cr.original : cr.values;
        sub.rows.push_back(child->RecordToRow(as_fetched, true));
        sub_refs.push_back({false, j, RowState::kDeleted, {}});
      }
      row.details.push_back(std::move(sub));
      ref.nested.push_back(std::move(sub_refs));
    }
  };
  for (size_t i = 0; i < deleted_.size(); ++i) {
    DataRow row = RecordToRow(deleted_[i], true);
    DeltaRef ref{true, i, RowState::kDeleted, {}};
    deleted_children(deleted_[i], row, ref);
    delta.rows.push_back(std::move(row));
    refs->push_back(std::move(ref));
  }
  for (size_t i = 0; i < rows_.size(); ++i) {
    const Record& r = rows_[i];
    bool nested_changes = false;
    for (const auto& c : r.nested) nested_changes = nested_changes || c->HasChanges();
    // An unchanged row is still sent, with its own state, when a child has changes, because the
    // nested delta travels inside its master's row.
    if (r.state == RowState::kUnchanged && !nested_changes) continue;
    DataRow row = RecordToRow(r, false);
    DeltaRef ref{false, i, r.state, {}};
    for (const auto& c : r.nested) {
      std::vector<DeltaRef> sub_refs;
      row.details.push_back(c->BuildDelta(&sub_refs));
      ref.nested.push_back(std::move(sub_refs));
    }
    delta.rows.push_back(std::move(row));
    refs->push_back(std::move(ref));
  }
  return delta;
}

DataPacket ClientDataset::Delta() const {
  std::vector<DeltaRef> refs;
  return BuildDelta(&refs);
}

int ClientDataset::ApplyUpdates(int max_errors) {
  RequireActive();
  if (!server_) throw RemoteError("The dataset has no provider to apply its changes to");
  // A pending edit is posted and links are filled before the delta is built, so both reach the
  // server; when nothing has changed, no request is made and 0 is returned.
  if (state_ != State::kBrowse) Post();
  errors_.clear();
  FillNestedLinks();
  std::vector<DeltaRef> refs;
  DataPacket delta = BuildDelta(&refs);
  if (delta.rows.empty()) return 0;

  ApplyUpdatesRequest request;
  request.provider = provider_;
  request.delta = std::move(delta);
  request.max_errors = max_errors;
  ApplyUpdatesResult result = server_->ApplyUpdates(request);

  Failures failures;
  for (const RecordError& e : result.errors) {
    if (e.detail_index >= 0) {
      failures.details[{e.row_index, e.detail_index, e.detail_row}] = e.message;
    } else {
      failures.rows[e.row_index] = e.message;
    }
  }
  // Reconcile messages before the merge moves rows around.
  for (const RecordError& e : result.errors) {
    // Errors naming a delta row outside this delta are ignored.
    if (e.row_index < 0 || static_cast<size_t>(e.row_index) >= refs.size()) continue;
    const DeltaRef& ref = refs[static_cast<size_t>(e.row_index)];
    ReconcileError re;
    re.kind = ref.state;
    // A deleted row has no cursor position, so it is reported as -1.
    re.record = ref.deleted ? -1 : static_cast<int>(ref.index);
    re.message = e.message;
    // detail_index is a field index; its nested ordinal selects the sub-refs, and a matching
    // detail row takes over the error's kind and record.
    if (e.detail_index >= 0 && static_cast<size_t>(e.detail_index) < fields_.size()) {
      re.detail = fields_[static_cast<size_t>(e.detail_index)].name;
      size_t k = NestedOrdinal(static_cast<size_t>(e.detail_index));
      if (k < ref.nested.size() && e.detail_row >= 0 &&
          static_cast<size_t>(e.detail_row) < ref.nested[k].size()) {
        const DeltaRef& sub = ref.nested[k][static_cast<size_t>(e.detail_row)];
        re.kind = sub.state;
        re.detail_record = sub.deleted ? -1 : static_cast<int>(sub.index);
      }
    }
    errors_.push_back(std::move(re));
  }

  // Values the server sent back (return changes, refresh).
  if (result.committed) {
    // Returned values are copied by field name into the rows they came from, but only after a
    // commit; deleted rows, failed rows, nested fields and names this dataset lacks are skipped.
    for (size_t k = 0; k < result.changed_rows.size() && k < result.changes.rows.size(); ++k) {
      int d = result.changed_rows[k];
      if (d < 0 || static_cast<size_t>(d) >= refs.size() || refs[static_cast<size_t>(d)].deleted) {
        continue;
      }
      if (failures.rows.count(d)) continue;
      Record& r = rows_[refs[static_cast<size_t>(d)].index];
      const DataRow& changed = result.changes.rows[k];
      for (size_t f = 0; f < result.changes.fields.size() && f < changed.values.size(); ++f) {
        int mine = FieldIndex(result.changes.fields[f].name);
        if (mine < 0 || fields_[static_cast<size_t>(mine)].type == FieldType::kNested) continue;
        r.values[static_cast<size_t>(mine)] = changed.values[f];
      }
    }
  }
  ReconcileLevel(refs, failures, true, result.committed);
  // The result counts server errors, including those that could not be matched to a row.
  return static_cast<int>(result.errors.size());
}

// Sets or clears each delta row's error. When merge is set and the row did not fail, a deleted row
// leaves deleted_ and any other row becomes unchanged; children are reconciled the same way, one
// level down.
void ClientDataset::ReconcileLevel(const std::vector<DeltaRef>& refs, const Failures& failures,
                                   bool top, bool merge) {
  // Deleted rows are erased only after the loop, from the highest index down, so each index in
  // refs stays valid while it is in use.
  std::vector<size_t> gone;  // deleted_ entries written
  for (size_t d = 0; d < refs.size(); ++d) {
    const DeltaRef& ref = refs[d];
    Record& r = ref.deleted ? deleted_[ref.index] : rows_[ref.index];
    auto failed = failures.rows.find(static_cast<int>(d));
    if (failed != failures.rows.end()) {
      r.error = failed->second;
    } else {
      r.error.clear();
    }
    bool row_ok = merge && failed == failures.rows.end();
    // The nested rows of this row: with top-level failures known per detail row.
    for (size_t k = 0; k < ref.nested.size() && k < r.nested.size(); ++k) {
      Failures sub;
      // Only the top level gets per-detail failures, since error keys reach only one nested level.
      if (top) {
        // Find the nested field's index for the (row, field, detail row) keys.
        size_t field = 0;
        for (size_t f = 0, seen = 0; f < fields_.size(); ++f) {
          if (fields_[f].type != FieldType::kNested) continue;
          if (seen++ == k) {
            field = f;
            break;
          }
        }
        for (const auto& [key, message] : failures.details) {
          if (std::get<0>(key) == static_cast<int>(d) &&
              std::get<1>(key) == static_cast<int>(field)) {
            sub.rows[std::get<2>(key)] = message;
          }
        }
      }
      // A deleted master's nested rows only leave with their master.
      bool child_merge = row_ok && !ref.deleted;
      r.nested[k]->ReconcileLevel(ref.nested[k], sub, false, child_merge);
    }
    if (!row_ok) continue;
    if (ref.deleted) {
      gone.push_back(ref.index);
    } else {
      r.state = RowState::kUnchanged;
      r.original.clear();
    }
  }
  std::sort(gone.begin(), gone.end());
  for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
    deleted_.erase(deleted_.begin() + static_cast<std::ptrdiff_t>(*it));
  }
}

// In each inserted child row, a null non-nested field takes the master's value of the field with
// the same name (case ignored): a master OrderID of 7 fills a null child OrderID with 7. The fill
// then repeats one level further down.
void ClientDataset::FillNestedLinks() {
  for (Record& r : rows_) {
    for (auto& child : r.nested) {
      for (Record& cr : child->rows_) {
        if (cr.state != RowState::kInserted) continue;
        for (size_t f = 0; f < child->fields_.size(); ++f) {
          if (!cr.values[f].is_null() || child->fields_[f].type == FieldType::kNested) continue;
          int m = FieldIndex(child->fields_[f].name);
          if (m >= 0 && fields_[static_cast<size_t>(m)].type != FieldType::kNested) {
            cr.values[f] = r.values[static_cast<size_t>(m)];
          }
        }
      }
      child->FillNestedLinks();
    }
  }
}

// Everything becomes unchanged, at every nesting level, and the deleted rows are forgotten,
// without anything being sent.
void ClientDataset::AcceptAll() {
  deleted_.clear();
  for (Record& r : rows_) {
    r.state = RowState::kUnchanged;
    r.original.clear();
    r.error.clear();
    for (auto& c : r.nested) c->AcceptAll();
  }
}

// Inserted rows are dropped, modified rows get their originals back, and deleted rows return at
// the end of rows_ rather than at their old position; children are reverted recursively.
void ClientDataset::DropChanges() {
  if (state_ != State::kBrowse && state_ != State::kInactive) Cancel();
  std::vector<Record> kept;
  for (Record& r : rows_) {
    if (r.state == RowState::kInserted) continue;
    if (r.state == RowState::kModified) {
      r.values = r.original;
      r.original.clear();
      r.state = RowState::kUnchanged;
    }
    r.error.clear();
    for (auto& c : r.nested) c->DropChanges();
    kept.push_back(std::move(r));
  }
  for (Record& r : deleted_) {
    r.state = RowState::kUnchanged;
    r.error.clear();
    for (auto& c : r.nested) c->DropChanges();
    kept.push_back(std::move(r));
  }
  deleted_.clear();
  rows_ = std::move(kept);
  UpdateCursorFlags();
}

void ClientDataset::CancelUpdates() {
  RequireActive();
  DropChanges();
  errors_.clear();
}

// A pending edit is posted first, so it is kept as an unchanged row instead of being lost.
void ClientDataset::MergeChangeLog() {
  RequireActive();
  if (state_ != State::kBrowse) Post();
  AcceptAll();
  errors_.clear();
}

// Gives the message the last ApplyUpdates left on the current row; "" when the dataset is closed
// or has no current row.
std::string ClientDataset::RecordErrorText() const {
  if (!active() || cur_ < 0) return "";
  return rows_[static_cast<size_t>(cur_)].error;
}

}  // namespace remote
