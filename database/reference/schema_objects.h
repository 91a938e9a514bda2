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
// Tables of the after-sales database.
std::span<const SchemaObject> AfterSalesSchemaObjects();

}  // namespace db::reference::internal
