// ScanCbor: iterative CBOR walk with an explicit stack of open containers.
#include "remote/transport/cbor_scan.h"

#include <string>
#include <vector>

#include "remote/transport/message.h"

namespace remote {

namespace {
// Every refusal throws ProtocolError with the same prefix, so callers catch one type whatever the
// fault.
[[noreturn]] void Refuse(const std::string& what) {
  throw ProtocolError("malformed message: " + what);
}
}  // namespace

namespace {

// Walks the one item that starts at *pos; leaves *pos after it. Returns the element count.
size_t Walk(const uint8_t* data, size_t size, size_t* at, const CborLimits& limits,
            size_t total_size) {
  // A part is a prefix of a larger item: lengths are measured against `total`, while running out
  // of bytes ends the walk quietly instead of failing.
  const bool part = total_size > size;
  const size_t total = part ? total_size : size;
  size_t pos = *at;
  size_t elements = 0;
  // Items still to read in each open container (a map counts keys and values).
  std::vector<uint64_t> open;
  uint64_t top_items = 1;
  for (;;) {
    // Taken afresh on each pass, since push_back below may move the stack's storage.
    uint64_t& left = open.empty() ? top_items : open.back();
    if (left == 0) {
      if (open.empty()) break;
      open.pop_back();
      continue;
    }
    --left;
    if (pos >= size) {
      // In a part, stopping here is not an error: *at marks where the bytes ended, and the count
      // so far is returned.
      if (part) return *at = pos, elements;
      Refuse("truncated CBOR");
    }
    uint8_t b = data[pos++];
    uint8_t major = b >> 5;
    uint8_t info = b & 0x1f;
    uint64_t arg = info;
    if (info >= 24) {
      if (info > 27) Refuse(info == 31 ? "indefinite length in CBOR" : "reserved CBOR encoding");
      // Info 24 to 27 means 1, 2, 4 or 8 argument bytes follow, read big-endian: 0x19 0x01 0x00
      // gives 256.
      size_t n = size_t{1} << (info - 24);
      if (size - pos < n) {
        if (part) return *at = pos, elements;
        Refuse("truncated CBOR");
      }
      arg = 0;
      for (size_t i = 0; i < n; ++i) arg = (arg << 8) | data[pos++];
    }
    switch (major) {
      case 0:
      case 1:
        break;
      case 2:
      case 3:
        if (arg > total - pos) Refuse("CBOR string beyond the end of the message");
        // A string that fits the whole item but not the part ends the part's walk; *at goes to
        // size, so nothing after the string is read.
        if (arg > size - pos) return *at = size, elements;  // the part ends in this string
        pos += static_cast<size_t>(arg);
        break;
      case 4:
      case 5: {
        uint64_t items = major == 5 ? arg * 2 : arg;
        // `items` above may have wrapped around; this refuses such a count before it is used.
        if (major == 5 && arg > UINT64_MAX / 2) Refuse("CBOR map too large");
        // Every item takes at least one byte.
        if (items > total - pos) Refuse("CBOR container beyond the end of the message");
        // Written as a subtraction so the sum cannot overflow: with a limit of 4096 and 4000
        // elements seen, a head claiming 100 more is refused.
        if (items > limits.max_elements - elements)
          Refuse("more than " + std::to_string(limits.max_elements) + " elements in one message");
        elements += static_cast<size_t>(items);
        // The new container counts as one more level: with max_depth 64, the 65th nested one is
        // refused.
        if (static_cast<int>(open.size()) + 1 > limits.max_depth)
          Refuse("message nested too deeply");
        open.push_back(items);
        break;
      }
      case 6:
        Refuse("tagged CBOR item");
      case 7:
        if (info == 31) Refuse("unexpected CBOR break");
        // A one-byte simple value below 32 is reserved; floats pass, their bytes already skipped
        // with the argument.
        if (info == 24 && arg < 32) Refuse("reserved CBOR simple value");
        break;
    }
  }
  *at = pos;
  return elements;
}

}  // namespace

size_t ScanCbor(const uint8_t* data, size_t size, const CborLimits& limits, size_t total_size) {
  size_t pos = 0;
  size_t elements = Walk(data, size, &pos, limits, total_size);
  // A part may stop early; a whole item must use every byte.
  if (pos != size && total_size <= size) Refuse("trailing bytes after the CBOR item");
  return elements;
}

std::vector<CborMember> CborMapMembers(const uint8_t* data, size_t size) {
  size_t pos = 0;
  if (size == 0 || (data[0] >> 5) != 5) Refuse("not a map");
  // The map's head, then key and value items one by one.
  uint8_t info = data[0] & 0x1f;
  uint64_t count = info;
  pos = 1;
  if (info >= 24) {
    if (info > 27) Refuse("indefinite or reserved map length");
    size_t n = size_t{1} << (info - 24);
    if (size - pos < n) Refuse("truncated CBOR");
    count = 0;
    for (size_t i = 0; i < n; ++i) count = (count << 8) | data[pos++];
  }
  // Each member takes at least a key byte and a value byte, so a count beyond half the remaining
  // bytes is refused before reserve allocates for it.
  if (count > (size - pos) / 2) Refuse("CBOR map beyond the end of the message");
  CborLimits unlimited{SIZE_MAX, 64};
  std::vector<CborMember> out;
  out.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    if (pos >= size || (data[pos] >> 5) != 3) Refuse("map key is not text");
    size_t key_start = pos;
    // A total_size of 0 makes this a whole-item walk, so a key or value cut short by the end of
    // data is refused.
    Walk(data, size, &pos, unlimited, 0);
    // Text head: skip it to the key's bytes.
    size_t head =
        (data[key_start] & 0x1f) < 24 ? 1 : 1 + (size_t{1} << ((data[key_start] & 0x1f) - 24));
    CborMember m;
    m.key.assign(reinterpret_cast<const char*>(data + key_start + head), pos - key_start - head);
    size_t value_start = pos;
    Walk(data, size, &pos, unlimited, 0);
    // Values point into data, so the members are usable only while data stays alive.
    m.data = data + value_start;
    m.size = pos - value_start;
    out.push_back(std::move(m));
  }
  if (pos != size) Refuse("trailing bytes after the CBOR item");
  return out;
}

