/*
 * Orders version texts group by group: each text is trimmed and cut at every dot, and each group
 * is trimmed again. Two digit groups compare as numbers, a digit group sorts below a text group,
 * and two text groups compare byte by byte. So "1.a" is above "1.2", and "" is one blank group.
 */
#include "uploader/shared_values.h"

#include <vector>

#include "common/text_util.h"

namespace uploader {

namespace {

std::vector<std::string> Groups(std::string_view v) {
  std::vector<std::string> out;
  std::string_view t = common::TrimView(v);
  size_t start = 0;
  while (true) {
    size_t dot = t.find('.', start);
    out.emplace_back(
        common::Trim(t.substr(start, dot == std::string_view::npos ? dot : dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Compares digit strings by value without overflow.
int CompareNumbers(const std::string& a, const std::string& b) {
  size_t i = a.find_first_not_of('0'), j = b.find_first_not_of('0');
  std::string_view x = i == std::string::npos ? "" : std::string_view(a).substr(i);
  std::string_view y = j == std::string::npos ? "" : std::string_view(b).substr(j);
  // Leading zeros are stripped first, so a longer rest is the larger number and equal lengths
  // compare as text: "007" equals "7", "9" is below "11", and all-zero groups become "" and tie.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  std::vector<std::string> x = Groups(a), y = Groups(b);
  const size_t n = std::max(x.size(), y.size());
  for (size_t k = 0; k < n; ++k) {
    std::string p = k < x.size() ? x[k] : "0";
    std::string q = k < y.size() ? y[k] : "0";
    // A missing or blank group counts as "0", so "1.2" equals "1.2.0" and "1..3" equals "1.0.3".
    if (p.empty()) p = "0";
    if (q.empty()) q = "0";
    const bool pn = AllDigits(p), qn = AllDigits(q);
    int c = 0;
    if (pn && qn) {
      c = CompareNumbers(p, q);
    } else if (pn != qn) {
      c = pn ? -1 : 1;
    } else {
      c = p.compare(q) < 0 ? -1 : (p == q ? 0 : 1);
    }
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace uploader
