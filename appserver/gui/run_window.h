// The window program of Ledgerwell: the process start-up and the transport server as without
// a window, the host core on a thread of its own with its loop, and the main window with the
// tray icon on the Qt thread. Ends on "退出" / "关闭（&X）", at the 02:00:00 hand-over, and on
// SIGTERM or SIGINT.
#pragma once

#include "appserver/host/host_options.h"

namespace appserver {

int RunHostWindow(const HostOptions& options);

}  // namespace appserver
