// Writing a delta: per-record SQL with bound parameters, details around their master,
// per-record errors and the client's error limit.
#include "remote/provider/resolver.h"

#include "common/text_util.h"
#include "remote/data_packet_codec.h"
#include "remote/provider/sql_text.h"

namespace remote::provider {
namespace {

// Fixed messages for an update or delete whose located row count is not exactly one; WriteRecord
// reports them as that record's error rather than throwing.
const char kRecordChanged[] = "Record not found or changed by another user";
const char kTooManyRecords[] = "Update affected more than 1 record.";

// Fields that may appear in insert, update and select column lists: a nested record set has no
// column, and read-only fields are never written.
bool Writable(const FieldDef& f) {
  return f.type != FieldType::kNested && (f.flags & kFieldReadOnly) == 0;
}
// Fields usable as where conditions: writable ones not flagged kFieldNotComparable.
bool Comparable(const FieldDef& f) {
  return Writable(f) && (f.flags & kFieldNotComparable) == 0;
}

// Case-insensitive lookup by name; -1 when absent, which FollowMaster treats as a link it cannot
// follow.
int IndexIn(const std::vector<FieldDef>& fields, std::string_view name) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (common::EqualsIgnoreCase(fields[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

// Appends " where ..." locating a row by `values`; NULLs compare with "is null", or are left
// out when `skip_nulls`; fields marked in `skip` are left out. Throws when no field can
// locate the row.
void AppendLocate(std::string& sql, db::Params& params, const std::vector<FieldDef>& fields,
                  const std::vector<db::Value>& values, bool skip_nulls,
                  const std::vector<bool>* skip = nullptr) {
  bool first = true;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!Comparable(fields[i])) continue;
    // ReadRow passes skip_nulls for inserted rows, so a column left NULL by the client (and
    // possibly filled by a database default) is not a condition and cannot stop the match.
    if (skip_nulls && values[i].is_null()) continue;
    if (skip && (*skip)[i]) continue;
    sql += first ? " where " : " and ";
    first = false;
    sql += QuoteName(fields[i].name);
    // "= ?" against NULL matches nothing, so NULL gets "is null" and binds no parameter;
    // parameters are therefore pushed only for the "= ?" marks, keeping their order aligned with
    // the SQL.
    if (values[i].is_null()) {
      sql += " is null";
    } else {
      sql += " = ?";
      params.push_back({"", values[i]});
    }
  }
  // `first` still true means no condition was appended; a where-less update, delete or select
  // would reach every row of the table.
  if (first) throw RemoteError("The record has no field that can locate it in the table");
}

// One level of the delta: the provider's own rows or a detail's.
struct Level {
  std::string name;  // empty for the provider's rows
  std::string statement;
  // From StatementTable; may be empty, which Validate refuses only when a row at this level
  // actually changes.
  std::string table;
  // Details configured under this level, matched to the packet's nested fields by name.
  const std::vector<DetailConfig>* details = nullptr;
  // (column, master field) pairs linking a detail's rows to its master row.
  std::vector<std::pair<std::string, std::string>> links;
};

// Where a record sits, for its error.
struct Position {
  // -1 means not set. detail_field and detail_row are set only for rows directly under a provider
  // row (see ApplyDetails); deeper rows inherit that position.
  int row = -1;
  int detail_field = -1;
  int detail_row = -1;
};

// The master row a detail row belongs to.
struct MasterContext {
  const std::vector<FieldDef>* fields = nullptr;
  const std::vector<db::Value>* values = nullptr;    // as written
  const std::vector<db::Value>* original = nullptr;  // as fetched (empty for inserts)
  // True only when the option is on and the master row itself is modified, so only a master that
  // is actually being updated can pass a key change down.
  bool cascade_updates = false;
};

// Walks the whole delta tree before anything is written, so a malformed packet throws RemoteError
// with nothing written; the provider's rows are depth 1, and each nesting adds one up to
// kMaxPacketDepth.
void Validate(const DataPacket& packet, const Level& level, int depth) {
  if (depth > kMaxPacketDepth) throw RemoteError("The delta is nested too deeply");
  size_t nested = 0;
  std::vector<const DetailConfig*> configs;
  for (const FieldDef& f : packet.fields) {
    if (f.type != FieldType::kNested) continue;
    ++nested;
    const DetailConfig* found = nullptr;
    if (level.details) {
      for (const DetailConfig& d : *level.details) {
        // No break: the last matching config wins; ApplyDetails uses the same loop, so both pick
        // the same config.
        if (common::EqualsIgnoreCase(d.name, f.name)) found = &d;
      }
    }
    if (!found) {
      throw RemoteError("The delta has a nested record set '" + f.name +
                        "' that is not a detail of " +
                        (level.name.empty() ? std::string("the provider") : level.name));
    }
    // `configs` is in nested-field order, so the k-th nested record set of each row pairs with
    // configs[k] below.
    configs.push_back(found);
  }
  bool any_change = false;
  for (size_t r = 0; r < packet.rows.size(); ++r) {
    const DataRow& row = packet.rows[r];
    std::string where = "Delta row " + std::to_string(r) +
                        (level.name.empty() ? std::string() : " of " + level.name);
    if (row.values.size() != packet.fields.size()) {
      throw RemoteError(where + " has " + std::to_string(row.values.size()) + " values for " +
                        std::to_string(packet.fields.size()) + " fields");
    }
    if ((row.state == RowState::kModified || row.state == RowState::kDeleted) &&
        row.original.size() != packet.fields.size()) {
      throw RemoteError(where + " is " +
                        (row.state == RowState::kModified ? "modified" : "deleted") +
                        " but does not carry its original values");
    }
    // Zero nested sets is allowed (an inserted row built without details); otherwise there must be
    // exactly one per nested field.
    if (!row.details.empty() && row.details.size() != nested) {
      throw RemoteError(where + " has a wrong number of nested record sets");
    }
    if (row.state != RowState::kUnchanged) any_change = true;
    size_t k = 0;
    for (const DataPacket& sub : row.details) {
      const DetailConfig& d = *configs[k++];
      Level child;
      child.name = d.name;
      child.statement = d.statement;
      child.table = StatementTable(d.statement);
      child.details = &d.details;
      Validate(sub, child, depth + 1);
    }
  }
  // Checked after the loop: a level whose rows are all unchanged writes nothing itself and needs
  // no table, though its rows may carry detail changes validated above.
  if (any_change && level.table.empty()) {
    throw RemoteError("Cannot tell which table to write from the statement of " +
                      (level.name.empty() ? std::string("the provider") : level.name) + ": \"" +
                      level.statement + "\"");
  }
}

// One Resolver per request: result_ gathers record errors and returned changes across all ApplyRow
// calls, and LimitExceeded reads its error count to stop writing at every level.
class Resolver {
 public:
  Resolver(db::Connection& con, const ProviderConfig& config, int max_errors)
      : con_(con), config_(config), max_errors_(max_errors) {}

  ApplyUpdatesResult Run(const std::string& statement, const DataPacket& delta) {
    Level top;
    top.statement = statement;
    top.table = StatementTable(statement);
    top.details = &config_.details;
    // Validation comes before WriteScope is opened, so a refused delta never touches the
    // transaction.
    Validate(delta, top, 1);

    result_.changes.fields = delta.fields;
    db::WriteScope scope(con_);
    // Nothing of a failed request stays: the scope rolls back a transaction of its own, and a
    // caller's transaction goes with it (its part cannot be undone alone).
    auto undo = [&] {
      scope.Rollback();
      try {
        if (con_.InTransaction()) con_.Rollback();
      } catch (...) {
        // The error that brought us here is the one to report.
      }
    };
    try {
      // The limit is checked before each row; once exceeded, the remaining rows are skipped, not
      // attempted.
      for (size_t r = 0; r < delta.rows.size() && !LimitExceeded(); ++r) {
        Position pos{static_cast<int>(r), -1, -1};
        DataRow change;
        // Only the top level passes `change`; ApplyRow fills it when refresh or return_changes
        // yields a row to send back.
        if (ApplyRow(top, delta.fields, delta.rows[r], pos, nullptr, 0, &change)) {
          // changed_rows maps each entry of changes.rows back to its delta row index.
          result_.changed_rows.push_back(static_cast<int>(r));
          result_.changes.rows.push_back(std::move(change));
        }
      }
    } catch (...) {
      // Not a record's error (the connection failed).
      undo();
      throw;
    }
    // Counts every failed record, including the one that crossed the limit.
    result_.error_count = static_cast<int>(result_.errors.size());
    // Example: max_errors 1 with two failing rows gives 2 > 1, so everything rolls back and the
    // collected changes are dropped, since they describe rows that are no longer written.
    if (LimitExceeded()) {
      undo();
      result_.committed = false;
      result_.changes.rows.clear();
      result_.changed_rows.clear();
    } else {
      scope.Commit();
      result_.committed = true;
    }
    return std::move(result_);
  }

 private:
  bool LimitExceeded() const {
    // -1 never stops; 0 stops at the first error; n stops once n+1 errors exist.
    return max_errors_ >= 0 && static_cast<int>(result_.errors.size()) > max_errors_;
  }

  void AddError(const Position& pos, std::string message) {
    RecordError e;
    e.row_index = pos.row;
    e.detail_index = pos.detail_field;
    e.detail_row = pos.detail_row;
    e.message = std::move(message);
    // Every record error carries code 1.
    e.error_code = 1;
    result_.errors.push_back(std::move(e));
  }

  // Applies one row and its details. Returns true when `change` holds a row to send back.
  bool ApplyRow(const Level& level, const std::vector<FieldDef>& fields, const DataRow& row,
                const Position& pos, const MasterContext* master, int depth, DataRow* change) {
    // A deleted row is handed to the hook and located by its fetched values; its current values
    // play no part.
    std::vector<db::Value> values = row.state == RowState::kDeleted ? row.original : row.values;
    // Copies, because FollowMaster may rewrite link columns in both.
    std::vector<db::Value> original = row.original;
    if (master) FollowMaster(level, fields, row.state, *master, values, original);

    bool changed_by_hook = false;
    bool ok = true;
    // With cascade deletes the database removes the detail rows, so they are not applied at all.
    bool cascade_deletes = config_.options.cascade_deletes;
    switch (row.state) {
      case RowState::kUnchanged:
        ok = ApplyDetails(level, fields, row, values, original, pos, depth);
        break;
      case RowState::kInserted:
      case RowState::kModified:
        ok = WriteRecord(level, fields, row.state, values, original, pos, &changed_by_hook);
        // Details go after the master's insert or update, so a new master exists, and a changed
        // key is written, before detail rows that refer to it.
        if (ok) ApplyDetails(level, fields, row, values, original, pos, depth);
        break;
      case RowState::kDeleted:
        // Details first, so no detail row still refers to the master when it is deleted; a failed
        // detail keeps the master from being deleted.
        if (!cascade_deletes) ok = ApplyDetails(level, fields, row, values, original, pos, depth);
        if (ok && !LimitExceeded()) {
          ok = WriteRecord(level, fields, row.state, values, original, pos, &changed_by_hook);
        }
        break;
    }
    // Only a successfully written provider row can be sent back, and only inserts and updates
    // leave a row to send.
    if (!ok || depth > 0 || change == nullptr) return false;
    if (row.state != RowState::kInserted && row.state != RowState::kModified) return false;

    if (config_.options.refresh) {
      std::vector<db::Value> current;
      bool found = false;
      bool inserted = row.state == RowState::kInserted;
      try {
        // Inserted rows skip NULL values, since unwritten columns may have taken defaults;
        // modified rows are located by all their written values.
        found = ReadRow(level.table, fields, values, inserted, current);
        if (!found) {
          // The database may stamp date-times itself (an update time set by a trigger):
          // locate again without the date-times the client did not set.
          std::vector<bool> skip(fields.size(), false);
          bool any = false;
          for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].type != FieldType::kDateTime) continue;
            // Example: a modified row fetched with UpdateRQ '2026-01-01' that the client left
            // unchanged, then stamped anew by a trigger; the first read finds nothing, and
            // skipping UpdateRQ locates the row by the other fields.
            skip[i] = inserted ? values[i].is_null() : values[i] == original[i];
            any = any || skip[i];
          }
          if (any) found = ReadRow(level.table, fields, values, inserted, current, &skip);
        }
      } catch (const db::Error&) {
        // A database error while reading back is not a record error: the write stands, and the row
        // falls through to the return_changes case.
        found = false;
      }
      if (found) {
        change->state = row.state;
        change->values = std::move(current);
        return true;
      }
    }
    // Without refreshed values, the hook's values are sent only when it changed something; nested
    // columns are cleared because detail rows are never returned.
    if (config_.options.return_changes && changed_by_hook) {
      change->state = row.state;
      change->values = std::move(values);
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].type == FieldType::kNested) change->values[i] = db::Value();
      }
      return true;
    }
    return false;
  }

  // Adjusts a detail row to its master: inserted rows take the master's value in NULL link
  // columns; with cascade updates, link columns follow a changed master key.
  void FollowMaster(const Level& level, const std::vector<FieldDef>& fields, RowState state,
                    const MasterContext& m, std::vector<db::Value>& values,
                    std::vector<db::Value>& original) {
    // Each link pairs a detail column with the master field its statement compares it to; names
    // missing on either side are skipped.
    for (const auto& [column, param] : level.links) {
      int c = IndexIn(fields, column);
      int p = IndexIn(*m.fields, param);
      if (c < 0 || p < 0) continue;
      size_t ci = static_cast<size_t>(c);
      const db::Value& now = (*m.values)[static_cast<size_t>(p)];
      if (state == RowState::kInserted) {
        // Example: inserted master K4 and an inserted detail with fwzh, fc and khh NULL; the
        // detail takes 370101, "" and K4 from the master.
        if (values[ci].is_null()) values[ci] = now;
        continue;
      }
      if (!m.cascade_updates || m.original->empty()) continue;
      const db::Value& before = (*m.original)[static_cast<size_t>(p)];
      if (before == now) continue;
      if (ci < original.size() && original[ci] == before) original[ci] = now;
      // Example: master khh K1 becomes K1NEW; a detail whose original and value were K1 now has
      // both set to K1NEW. Since value then equals original, no SET is written for khh, and the
      // detail is located by the new key.
      if (values[ci] == before) values[ci] = now;
    }
  }

  // Applies the nested record sets of a row. False when any detail record failed.
  bool ApplyDetails(const Level& level, const std::vector<FieldDef>& fields, const DataRow& row,
                    const std::vector<db::Value>& values, const std::vector<db::Value>& original,
                    const Position& pos, int depth) {
    // A row without nested sets, which Validate allows, carries no detail changes.
    if (row.details.empty()) return true;
    MasterContext m;
    m.fields = &fields;
    m.values = &values;
    m.original = &original;
    m.cascade_updates = config_.options.cascade_updates && row.state == RowState::kModified;
    bool all_ok = true;
    size_t k = 0;
    for (size_t f = 0; f < fields.size(); ++f) {
      if (fields[f].type != FieldType::kNested) continue;
      const DataPacket& sub = row.details[k++];
      const DetailConfig* config = nullptr;
      // Validate found a config for every nested field, so `config` is set here.
      for (const DetailConfig& d : *level.details) {
        if (common::EqualsIgnoreCase(d.name, fields[f].name)) config = &d;
      }
      Level child;
      child.name = config->name;
      child.statement = config->statement;
      child.table = StatementTable(config->statement);
      child.details = &config->details;
      // Link pairs come from the detail statement's parameters, such as fwzh=:fwzh.
      child.links = StatementParamColumns(config->statement);
      for (size_t r = 0; r < sub.rows.size() && !LimitExceeded(); ++r) {
        Position p = pos;
        if (depth == 0) {
          p.detail_field = static_cast<int>(f);
          p.detail_row = static_cast<int>(r);
        }
        // Success is judged by whether errors were added, because ApplyRow's return value only
        // says whether a change was produced.
        size_t errors_before = result_.errors.size();
        // No `change`: detail rows are never sent back.
        ApplyRow(child, sub.fields, sub.rows[r], p, &m, depth + 1, nullptr);
        if (result_.errors.size() != errors_before) all_ok = false;
      }
    }
    return all_ok;
  }

  bool WriteRecord(const Level& level, const std::vector<FieldDef>& fields, RowState state,
                   std::vector<db::Value>& values, const std::vector<db::Value>& original,
                   const Position& pos, bool* changed_by_hook) {
    // The hook works on `values` through UpdateRecord, and whatever it leaves there is what gets
    // written; a thrown exception becomes this record's error with its message, and nothing is
    // written.
    if (config_.before_update) {
      UpdateRecord record(state, fields, values, original, con_, level.name);
      try {
        config_.before_update(record);
      } catch (const std::exception& e) {
        AddError(pos, e.what());
        return false;
      }
      *changed_by_hook = record.changed();
    }

    std::string sql;
    db::Params params;
    if (state == RowState::kInserted) {
      std::string names;
      std::string marks;
      for (size_t i = 0; i < fields.size(); ++i) {
        // NULLs are left out so column defaults apply; a row with nothing left to insert becomes
        // an error.
        if (!Writable(fields[i]) || values[i].is_null()) continue;
        if (!names.empty()) {
          names += ", ";
          marks += ", ";
        }
        names += QuoteName(fields[i].name);
        marks += "?";
        params.push_back({"", values[i]});
      }
      if (names.empty()) {
        AddError(pos, "The inserted record has no value to write");
        return false;
      }
      sql = "insert into " + level.table + " (" + names + ") values (" + marks + ")";
    } else if (state == RowState::kModified) {
      std::string sets;
      for (size_t i = 0; i < fields.size(); ++i) {
        // Only columns that differ from the original are set; Validate made `original` as long as
        // `fields`.
        if (!Writable(fields[i]) || values[i] == original[i]) continue;
        if (!sets.empty()) sets += ", ";
        sets += QuoteName(fields[i].name) + " = ?";
        params.push_back({"", values[i]});
      }
      // Example: a cascade-updated detail whose only change was the key it followed issues no
      // statement and still counts as success.
      if (sets.empty()) return true;  // nothing of this table changed
      sql = "update " + level.table + " set " + sets;
      try {
        // Located by the fetched values: a row changed since the fetch no longer matches, so 0
        // rows are affected and kRecordChanged is reported.
        AppendLocate(sql, params, fields, original, false);
      } catch (const RemoteError& e) {
        AddError(pos, e.what());
        return false;
      }
    } else {
      sql = "delete from " + level.table;
      try {
        AppendLocate(sql, params, fields, original, false);
      } catch (const RemoteError& e) {
        AddError(pos, e.what());
        return false;
      }
    }

    int64_t affected = 0;
    try {
      // Database errors such as a constraint violation become this record's error; anything else
      // propagates to Run, which rolls back and rethrows.
      affected = con_.Execute(sql, params);
    } catch (const db::Error& e) {
      AddError(pos, e.what());
      return false;
    }
    // An insert's affected count is not checked.
    if (state != RowState::kInserted) {
      if (affected == 0) {
        AddError(pos, kRecordChanged);
        return false;
      }
      if (affected > 1) {
        AddError(pos, kTooManyRecords);
        return false;
      }
    }
    return true;
  }

 public:
  // Reads the current values of the one row `values` locates (see ReadCurrentRow); false
  // when none or more than one row matches.
  bool ReadRow(const std::string& table, const std::vector<FieldDef>& fields,
               const std::vector<db::Value>& values, bool skip_nulls,
               std::vector<db::Value>& current, const std::vector<bool>* skip = nullptr) {
    // The column list and the copy loop below both take the writable fields in field order, so the
    // c-th result column belongs to the c-th writable field.
    std::string names;
    for (const FieldDef& f : fields) {
      if (!Writable(f)) continue;
      if (!names.empty()) names += ", ";
      names += QuoteName(f.name);
    }
    if (names.empty()) return false;
    std::string sql = "select " + names + " from " + table;
    db::Params params;
    AppendLocate(sql, params, fields, values, skip_nulls, skip);
    db::ResultSet rs = con_.Query(sql, params);
    // No match or several matches are both reported as not found.
    if (rs.rows.size() != 1) return false;
    // Starting from `values` keeps the values given for read-only fields; nested ones are cleared.
    current = values;
    size_t c = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].type == FieldType::kNested) {
        current[i] = db::Value();
      } else if (Writable(fields[i])) {
        current[i] = std::move(rs.rows[0][c++]);
      }
    }
    return true;
  }

 private:
  db::Connection& con_;
  const ProviderConfig& config_;
  int max_errors_;
  ApplyUpdatesResult result_;
};

}  // namespace

ApplyUpdatesResult ApplyDelta(db::Connection& con, const ProviderConfig& config,
                              const std::string& statement, const DataPacket& delta,
                              int max_errors) {
  // A new Resolver for each call, since Run moves result_ out.
  Resolver resolver(con, config, max_errors);
  return resolver.Run(statement, delta);
}

bool ReadCurrentRow(db::Connection& con, const std::string& table,
                    const std::vector<FieldDef>& fields, const std::vector<db::Value>& values,
                    std::vector<db::Value>& current) {
  // An empty config means no hook and no options, and the limit is -1; only ReadRow is used,
  // without skipping NULLs.
  ProviderConfig none;
  Resolver resolver(con, none, -1);
  return resolver.ReadRow(table, fields, values, false, current);
}

}  // namespace remote::provider
