#include "common/metrics/scrape.h"

#include <httplib.h>

#include <cstdlib>

namespace metrics {

HttpReply HttpGet(int port, const std::string& path, int timeout_s) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(timeout_s, 0);
  client.set_read_timeout(timeout_s, 0);
  HttpReply reply;
  // A failed connection or read leaves the reply as constructed; the endpoint test expects status
  // 0 then.
  if (auto res = client.Get(path.c_str())) {
    reply.status = res->status;
    reply.body = res->body;
  }
  return reply;
}

std::optional<double> SampleValue(std::string_view exposition, std::string_view series) {
  size_t at = 0;
  while (at < exposition.size()) {
    size_t end = exposition.find('\n', at);
    if (end == std::string_view::npos) end = exposition.size();
    std::string_view line = exposition.substr(at, end - at);
    at = end + 1;
    // The series must be followed by a space, so 'mt_open' matches neither 'mt_open_total 3' nor a
    // labelled line; the first line whose value parses as a number wins.
    if (line.size() > series.size() && line.starts_with(series) && line[series.size()] == ' ') {
      std::string value(line.substr(series.size() + 1));
      char* stop = nullptr;
      double v = std::strtod(value.c_str(), &stop);
      if (stop != value.c_str()) return v;
    }
  }
  return std::nullopt;
}

}  // namespace metrics
