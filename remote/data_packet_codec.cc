// The CBOR reader of data packets, and EncodePacket over the packet encoder (layout in
// data_packet_codec.h).
#include "remote/data_packet_codec.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "remote/data_packet_encoder.h"

namespace remote {
namespace {

// Tags and version as the encoder writes them (data_packet_encoder.cc).
constexpr uint64_t kTagDecimal = 40100;
constexpr uint64_t kTagDateTime = 40101;
constexpr uint64_t kFormatVersion = 1;

// ---- reader ----------------------------------------------------------------------------

[[noreturn]] void Fail(const std::string& what) {
  // Every reader error ends decoding with a PacketError; callers never get a partly read packet.
  throw PacketError("Malformed data packet: " + what);
}

struct Head {
  uint8_t major;
  uint8_t info;  // additional information (low five bits)
  uint64_t arg;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size, size_t pos, size_t max_elements)
      : p_(data), size_(size), pos_(pos), elements_left_(max_elements) {}

  size_t pos() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }

  // The top three bits of the initial byte are the major type and the low five are the info; info
  // 24 to 27 take 1, 2, 4 or 8 big-endian argument bytes, so bytes 0x19 0x01 0x00 give major 0,
  // info 25, argument 256.
  Head ReadHead() {
    if (pos_ >= size_) Fail("unexpected end of data");
    uint8_t b = p_[pos_++];
    Head h{static_cast<uint8_t>(b >> 5), static_cast<uint8_t>(b & 0x1f), 0};
    if (h.major == 7) {
      // Simple values and floats: the argument is the raw payload.
      if (h.info < 24) {
        h.arg = h.info;
        return h;
      }
    }
    if (h.info < 24) {
      h.arg = h.info;
    } else if (h.info <= 27) {
      size_t n = size_t{1} << (h.info - 24);
      if (remaining() < n) Fail("unexpected end of data");
      uint64_t v = 0;
      for (size_t i = 0; i < n; ++i) v = (v << 8) | p_[pos_++];
      h.arg = v;
    } else {
      // Info 28 to 31 fail, so indefinite-length strings, arrays and maps never decode.
      Fail("indefinite or reserved length");
    }
    return h;
  }

  // Length of an array/map/string, bounded by what is left of the input: every element
  // takes at least `min_bytes` bytes.
  size_t Count(const Head& h, size_t min_bytes) {
    if (min_bytes == 0) min_bytes = 1;
    // Dividing instead of multiplying avoids overflow: with 10 bytes left and 5 bytes a row, at
    // most 2 rows can be claimed.
    if (h.arg > remaining() / min_bytes) Fail("length beyond the end of data");
    return static_cast<size_t>(h.arg);
  }

  size_t ExpectArray() {
    Head h = ReadHead();
    if (h.major != 4) Fail("array expected");
    return Count(h, 1);
  }
  uint64_t ExpectUnsigned() {
    Head h = ReadHead();
    if (h.major != 0) Fail("unsigned integer expected");
    return h.arg;
  }
  int64_t ExpectSmallInt(int64_t lo, int64_t hi, const char* what) {
    Head h = ReadHead();
    int64_t v;
    if (h.major == 0 && h.arg <= static_cast<uint64_t>(INT64_MAX)) {
      v = static_cast<int64_t>(h.arg);
    } else if (h.major == 1 && h.arg <= static_cast<uint64_t>(INT64_MAX)) {
      v = -1 - static_cast<int64_t>(h.arg);
    } else {
      Fail(std::string(what) + ": integer expected");
    }
    if (v < lo || v > hi) Fail(std::string(what) + " out of range");
    return v;
  }
  std::string ExpectText() {
    Head h = ReadHead();
    if (h.major != 3) Fail("text expected");
    return TextBody(h);
  }
  std::string TextBody(const Head& h) {
    size_t n = Count(h, 1);
    std::string s(reinterpret_cast<const char*>(p_ + pos_), n);
    pos_ += n;
    return s;
  }

