// Apply updates: writes a client's delta to the database in one transaction.
//
// The delta is a packet with the provider's fields; each row carries its change kind
// (RowState) and, for modified and deleted rows, the values as originally fetched. Nested
// detail changes travel in the rows' nested record sets (kNested fields named after the
// provider's details); a master row that is itself unchanged may carry detail changes.
//
// Writing, for the table the statement names (StatementTable), with bound parameters:
//  - insert: "insert into <table> ([c], ...) values (?, ...)" with the non-NULL values of
//    the writable fields (not kNested, not kFieldReadOnly);
//  - update: "update <table> set [c] = ? ... where <locate>" with the fields whose value
//    differs from the original;
//  - delete: "delete from <table> where <locate>";
//  - <locate>: every comparable field (not nested, read-only or kFieldNotComparable) by its
//    original value, "[c] = ?" or "[c] is null" for a NULL original. No row affected:
//    "Record not found or changed by another user"; more than one: "Update affected more
//    than 1 record."
// Order per master row: insert/update, then its details; details, then the delete. With
// cascade deletes a deleted master's detail rows are not written (the database removes
// them); with cascade updates the detail rows' link columns (the columns their statement
// compares with a master field) are taken to follow the master's new key, so only the
// master's key change is written. Detail rows inserted with a NULL link column get the
// master's value.
// The before-update hook runs for every record before it is written; what it sets is
// written, and with return changes sent back (ApplyUpdatesResult::changes). With refresh the
// rows' current database values are read back after writing and sent instead (located by the
// written values; when the database stamped a date-time itself, again without the date-times
// the client did not set). Changes are sent for the provider's own rows, not for detail rows.
//
// Errors are per record (RecordError: row index in the delta, the nested field ordinal and
// row for detail rows, the message). max_errors -1: no limit, commit what succeeded; 0: any
// error rolls back everything; n: roll back when the errors exceed n. Writing stops as soon
// as the limit is exceeded. A structurally wrong delta (value counts, missing originals,
// unknown nested fields) throws RemoteError before anything is written.
#pragma once

#include <string>

#include "database/connection.h"
#include "remote/module.h"
#include "remote/provider/provider.h"

namespace remote::provider {

// `statement` is the provider's current statement (it names the table written).
ApplyUpdatesResult ApplyDelta(db::Connection& con, const ProviderConfig& config,
                              const std::string& statement, const DataPacket& delta,
                              int max_errors);

// Reads the current database values of one row, located by `values` (NULL-aware, comparable
// writable fields only), into a packet of `fields` (read-only fields keep `values`). Returns
// false when no row matches.
bool ReadCurrentRow(db::Connection& con, const std::string& table,
                    const std::vector<FieldDef>& fields, const std::vector<db::Value>& values,
                    std::vector<db::Value>& current);

}  // namespace remote::provider
