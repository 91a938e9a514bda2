// Data packets: the record sets that travel between providers and client datasets.
//
// A packet carries its fields (name, type, size, flags, nested fields), its rows, the nested
// record sets of each row, and for deltas each row's change kind with its original values.
// Values are exact: numeric/decimal as db::Decimal text, date-times to the millisecond.
// The wire encoding is CBOR (remote/data_packet_codec.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "database/value.h"

namespace remote {

enum class FieldType : uint8_t {
  kText = 0,       // varchar, nvarchar
  kFixedText = 1,  // char, nchar
  kInt32 = 2,      // int, smallint, tinyint
  kInt64 = 3,      // bigint
  kBool = 4,       // bit
  kDouble = 5,     // float, real
  kDecimal = 6,    // numeric, decimal, money
  kDateTime = 7,   // datetime, smalldatetime
  kBytes = 8,      // image, varbinary, binary
  kMemo = 9,       // text, ntext
  kNested = 10,    // a nested record set (one per master row)
};

// Field flags.
enum FieldFlags : uint32_t {
  kFieldRequired = 1,       // NOT NULL
  kFieldReadOnly = 2,       // computed or identity: never written by apply updates
  kFieldKey = 4,            // part of the table's primary key, when known
  kFieldNotComparable = 8,  // image/text blobs: kept out of the locating condition
};

struct FieldDef {
  std::string name;
  FieldType type = FieldType::kText;
  int size = 0;  // declared length for text and bytes
  int precision = 0;
  int scale = 0;
  uint32_t flags = 0;
  std::string db_type;           // SQL Server type name as the database reported it
  std::vector<FieldDef> nested;  // fields of the nested record set (kNested only)
};

enum class RowState : uint8_t { kUnchanged = 0, kInserted = 1, kModified = 2, kDeleted = 3 };

struct DataPacket;

struct DataRow {
  RowState state = RowState::kUnchanged;
  // One value per field; a kNested field's value is NULL and its rows are in `details`.
  std::vector<db::Value> values;
  // For kModified and kDeleted rows of a delta: the values as originally fetched.
  std::vector<db::Value> original;
  // One record set per kNested field, in field order.
  std::vector<DataPacket> details;
};

struct DataPacket {
  std::vector<FieldDef> fields;
  std::vector<DataRow> rows;
  // Free-form properties (for example "table" for the table the provider writes).
  std::map<std::string, std::string> properties;

  // Index of the field named `name` (ASCII case ignored); -1 when absent.
  int FieldIndex(std::string_view name) const;
};

}  // namespace remote
