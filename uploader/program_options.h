// Command line of Ferrysend.
//
//   Ferrysend              the window in the tray (when built with the window)
//   Ferrysend --headless   no window: the timers run, log lines go to standard output too
//   Ferrysend --once       one upload run now; exit 0 when every station completed
//   Ferrysend --help
// --headless also takes --metrics-port N and --metrics-address A (else configure.ini
// [Metrics] port and address): /metrics and /healthz, off by default.
#pragma once

#include <string>
#include <vector>

#include "common/metrics/endpoint.h"

namespace uploader {

enum class ProgramMode { kWindow, kHeadless, kOnce, kHelp };

struct ProgramOptions {
  ProgramMode mode = ProgramMode::kWindow;
  std::string error;  // non-empty: the arguments were not understood
  metrics::EndpointOptions metrics;
};

ProgramOptions ParseProgramOptions(const std::vector<std::string>& args);
const char* ProgramUsage();

}  // namespace uploader
