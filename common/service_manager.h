// What a program tells the service manager (systemd) it runs under, and the process-level
// behaviour every long-running program shares.
//
// Under a service manager (NOTIFY_SOCKET in the environment) the programs report readiness,
// their status line and watchdog pings through libsystemd's notification socket (units with
// Type=notify and WatchdogSec=). Without one every call here does nothing,
// so the programs run the same when started by hand or by tests.
//
//   common::NotifyReady("serving on 0.0.0.0:211");   // once listening and announced
//   common::NotifyStatus("database unreachable: ...");  // whenever the status changes
//   common::NotifyWatchdog();                          // from the event loop, often
//   common::NotifyStopping();
//
// All functions are thread-safe.
#pragma once

#include <chrono>
#include <string_view>

namespace common {

// True when a service manager started this process (systemd sets INVOCATION_ID for the
// programs of its units, NOTIFY_SOCKET for those of Type=notify): restarts are then its job.
bool UnderServiceManager();

// READY=1 with a STATUS= line.
void NotifyReady(std::string_view status);
// STATUS= line shown by `systemctl status`.
void NotifyStatus(std::string_view status);
// STOPPING=1.
void NotifyStopping();
// WATCHDOG=1, sent at most once per half watchdog interval however often it is called;
// nothing when the unit has no WatchdogSec=.
void NotifyWatchdog();
// The interval the service manager expects pings in; zero when it expects none.
std::chrono::microseconds WatchdogInterval();

// SIGHUP no longer ends the program: the daily log files are opened anew for every line, so
// a log file an administrator moved away or removed is created again by the next line; the
// signal is only noted on standard error. A handler (not SIG_IGN), so programs started later
// get the default disposition back.
void KeepRunningOnHangup();

}  // namespace common
