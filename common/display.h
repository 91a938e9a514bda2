// Whether a program with a window can reach a display, decided before the toolkit starts.
//
// Qt's platform plugin for X11 ("xcb") needs DISPLAY and the Wayland one needs
// WAYLAND_DISPLAY; without them Qt aborts the program. QT_QPA_PLATFORM picks the plugin (a
// ";"-separated list is tried in order; ":" starts the plugin's options); when it is unset
// Qt tries Wayland and X11. Any other plugin (offscreen, minimal, vnc, linuxfb, eglfs, ...)
// needs no display server.
#pragma once

#include <functional>
#include <string>

namespace common {

// `getenv` reads a variable (null or empty: unset); the default reads the process's own.
bool DisplayAvailable(const std::function<const char*(const char*)>& getenv = nullptr);

// The line a program with a window prints, before it exits with kNoDisplayExitCode, when it
// is started without a display.
inline constexpr const char* kNoDisplayLine = "no display; start it with --headless";
inline constexpr int kNoDisplayExitCode = 2;

}  // namespace common
