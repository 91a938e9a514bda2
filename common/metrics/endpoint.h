// Endpoint: the HTTP port of a service that serves
//   GET /metrics   the process's metrics (common/metrics/metrics.h), Prometheus text format
//   GET /healthz   200 "ok" while the program says it is ready; otherwise 503 with the reason
// and nothing else (404). It is off unless a port is given: the program's setting or
// --metrics-port N (0 picks a free port), on --metrics-address A (default 127.0.0.1; the
// endpoint has no access control of its own, so expose it beyond the machine only on
// purpose).
//
//   metrics::Endpoint endpoint;                 // not ready: "starting"
//   endpoint.Start(options);                   // throws std::runtime_error: cannot listen
//   ... once listening (and its database opens):
//   endpoint.SetReady();
//
// The endpoint serves from a thread of its own (two requests at a time at most); Stop() (also
// the destructor) ends it. SetReady/SetNotReady may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace metrics {

inline constexpr const char* kDefaultAddress = "127.0.0.1";

struct EndpointOptions {
  std::optional<int> port;  // none: off; 0: any free port
  std::string address = kDefaultAddress;
  bool address_given = false;  // set by the command line (settings do not replace it)
  bool enabled() const { return port.has_value(); }
};

// Takes --metrics-port N, --metrics-port=N, --metrics-address A, --metrics-address=A at
// args[i] (advancing i past a separate value). False when args[i] is none of them. Throws
// std::invalid_argument on a missing or bad value.
bool ParseEndpointOption(const std::vector<std::string>& args, size_t& i, EndpointOptions& options);

// Applies a program's settings texts where the command line gave nothing: a port of 0..65535
// enables the endpoint (an empty text leaves it off), a non-empty address replaces the
// default. Returns a problem to report (a port text that is no port), else empty.
std::string ApplyEndpointSettings(const std::string& port_text, const std::string& address_text,
                                  EndpointOptions& options);

// The lines of --help that describe the two options.
std::string EndpointUsage();

class Endpoint {
 public:
  Endpoint();
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // Binds options.address:options.port and starts serving; does nothing when the options are
  // not enabled. Throws std::runtime_error naming the address and port when it cannot listen.
  void Start(const EndpointOptions& options);
  void Stop();
  // The bound port; 0 when not serving.
  int port() const;

  void SetReady();
  void SetNotReady(std::string reason);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace metrics
