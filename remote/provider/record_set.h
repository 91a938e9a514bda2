// Reading a provider's record set into a data packet, row by row from the database's row
// stream.
//
// The record set of `statement` is its fields (from the result's columns, or the fixed
// fields), its rows, and for every row the nested record sets of `details`, each a kNested
// field named after its detail and appended after the columns (its value NULL, its rows in
// the row's nested packets). `max_rows` -1 = all, 0 = fields only, n = the first n rows.
// The packet's property "table" names the table apply updates writes (when known).
//
// A record set without details goes from the row stream straight into the encoder: no row is
// kept. A record set with details keeps its own rows until the stream ends, then reads each
// row's details, so no statement runs while another's rows are streaming (backends that
// cannot open a second cursor on a connection stay usable). The fields of a detail come from
// its record set for the first master row, or, without master rows, from running it with NULL
// parameters for its fields only. An error anywhere fails the whole read: nothing of a
// partial packet is kept.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "database/connection.h"
#include "remote/data_packet.h"
#include "remote/provider/provider.h"

namespace remote::provider {

// Appends the encoding of the record set to `out` (the bytes EncodePacket writes for the
// packet ReadRecordSet returns) and returns the number of its rows. On an error `out` is left
// as it was and the error passes through.
size_t EncodeRecordSet(db::Connection& con, std::string_view statement, const db::Params& params,
                       const std::vector<DetailConfig>& details,
                       const std::vector<FixedField>& fixed_fields, int max_rows,
                       std::vector<uint8_t>& out);

// The record set as a packet.
DataPacket ReadRecordSet(db::Connection& con, std::string_view statement, const db::Params& params,
                         const std::vector<DetailConfig>& details,
                         const std::vector<FixedField>& fixed_fields, int max_rows);

// The parameters of a detail statement for one master row: each ":name" takes the master
// field of the same name. Throws RemoteError when the master has no such field.
db::Params DetailParams(const DetailConfig& detail, const std::vector<FieldDef>& master_fields,
                        const std::vector<db::Value>& master_values);

}  // namespace remote::provider
