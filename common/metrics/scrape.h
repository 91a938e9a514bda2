// Reading an endpoint from outside, for tests and benchmarks: an HTTP GET on the loopback
// address and the value of one series in a Prometheus text exposition.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace metrics {

struct HttpReply {
  int status = 0;  // 0: no answer (nothing listening, time-out)
  std::string body;
};

// GET http://127.0.0.1:<port><path>, at most `timeout_s` seconds.
HttpReply HttpGet(int port, const std::string& path, int timeout_s = 10);

// The value of the series written exactly as the exposition writes it: `name` or
// `name{label="value",...}` with the labels in name order. None when it is absent.
std::optional<double> SampleValue(std::string_view exposition, std::string_view series);

}  // namespace metrics
