// The writer of the data packet encoding (layout in data_packet_codec.h), piece by piece, so a
// record set read row by row from the database goes straight into its packet's bytes.
//
// A packet is written as
//   BeginPacket(fields)
//   rows: Rows(n) when the count is known, else mark = BeginRows() ... EndRows(mark, n)
//     each row: BeginRow(value_count) Value(v)... EndValues() Details(k) [nested packet]...
//   EndPacket(properties)
// and the bytes equal EncodePacket's for the same packet: every count is a definite length
// of the shortest form. BeginRows keeps room for the longest count head; EndRows writes the
// real head and moves the rows up to it. Nested packets are written the same way in their
// row's place. The caller keeps the order; the encoder does not check it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "remote/data_packet.h"

namespace remote {

class PacketEncoder {
 public:
  // Appends to `out`; `estimate` is a guess of the bytes to come (room is made up front).
  explicit PacketEncoder(std::vector<uint8_t>& out, size_t estimate = 0);
  PacketEncoder(const PacketEncoder&) = delete;
  PacketEncoder& operator=(const PacketEncoder&) = delete;
  // Trims `out` to what was written; Finish() is called by the destructor too.
  ~PacketEncoder() { Finish(); }
  void Finish() { out_.resize(size_); }

  // Bytes of `out` written so far (including what it held before).
  size_t size() const { return size_; }

  // A whole packet, as EncodePacket writes it.
  void Packet(const DataPacket& p);

  void BeginPacket(const std::vector<FieldDef>& fields);
  void Rows(size_t count) { Array(count); }
  size_t BeginRows();
  void EndRows(size_t mark, size_t count);
  void BeginRow(size_t value_count) {
    Array(4);
    Int(static_cast<int64_t>(RowState::kUnchanged));
    Array(value_count);
  }
  // After the row's values: its (empty) original values.
  void EndValues() { Array(0); }
  void Details(size_t count) { Array(count); }
  void EndPacket(const std::map<std::string, std::string>& properties);

  // Bytes another PacketEncoder wrote (a nested packet written ahead of its place).
  void Encoded(const uint8_t* data, size_t n) { Raw(data, n); }

  void Value(const db::Value& v);
  void Null() { Simple(22); }
  void Text(std::string_view s) {
    Head(3, s.size());
    Raw(s.data(), s.size());
  }

 private:
  void Head(uint8_t major, uint64_t n) {
    const uint8_t m = static_cast<uint8_t>(major << 5);
    if (n < 24) {
      *Room(1) = static_cast<uint8_t>(m | n);
    } else if (n <= 0xff) {
      uint8_t* p = Room(2);
      p[0] = static_cast<uint8_t>(m | 24);
      p[1] = static_cast<uint8_t>(n);
    } else {
      LongHead(m, n);
    }
  }
  void LongHead(uint8_t m, uint64_t n);
  void Int(int64_t v) {
    if (v >= 0) {
      Head(0, static_cast<uint64_t>(v));
    } else {
      Head(1, static_cast<uint64_t>(-(v + 1)));
    }
  }
  void Raw(const void* data, size_t n) {
    if (n > 0) std::memcpy(Room(n), data, n);
  }
  void Array(size_t n) { Head(4, n); }
  void Simple(uint8_t v) { *Room(1) = static_cast<uint8_t>(0xe0 | v); }
  void Field(const FieldDef& f);

  // Space for `n` more bytes; the buffer at least doubles when it grows.
  uint8_t* Room(size_t n) {
    if (size_ + n > out_.size()) Grow(n);
    uint8_t* p = out_.data() + size_;
    size_ += n;
    return p;
  }
  void Grow(size_t n);

  std::vector<uint8_t>& out_;
  size_t size_;
};

}  // namespace remote
