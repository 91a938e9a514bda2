// An HTTP GET through libcurl with bounded time-outs, for the public-IP report.
//
// The request carries the given Accept header; the answer's body is read and dropped. It
// fails on a network error, on a time-out (connect or whole request) and on an HTTP error
// status (400 and above). Redirects are not followed. Safe to call from any thread.
#pragma once

#include <string>

namespace appserver {

inline constexpr long kHttpConnectTimeoutMs = 3000;
inline constexpr long kHttpTotalTimeoutMs = 5000;

struct HttpResult {
  bool ok = false;
  long status = 0;    // HTTP status; 0 when no answer came
  std::string error;  // what failed, for the log
};

HttpResult HttpGet(const std::string& url, const std::string& accept,
                   long connect_timeout_ms = kHttpConnectTimeoutMs,
                   long total_timeout_ms = kHttpTotalTimeoutMs);

}  // namespace appserver
