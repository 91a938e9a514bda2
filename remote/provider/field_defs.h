// Field definitions of data packets built from the database's column descriptions.
//
// Types map as a client expects them: varchar/nvarchar/uniqueidentifier -> kText,
// char/nchar -> kFixedText, int/smallint/tinyint -> kInt32, bigint -> kInt64, bit -> kBool,
// float/real -> kDouble, numeric/decimal/money/smallmoney -> kDecimal,
// datetime/smalldatetime/date/time -> kDateTime, image/varbinary/binary/timestamp -> kBytes,
// text/ntext -> kMemo; an unknown type becomes kText. NOT NULL columns are flagged
// kFieldRequired; image, text and ntext are flagged kFieldNotComparable (kept out of the
// condition that locates a row). A column the backend reports as coming from another table
// than `table`, or under another name, is flagged kFieldReadOnly: apply updates never writes
// it nor uses it to locate rows.
#pragma once

#include <string_view>
#include <vector>

#include "database/connection.h"
#include "remote/data_packet.h"

namespace remote::provider {

FieldType FieldTypeFromDbType(std::string_view db_type);

// `table` is the table apply updates writes (as StatementTable gives it); empty = unknown.
FieldDef FieldFromColumn(const db::Column& column, std::string_view table = {});

std::vector<FieldDef> FieldsFromColumns(const std::vector<db::Column>& columns,
                                        std::string_view table = {});

// The last part of a one- to three-part name without brackets or quotes ("dbo.[T_X]" -> "T_X").
std::string BareTableName(std::string_view name);

}  // namespace remote::provider
