// ScanCbor: a walk over one CBOR item that checks its shape and its cost before anything is
// built from it.
//
// Requests are decoded into a document tree whose nodes cost far more memory than their bytes
// on the wire (an empty text is one byte of CBOR and dozens of bytes in the tree). The scan
// refuses, in one pass and without allocating per element:
//   - a count of elements (array items, map keys and values) above `max_elements`, checked at
//     each container's head, so a claim of millions of items is refused before any is read;
//   - nesting deeper than `max_depth`;
//   - truncated items, lengths beyond the input, indefinite lengths, reserved encodings, tags
//     (the messages use none) and trailing bytes after the item.
// Byte strings are not looked into (data packets travel as byte strings and are checked by
// their own decoder). Throws ProtocolError naming what is wrong; returns the element count.
//
// With `total_size` greater than `size`, `data` is only the first part of an item of that size
// (a payload still being decompressed): the scan checks what the part shows, measures lengths
// against the whole, and stops without error where the part ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace remote {

struct CborLimits {
  size_t max_elements = 1'000'000;
  int max_depth = 64;
};

size_t ScanCbor(const uint8_t* data, size_t size, const CborLimits& limits, size_t total_size = 0);

// The members of a CBOR map with text keys, each value left in place as its encoded bytes, so
// a large byte string (a data packet) is decoded where it lies instead of being copied into a
// document first. Throws ProtocolError when `data` is not exactly one such map.
struct CborMember {
  std::string key;
  const uint8_t* data = nullptr;  // the value's encoding
  size_t size = 0;
};
std::vector<CborMember> CborMapMembers(const uint8_t* data, size_t size);
// The items of a CBOR array, each left in place as its encoded bytes.
struct CborSpan {
  const uint8_t* data = nullptr;
  size_t size = 0;
};
std::vector<CborSpan> CborArrayItems(const uint8_t* data, size_t size);
// The content of a member that is a byte string; throws ProtocolError otherwise.
const uint8_t* CborBytes(const CborMember& member, size_t* size);

}  // namespace remote
