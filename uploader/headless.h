// The two window-less faces of Ferrysend.
//
// RunOnceMode: one upload run now; prints a line per table ("<station>/<branch> <table>:
// N rows, M statements in B batches") and per station, then a summary. Returns 0 when every
// station completed, 1 otherwise.
//
// RunHeadlessMode: the window's timers without a window: the upload timer every sjsjjg
// minutes and the watch timer every second, until SIGTERM or SIGINT; a stop lets the run
// in flight end after its statement batch. Log lines go to the log file and to stdout.
#pragma once

#include "common/metrics/endpoint.h"

namespace uploader {

int RunOnceMode();
int RunHeadlessMode(const metrics::EndpointOptions& metrics_options);

}  // namespace uploader
