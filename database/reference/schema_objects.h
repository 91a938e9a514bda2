// The schema of the reference databases as data: one T-SQL statement per table or view, each
// tagged with the database kinds that hold it. Internal to the reference library.
#pragma once

#include <span>

namespace db::reference::internal {

enum KindMask : unsigned {
  kStationMask = 1u,
  kCentralMask = 2u,
  kAfterSalesMask = 4u,
  kRepairMask = kStationMask | kCentralMask,
};

struct SchemaObject {
  unsigned kinds;    // KindMask bits
  const char* name;  // table or view name as the statement spells it
  bool view;
  const char* sql;  // "create table ..." / "create view ..."
};

// Tables and views of the station and central repair databases, masters before details.
std::span<const SchemaObject> RepairSchemaObjects();

// An index beside a table's primary key, made after all tables ("create index ...").
struct SchemaIndex {
  unsigned kinds;     // KindMask bits
  const char* table;  // the table it indexes, as the schema spells it
  const char* sql;
};

// The indexes the central repair database needs for the upload's deletes: each upload
// deletes a row's central copy by station, branch and the row's key, and where the primary
// key puts other columns between those (or the table has none) the delete would otherwise
// read all of the station's rows, or the whole table, for every row it sends.
std::span<const SchemaIndex> RepairSchemaIndexes();
// Tables of the after-sales database.
std::span<const SchemaObject> AfterSalesSchemaObjects();

}  // namespace db::reference::internal
