/*
 * Builds the archive key: for each position up to the shorter path's length, the smaller unsigned
 * byte in decimal, then the constant.
 */
#include "receiver/core/archive_key.h"

#include <algorithm>

namespace receiver {

std::string BuildArchiveKey(std::string_view first, std::string_view second,
                            std::string_view constant) {
  std::string key;
  const size_t n = std::min(first.size(), second.size());
  // Each byte adds at most three digits (255), so this one reservation covers the whole key.
  key.reserve(n * 3 + constant.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned a = static_cast<unsigned char>(first[i]);
    const unsigned b = static_cast<unsigned char>(second[i]);
    key += std::to_string(std::min(a, b));
  }
  key.append(constant);
  return key;
}

}  // namespace receiver
