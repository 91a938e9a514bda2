// The data packet writer (layout in data_packet_codec.h).
#include "remote/data_packet_encoder.h"

#include <algorithm>

namespace remote {
namespace {

// Both tags are above 0xff, so Head(6, ...) writes them with a 3-byte head.
constexpr uint64_t kTagDecimal = 40100;
constexpr uint64_t kTagDateTime = 40101;
constexpr uint64_t kFormatVersion = 1;
// The longest head of a count: the initial byte and 8 bytes of argument.
constexpr size_t kLongestHead = 9;

// Must agree with Head and LongHead on each count's length, since EndRows relies on it to place
// the rows: 23 gives 1, 24 gives 2, 256 gives 3, 65536 gives 5.
size_t HeadSize(uint64_t n) {
  if (n < 24) return 1;
  if (n <= 0xff) return 2;
  if (n <= 0xffff) return 3;
  if (n <= 0xffffffffULL) return 5;
  return 9;
}

}  // namespace

// size_ starts at the caller's current length, so earlier bytes are kept; the estimate plus 64
// spare bytes is added as zero bytes until Finish trims them.
PacketEncoder::PacketEncoder(std::vector<uint8_t>& out, size_t estimate)
    : out_(out), size_(out.size()) {
  if (estimate > 0) out_.resize(size_ + estimate + 64);
}

// Doubles the length, or grows to size_ + n + 256 when that is larger: an empty vector with n = 9
// grows to 265. The resize can reallocate, so pointers from earlier Room calls are invalid
// afterwards.
void PacketEncoder::Grow(size_t n) {
  out_.resize(std::max(out_.size() * 2, size_ + n + 256));
}

// Argument bytes are written big-endian after additional info 25, 26 or 27 (2, 4 or 8 bytes):
// 70000 gives m|26 followed by 00 01 11 70.
void PacketEncoder::LongHead(uint8_t m, uint64_t n) {
  if (n <= 0xffff) {
    uint8_t* p = Room(3);
    p[0] = static_cast<uint8_t>(m | 25);
    p[1] = static_cast<uint8_t>(n >> 8);
    p[2] = static_cast<uint8_t>(n);
  } else if (n <= 0xffffffffULL) {
    uint8_t* p = Room(5);
    p[0] = static_cast<uint8_t>(m | 26);
    for (int i = 0; i < 4; ++i) p[1 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  } else {
    uint8_t* p = Room(9);
    p[0] = static_cast<uint8_t>(m | 27);
    for (int i = 0; i < 8; ++i) p[1 + i] = static_cast<uint8_t>(n >> (56 - 8 * i));
  }
}

// Null and the booleans are simple values 22, 21 and 20, written as 0xe0 | v.
void PacketEncoder::Value(const db::Value& v) {
  switch (v.kind()) {
    case db::ValueKind::kNull:
      Simple(22);
      break;
    case db::ValueKind::kBool:
      Simple(v.as_bool() ? 21 : 20);
      break;
    case db::ValueKind::kInt:
      Int(v.as_int());
      break;
    // The bit pattern is copied with memcpy and always written as a big-endian float64 after 0xfb,
    // so -0.0 and NaN bits are kept.
    case db::ValueKind::kReal: {
      const double d = v.as_real();
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      uint8_t* p = Room(9);
      p[0] = 0xfb;
      for (int i = 0; i < 8; ++i) p[1 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
      break;
    }
    case db::ValueKind::kDecimal:
      Head(6, kTagDecimal);
      Text(v.as_decimal().text);
      break;
    case db::ValueKind::kText:
      Text(v.as_text());
      break;
    case db::ValueKind::kDateTime: {
      // The packing is decimal: 2026-12-31 23:59:58.997 becomes 20261231235958997. Each step
      // multiplies by 100, except the millisecond step, which multiplies by 1000.
      const db::DateTime& t = v.as_datetime();
      uint64_t packed = static_cast<uint64_t>(t.year);
      packed = packed * 100 + static_cast<uint64_t>(t.month);
      packed = packed * 100 + static_cast<uint64_t>(t.day);
      packed = packed * 100 + static_cast<uint64_t>(t.hour);
      packed = packed * 100 + static_cast<uint64_t>(t.minute);
      packed = packed * 100 + static_cast<uint64_t>(t.second);
      packed = packed * 1000 + static_cast<uint64_t>(t.millisecond);
      Head(6, kTagDateTime);
      Head(0, packed);
      break;
    }
    case db::ValueKind::kBytes: {
      const db::Bytes& b = v.as_bytes();
      Head(2, b.size());
      Raw(b.data(), b.size());
      break;
    }
  }
}

// Writes the eight items in the order of the field layout; nested definitions recurse with no
// depth bound here.
void PacketEncoder::Field(const FieldDef& f) {
  Array(8);
  Text(f.name);
  Int(static_cast<int64_t>(f.type));
  Int(f.size);
  Int(f.precision);
  Int(f.scale);
  Int(f.flags);
  Text(f.db_type);
  Array(f.nested.size());
  for (const FieldDef& n : f.nested) Field(n);
}

void PacketEncoder::BeginPacket(const std::vector<FieldDef>& fields) {
  Array(4);
  Int(kFormatVersion);
  Array(fields.size());
  for (const FieldDef& f : fields) Field(f);
}

// The mark is an absolute offset into out_. The rows that follow start at mark + 9.
size_t PacketEncoder::BeginRows() {
  const size_t mark = size_;
  Room(kLongestHead);
  return mark;
}

// For example, 300 rows get a 3-byte head, so the rows move up by 6 bytes and size_ shrinks by 6.
// Inner packets must be closed before outer ones, because moving bytes shifts every later mark.
void PacketEncoder::EndRows(size_t mark, size_t count) {
  // The rows were written after room for the longest head: write the real one and close up.
  const size_t body = mark + kLongestHead;
  const size_t head = HeadSize(count);
  const size_t end = size_;
  size_ = mark;
  // With size_ rewound to mark, the head fits in the 9 bytes already reserved, so Room does not
  // grow here.
  Array(count);
  if (head < kLongestHead) {
    std::memmove(out_.data() + mark + head, out_.data() + body, end - body);
  }
  size_ = end - (kLongestHead - head);
}

// std::map iterates in key order, so equal property maps give equal bytes.
void PacketEncoder::EndPacket(const std::map<std::string, std::string>& properties) {
  Head(5, properties.size());
  for (const auto& [k, v] : properties) {
    Text(k);
    Text(v);
  }
}

// Rows writes the count up front; it gives the same shortest head that BeginRows and EndRows
// produce.
void PacketEncoder::Packet(const DataPacket& p) {
  BeginPacket(p.fields);
  Rows(p.rows.size());
  for (const DataRow& r : p.rows) {
    Array(4);
    Int(static_cast<int64_t>(r.state));
    Array(r.values.size());
    for (const db::Value& v : r.values) Value(v);
    Array(r.original.size());
    for (const db::Value& v : r.original) Value(v);
    Array(r.details.size());
    for (const DataPacket& d : r.details) Packet(d);
  }
  EndPacket(p.properties);
}

}  // namespace remote
