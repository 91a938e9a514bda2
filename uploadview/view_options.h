// Settings and command line of the upload status program.
//
//   uploadview [--config FILE] [--aftersales CS] [--central CS] [--address A] [--port N]
//              [--allowed-networks LIST] [--late-intervals N] [--grace-minutes N]
//              [--refresh-seconds N] [--threads N] [--command-timeout N]
//              [--metrics-port N] [--metrics-address A]
//   uploadview --help | --version
//
// Every option has a key in section [uploadview] of the settings file (--config, default
// "uploadview.ini" in the program's folder; a missing file leaves every default):
//
//   AfterSalesConnection   connection string of the after-sales database (required)
//   CentralConnection      connection string of the central repair database (station pages'
//                          row counts; empty: not shown)
//   Address=127.0.0.1      listening address; Port=8215 (0: any free port)
//   AllowedNetworks        CIDR list of the clients allowed (empty: every client)
//   LateIntervals=2        late after this many upload intervals without a completed upload
//   IncompleteGraceMinutes=15  a run newer than the last upload by more is "未完成"
//   RefreshSeconds=30      how often the station list is read again (5..3600)
//   Threads=4              request threads (1..32)
//   CommandTimeout=30      seconds a statement may run (1..600)
//   MetricsPort, MetricsAddress  /metrics and /healthz (off by default; see
//                          common/metrics/endpoint.h)
//
// An option overrides its key. A value outside its range, an unknown option or a bad network
// list fails with a message naming the key or option (std::invalid_argument).
#pragma once

#include <string>
#include <vector>

#include "common/metrics/endpoint.h"
#include "uploadview/station_status.h"

namespace uploadview {

inline constexpr int kDefaultPort = 8215;

struct ViewOptions {
  bool help = false;
  bool version = false;
  std::string config_file;  // as given or the default
  std::string after_sales;
  std::string central;
  std::string address = "127.0.0.1";
  int port = kDefaultPort;
  std::string allowed_networks;
  StateRules rules;
  int refresh_seconds = 30;
  int threads = 4;
  int command_timeout_s = 30;
  // /metrics and /healthz (--metrics-port, --metrics-address; MetricsPort, MetricsAddress):
  // off unless a port is given.
  metrics::EndpointOptions metrics;
};

// Reads the settings file named by --config (or `default_config`), then applies the options.
ViewOptions ParseViewOptions(const std::vector<std::string>& args,
                             const std::string& default_config);

std::string ViewUsage();

}  // namespace uploadview
