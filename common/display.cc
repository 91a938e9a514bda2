/*
 * Decides from environment variables alone whether the chosen Qt platform plugins can reach a
 * display, trying each ";"-separated entry in order and stopping at the first one that can.
 */
#include "common/display.h"

#include <cstdlib>
#include <string_view>

namespace common {

bool DisplayAvailable(const std::function<const char*(const char*)>& getenv) {
  auto set = [&](const char* name) {
    const char* v = getenv ? getenv(name) : std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  const char* chosen = getenv ? getenv("QT_QPA_PLATFORM") : std::getenv("QT_QPA_PLATFORM");
  // An unset or empty QT_QPA_PLATFORM means the list "wayland;xcb".
  const std::string_view list = chosen != nullptr && *chosen != '\0' ? chosen : "wayland;xcb";
  size_t pos = 0;
  // "<=" lets the last entry, even an empty one after a trailing ";", be examined; pos then
  // becomes size + 1 and the loop ends.
  while (pos <= list.size()) {
    size_t end = list.find(';', pos);
    if (end == std::string_view::npos) end = list.size();
    std::string_view platform = list.substr(pos, end - pos);
    // "xcb:nomitshm" is cut to "xcb" before matching.
    platform = platform.substr(0, platform.find(':'));
    if (platform == "xcb") {
      if (set("DISPLAY")) return true;
    } else if (platform.starts_with("wayland")) {
      if (set("WAYLAND_DISPLAY")) return true;
    } else if (!platform.empty()) {
      return true;  // a plugin that needs no display server
    }
    pos = end + 1;
  }
  return false;
}

}  // namespace common