  db::Value ReadValue() {
    Head h = ReadHead();
    switch (h.major) {
      case 0:
        if (h.arg > static_cast<uint64_t>(INT64_MAX)) Fail("integer out of range");
        return db::Value(static_cast<int64_t>(h.arg));
      case 1:
        if (h.arg > static_cast<uint64_t>(INT64_MAX)) Fail("integer out of range");
        return db::Value(-1 - static_cast<int64_t>(h.arg));
      case 2: {
        size_t n = Count(h, 1);
        db::Bytes b(p_ + pos_, p_ + pos_ + n);
        pos_ += n;
        return db::Value(std::move(b));
      }
      case 3:
        return db::Value(TextBody(h));
      case 6: {
        // Decimal text is kept exactly as sent once it passes ValidDecimal.
        if (h.arg == kTagDecimal) {
          std::string text = ExpectText();
          if (!ValidDecimal(text)) Fail("bad decimal \"" + text.substr(0, 40) + "\"");
          return db::Value(db::Decimal{std::move(text)});
        }
        if (h.arg == kTagDateTime) {
          uint64_t packed = ExpectUnsigned();
          return db::Value(UnpackDateTime(packed));
        }
        Fail("unknown tag " + std::to_string(h.arg));
      }
      case 7:
        if (h.info == 20) return db::Value(false);
        if (h.info == 21) return db::Value(true);
        if (h.info == 22) return db::Value();
        // Only 8-byte doubles are read; the argument holds their raw bits, and half or single
        // floats fall through to the failure.
        if (h.info == 27) {
          double d;
          std::memcpy(&d, &h.arg, sizeof d);
          return db::Value(d);
        }
        Fail("unsupported simple value");
      default:
        Fail("unsupported value");
    }
  }

  // Counts `n` elements (fields, rows, values) against the budget before they are built.
  void Charge(size_t n) {
    // The budget is charged before any vector of that size is built, so a claimed count over the
    // budget fails without allocating.
    if (n > elements_left_) Fail("more elements than the decoding budget allows");
    elements_left_ -= n;
  }

  FieldDef ReadField(int depth) {
    Charge(1);
    // A field is an 8-item array in this order: name, type, size, precision, scale, flags,
    // database type and nested fields.
    if (ExpectArray() != 8) Fail("field needs 8 items");
    FieldDef f;
    f.name = ExpectText();
    // The range check keeps the cast within the enumerators kText to kNested.
    f.type = static_cast<FieldType>(ExpectSmallInt(0, 10, "field type"));
    f.size = static_cast<int>(ExpectSmallInt(0, INT32_MAX, "field size"));
    f.precision = static_cast<int>(ExpectSmallInt(0, 1000, "field precision"));
    f.scale = static_cast<int>(ExpectSmallInt(0, 1000, "field scale"));
    f.flags = static_cast<uint32_t>(ExpectSmallInt(0, UINT32_MAX, "field flags"));
    f.db_type = ExpectText();
    size_t n = ExpectArray();
    if (n > 0 && f.type != FieldType::kNested) Fail("nested fields on a plain field");
    // Nested field lists may go no deeper than kMaxPacketDepth.
    if (n > 0 && depth + 1 > kMaxPacketDepth) Fail("nesting too deep");
    f.nested.reserve(n);
    for (size_t i = 0; i < n; ++i) f.nested.push_back(ReadField(depth + 1));
    return f;
  }

