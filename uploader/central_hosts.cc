/*
 * Rotates a "/"-separated host list so that each station starts at the host picked from its
 * number. The list is first split into non-empty pieces. StartHostIndex then turns the station
 * number into an index below their count, and the pieces are written back from that index,
 * wrapping around.
 */
#include "uploader/central_hosts.h"

#include <cstdint>
#include <vector>

#include "common/text_util.h"

namespace uploader {

size_t StartHostIndex(std::string_view fwzh, size_t count) {
  if (count == 0) return 0;
  const std::string_view number = common::TrimView(fwzh);
  bool digits = !number.empty();
  for (char c : number) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    // The number modulo count, digit by digit: any length of digits is fine.
    size_t rest = 0;
    // rest stays below count, so large digit strings cannot overflow. Example: "370103" mod 3 goes
    // 0, 1, 1, 2, 2, 2, giving 2.
    for (char c : number) rest = (rest * 10 + static_cast<size_t>(c - '0')) % count;
    return rest;
  }
  // A blank or empty number skips the loop and keeps this start value, so "" and "  " pick the
  // same host.
  uint32_t hash = 2166136261u;
  for (unsigned char c : number) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash % count;
}

std::string SpreadAddressList(std::string_view list_text, std::string_view fwzh) {
  std::vector<std::string_view> hosts;
  size_t start = 0;
  for (size_t i = 0; i < list_text.size(); ++i) {
    if (list_text[i] != '/') continue;
    // Pieces are taken only at a "/", so empty pieces and text after the last "/" never become
    // hosts.
    if (i > start) hosts.push_back(list_text.substr(start, i - start));
    start = i + 1;
  }
  if (hosts.empty()) return std::string(list_text);
  const size_t first = StartHostIndex(fwzh, hosts.size());
  std::string out;
  for (size_t k = 0; k < hosts.size(); ++k) {
    // With first = 2 and hosts a, b, c, this writes c, a, b.
    out += hosts[(first + k) % hosts.size()];
    out += '/';
  }
  return out;
}

}  // namespace uploader
