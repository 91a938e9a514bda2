/*
 * Drives DisplayAvailable through a table of environments, each read by a lookup lambda in place
 * of the process's own variables.
 */
#include "common/display.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace common {
namespace {

TEST(Display, DecidedFromThePlatformAndItsDisplayVariable) {
  struct Case {
    std::map<std::string, std::string> env;
    bool available;
  };
  // The cases show that only the listed plugins are consulted. "xcb" with just WAYLAND_DISPLAY
  // gives false, and "wayland-egl;xcb" falls through to xcb's DISPLAY.
  const Case cases[] = {
      {{}, false},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
      {{{"DISPLAY", ":0"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
      {{{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, true},
      {{{"QT_QPA_PLATFORM", "xcb"}}, false},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {{{"QT_QPA_PLATFORM", "xcb:nomitshm"}, {"DISPLAY", ":1"}}, true},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}}, false},
      {{{"QT_QPA_PLATFORM", "wayland-egl;xcb"}, {"DISPLAY", ":0"}}, true},
      {{{"QT_QPA_PLATFORM", "wayland;offscreen"}}, true},
  };
  for (const Case& c : cases) {
    const auto getenv = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      // A name missing from the map is returned as null, the same as an unset variable.
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    std::string shown;
    // The environment is printed with a failing case so it can be told apart.
    for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
    EXPECT_EQ(DisplayAvailable(getenv), c.available) << shown;
  }
}

}  // namespace
}  // namespace common