  DataPacket ReadPacket(int depth) {
    if (depth > kMaxPacketDepth) Fail("nesting too deep");
    if (ExpectArray() != 4) Fail("packet needs 4 items");
    if (ExpectUnsigned() != kFormatVersion) Fail("unknown format version");
    DataPacket p;
    size_t nf = ExpectArray();
    // Reservations are capped: a count is only a claim until its items have been read.
    p.fields.reserve(std::min<size_t>(nf, 1024));
    for (size_t i = 0; i < nf; ++i) p.fields.push_back(ReadField(depth));
    size_t nested_count = 0;
    for (const FieldDef& f : p.fields) nested_count += f.type == FieldType::kNested ? 1 : 0;

    Head rows_head = ReadHead();
    if (rows_head.major != 4) Fail("array expected");
    // The smallest row is five one-byte items: its array head, state, and the heads of three empty
    // arrays.
    size_t nr = Count(rows_head, 5);  // a row takes at least 5 bytes
    Charge(nr);
    p.rows.reserve(std::min<size_t>(nr, 65536));
    for (size_t i = 0; i < nr; ++i) {
      if (ExpectArray() != 4) Fail("row needs 4 items");
      DataRow r;
      r.state = static_cast<RowState>(ExpectSmallInt(0, 3, "row state"));
      size_t nv = ExpectArray();
      // Every row needs exactly one value per field, kNested ones included.
      if (nv != nf)
        Fail("row " + std::to_string(i) + " has " + std::to_string(nv) + " values for " +
             std::to_string(nf) + " fields");
      Charge(nv);
      r.values.reserve(nv);
      for (size_t k = 0; k < nv; ++k) r.values.push_back(ReadValue());
      size_t no = ExpectArray();
      // Original values are either absent or one per field.
      if (no != 0 && no != nf) Fail("row " + std::to_string(i) + " has a wrong original count");
      Charge(no);
      r.original.reserve(no);
      for (size_t k = 0; k < no; ++k) r.original.push_back(ReadValue());
      size_t nd = ExpectArray();
      // Detail record sets are either absent or one per kNested field, each read as a packet one
      // level deeper.
      if (nd != 0 && nd != nested_count) {
        Fail("row " + std::to_string(i) + " has a wrong nested record set count");
      }
      r.details.reserve(nd);
      for (size_t k = 0; k < nd; ++k) r.details.push_back(ReadPacket(depth + 1));
      p.rows.push_back(std::move(r));
    }
    Head h = ReadHead();
    if (h.major != 5) Fail("properties map expected");
    // A property pair takes at least two bytes, one per text head; a repeated key keeps its last
    // value.
    size_t np = Count(h, 2);
    for (size_t i = 0; i < np; ++i) {
      std::string k = ExpectText();
      p.properties[std::move(k)] = ExpectText();
    }
    return p;
  }

 private:
  // Accepts an optional minus, digits and an optional fraction with at least one digit overall, up
  // to 80 characters: "-.5" passes, "." and "1e5" fail.
  static bool ValidDecimal(const std::string& s) {
    size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    return digits > 0 && i == s.size() && s.size() <= 80;
  }

  // The packed value holds decimal digit groups: three for milliseconds, two each for second,
  // minute, hour, day and month, and the rest for the year; packed 123 gives millisecond 123 but
  // month 0, which fails.
  static db::DateTime UnpackDateTime(uint64_t packed) {
    db::DateTime t;
    t.millisecond = static_cast<int>(packed % 1000);
    packed /= 1000;
    t.second = static_cast<int>(packed % 100);
    packed /= 100;
    t.minute = static_cast<int>(packed % 100);
    packed /= 100;
    t.hour = static_cast<int>(packed % 100);
    packed /= 100;
    t.day = static_cast<int>(packed % 100);
    packed /= 100;
    t.month = static_cast<int>(packed % 100);
    packed /= 100;
    if (packed > 9999) Fail("date-time year out of range");
    t.year = static_cast<int>(packed);
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
        t.second > 59) {
      Fail("bad date-time");
    }
    return t;
  }

  const uint8_t* p_;
  size_t size_;
  size_t pos_;
  size_t elements_left_;
};

}  // namespace

void EncodePacket(const DataPacket& packet, std::vector<uint8_t>& out) {
  // About 8 bytes a value is typical of record sets; the writer grows when it is not enough.
  PacketEncoder w(out,
                  packet.rows.size() * (packet.fields.size() * 8 + 8) + packet.fields.size() * 32);
  w.Packet(packet);
}

// Reads one packet starting at *pos with no element budget and allows bytes after it, so packets
// can be read one after another from a buffer; *pos moves only after a successful read.
DataPacket DecodePacketAt(const uint8_t* data, size_t size, size_t* pos) {
  if (data == nullptr && size != 0) Fail("no data");
  // A position equal to size passes here and then fails as an unexpected end of data.
  if (*pos > size) Fail("position beyond the end of data");
  Reader r(data, size, *pos, SIZE_MAX);
  DataPacket p = r.ReadPacket(1);
  *pos = r.pos();
  return p;
}

DataPacket DecodePacket(const uint8_t* data, size_t size, size_t max_elements) {
  if (data == nullptr && size != 0) Fail("no data");
  Reader r(data, size, 0, max_elements);
  DataPacket p = r.ReadPacket(1);
  // Unlike DecodePacketAt, the packet must fill the whole buffer.
  if (r.pos() != size) Fail("trailing bytes after the packet");
  return p;
}

}  // namespace remote
