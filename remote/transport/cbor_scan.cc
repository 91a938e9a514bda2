// ScanCbor: iterative CBOR walk with an explicit stack of open containers.
#include "remote/transport/cbor_scan.h"

#include <string>
#include <vector>

#include "remote/transport/message.h"

namespace remote {

namespace {
[[noreturn]] void Refuse(const std::string& what) {
  throw ProtocolError("malformed message: " + what);
}
}  // namespace

size_t ScanCbor(const uint8_t* data, size_t size, const CborLimits& limits, size_t total_size) {
  const bool part = total_size > size;
  const size_t total = part ? total_size : size;
  size_t pos = 0;
  size_t elements = 0;
  // Items still to read in each open container (a map counts keys and values).
  std::vector<uint64_t> open;
  uint64_t top_items = 1;
  for (;;) {
    uint64_t& left = open.empty() ? top_items : open.back();
    if (left == 0) {
      if (open.empty()) break;
      open.pop_back();
      continue;
    }
    --left;
    if (pos >= size) {
      if (part) return elements;
      Refuse("truncated CBOR");
    }
    uint8_t b = data[pos++];
    uint8_t major = b >> 5;
    uint8_t info = b & 0x1f;
    uint64_t arg = info;
    if (info >= 24) {
      if (info > 27) Refuse(info == 31 ? "indefinite length in CBOR" : "reserved CBOR encoding");
      size_t n = size_t{1} << (info - 24);
      if (size - pos < n) {
        if (part) return elements;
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
        if (arg > size - pos) return elements;  // the rest of the part is this string
        pos += static_cast<size_t>(arg);
        break;
      case 4:
      case 5: {
        uint64_t items = major == 5 ? arg * 2 : arg;
        if (major == 5 && arg > UINT64_MAX / 2) Refuse("CBOR map too large");
        // Every item takes at least one byte.
        if (items > total - pos) Refuse("CBOR container beyond the end of the message");
        if (items > limits.max_elements - elements)
          Refuse("more than " + std::to_string(limits.max_elements) + " elements in one message");
        elements += static_cast<size_t>(items);
        if (static_cast<int>(open.size()) + 1 > limits.max_depth)
          Refuse("message nested too deeply");
        open.push_back(items);
        break;
      }
      case 6:
        Refuse("tagged CBOR item");
      case 7:
        if (info == 31) Refuse("unexpected CBOR break");
        if (info == 24 && arg < 32) Refuse("reserved CBOR simple value");
        break;
    }
  }
  if (pos != size) Refuse("trailing bytes after the CBOR item");
  return elements;
}

}  // namespace remote
