#include "common/secret_mask.h"

#include "common/text_util.h"

namespace common {

std::string MaskConnectionPassword(std::string_view cs) {
  std::string out;
  out.reserve(cs.size());
  size_t pos = 0;
  while (pos <= cs.size()) {
    size_t end = cs.find(';', pos);
    if (end == std::string_view::npos) end = cs.size();
    std::string_view pair = cs.substr(pos, end - pos);
    size_t eq = pair.find('=');
    std::string_view key = eq == std::string_view::npos ? pair : TrimView(pair.substr(0, eq));
    if (eq != std::string_view::npos &&
        (EqualsIgnoreCase(key, "Password") || EqualsIgnoreCase(key, "PWD")) &&
        eq + 1 < pair.size()) {
      out.append(pair.substr(0, eq + 1));
      out.append("******");
    } else {
      out.append(pair);
    }
    if (end == cs.size()) break;
    out.push_back(';');
    pos = end + 1;
  }
  return out;
}

}  // namespace common
