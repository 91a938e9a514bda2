// The wire encoding of data packets (CBOR, RFC 8949), written and read in one pass without an
// intermediate document tree so large record sets stay cheap.
//
// Layout (every item definite-length):
//   packet  = [1, [field...], [row...], {text: text ...}]      format version 1, fields, rows,
//                                                              properties
//   field   = [name, type, size, precision, scale, flags, db_type, [field...]]
//   row     = [state, [value...], [original value...], [packet...]]
//             original is empty unless the row is a kModified/kDeleted delta row; the packet
//             list holds one nested record set per kNested field, in field order
//   value   = null                  NULL
//           | true / false          bool
//           | integer (major 0/1)   int
//           | float64               real
//           | text string           text
//           | byte string           bytes
//           | tag 40100 + text      exact decimal ("-12.50")
//           | tag 40101 + unsigned  date-time packed as the digits yyyymmddHHMMSSmmm
//                                   (20260102030405678 = 2026-01-02 03:04:05.678)
//
// DecodePacket rejects anything else with PacketError: truncated items, lengths beyond the
// input, trailing bytes, nesting deeper than kMaxPacketDepth, malformed decimals and dates,
// value counts that do not match the field count, unknown field types and row states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "remote/data_packet.h"

namespace remote {

class PacketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Deepest nesting of record sets a packet may carry (master = 1).
inline constexpr int kMaxPacketDepth = 16;

// Appends the encoding of `packet` to `out`.
void EncodePacket(const DataPacket& packet, std::vector<uint8_t>& out);

// Decodes a whole buffer holding exactly one packet. Throws PacketError on malformed input,
// and when the packet holds more than `max_elements` fields, rows and values together (counted
// from each list's head, before its items are built).
DataPacket DecodePacket(const uint8_t* data, size_t size, size_t max_elements = SIZE_MAX);

// Decodes one packet starting at data[*pos] and advances *pos past it; bytes after it are
// left for the caller. Throws PacketError on malformed input.
DataPacket DecodePacketAt(const uint8_t* data, size_t size, size_t* pos);

}  // namespace remote
