// The Ledgerwell program: the window when built with Qt and started without --headless,
// otherwise the host without a window.
//
// Without a window the host runs every start-up step, the address-query listener, the three
// timers (report, backup and hand-over, upload-service watchdog) and the transport server
// until SIGTERM or SIGINT or the 02:00:00 hand-over; stopping closes every module the way a
// client disconnect does (login records closed, connections released). What a box or dialog
// would show goes to the log and standard output.
#pragma once

#include "appserver/host/host_options.h"

namespace appserver {

// Runs the program for `options`; returns the process exit code.
int RunHost(const HostOptions& options);

// The window program (appserver/gui); defined only in builds with windows.
int RunHostWindow(const HostOptions& options);

}  // namespace appserver
