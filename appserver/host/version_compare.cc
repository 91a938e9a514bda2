/*
 * Orders dotted version strings group by group. Groups splits the trimmed text at each ".".
 * CompareGroup compares two all-digit groups as numbers, ignoring leading zeros, and any other
 * pair byte by byte. CompareVersions returns the first group that differs; when all shared groups
 * are equal, the string with more groups is larger.
 */
#include "appserver/host/version_compare.h"

#include <vector>

#include "common/text_util.h"

namespace appserver {

namespace {

std::vector<std::string> Groups(const std::string& text) {
  std::vector<std::string> groups;
  const std::string t = common::Trim(text);
  size_t start = 0;
  while (true) {
    const size_t dot = t.find('.', start);
    // At the last group, `dot` is npos, so substr takes the rest. "1..2" yields an empty middle
    // group, and "" yields one empty group.
    groups.push_back(t.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return groups;
}

bool AllDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

int CompareGroup(const std::string& a, const std::string& b) {
  if (AllDigits(a) && AllDigits(b)) {
    // For an all-zero group, find gives npos and min clamps it to the size, so "000" becomes empty
    // and equals "0". "0415" equals "415", and "9" is less than "10" by length.
    const size_t za = std::min(a.find_first_not_of('0'), a.size());
    const size_t zb = std::min(b.find_first_not_of('0'), b.size());
    const std::string_view na = std::string_view(a).substr(za);
    const std::string_view nb = std::string_view(b).substr(zb);
    if (na.size() != nb.size()) return na.size() < nb.size() ? -1 : 1;
    return na.compare(nb);
  }
  // A mixed pair is compared byte-wise, so "10a" sorts before "9a".
  return a.compare(b);
}

}  // namespace

int CompareVersions(const std::string& a, const std::string& b) {
  const std::vector<std::string> ga = Groups(a), gb = Groups(b);
  for (size_t i = 0; i < ga.size() && i < gb.size(); ++i) {
    const int c = CompareGroup(ga[i], gb[i]);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  // "1.2" sorts before "1.2.0", even though the extra group is zero.
  if (ga.size() == gb.size()) return 0;
  return ga.size() < gb.size() ? -1 : 1;
}

}  // namespace appserver