std::vector<CborSpan> CborArrayItems(const uint8_t* data, size_t size) {
  if (size == 0 || (data[0] >> 5) != 4) Refuse("not an array");
  uint8_t info = data[0] & 0x1f;
  uint64_t count = info;
  size_t pos = 1;
  if (info >= 24) {
    if (info > 27) Refuse("indefinite or reserved array length");
    size_t n = size_t{1} << (info - 24);
    if (size - pos < n) Refuse("truncated CBOR");
    count = 0;
    for (size_t i = 0; i < n; ++i) count = (count << 8) | data[pos++];
  }
  if (count > size - pos) Refuse("CBOR array beyond the end of the message");
  CborLimits unlimited{SIZE_MAX, 64};
  std::vector<CborSpan> out;
  out.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    size_t start = pos;
    Walk(data, size, &pos, unlimited, 0);
    out.push_back({data + start, pos - start});
  }
  if (pos != size) Refuse("trailing bytes after the CBOR item");
  return out;
}

const uint8_t* CborBytes(const CborMember& m, size_t* size) {
  if (m.size == 0 || (m.data[0] >> 5) != 2) Refuse(m.key + " is not a byte string");
  uint8_t info = m.data[0] & 0x1f;
  // A 0x58 head means one length byte follows, so head is 2 and the content starts at m.data + 2.
  size_t head = info < 24 ? 1 : 1 + (size_t{1} << (info - 24));
  *size = m.size - head;
  return m.data + head;
}

}  // namespace remote
