// The Ledgerwell host without a window.
//
// Start-up: the class is put into the process's class map and registered in the class
// registration file (an error there is only reported, unless the program was started with
// --regserver or --unregserver, which register or unregister and end the program), then
// "应用程序启动" is logged and the two connection strings are composed from configure.ini in
// the program folder. The transport server then serves the class until SIGTERM or SIGINT;
// stopping closes every module the way a client disconnect does (login records closed,
// connections released).
#pragma once

#include "appserver/host/host_options.h"

namespace appserver {

// Runs the program for `options`; returns the process exit code.
int RunHost(const HostOptions& options);

}  // namespace appserver
