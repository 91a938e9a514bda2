/*
 * Turns transport events into counter, gauge and histogram updates in the process's metrics
 * registry. Each public counting function first reads one relaxed atomic switch and returns at
 * once while counting is off. Refusal reasons and request ops are mapped to fixed label strings,
 * with "other" and "malformed" for values outside the enums. CountRequest labels a request by its
 * operation's registered name when the trace has one, otherwise by its request kind, and finds the
 * ok/error counter pair through a per-thread cache. The latency histogram, byte counters and
 * module gauge are looked up once into function statics.
 */
#include "remote/transport/transport_metrics.h"

#include <atomic>
#include <map>
#include <string>
#include <string_view>

#include "common/metrics/metrics.h"

namespace remote::transport_metrics {

namespace {

const char* RefusalName(Refusal r) {
  switch (r) {
    case Refusal::kNetwork:
      return "network";
    case Refusal::kBusy:
      return "busy";
    case Refusal::kHandshakeTimeout:
      return "handshake_timeout";
    case Refusal::kEvicted:
      return "evicted";
    case Refusal::kBadHello:
      return "bad_hello";
    case Refusal::kClass:
      return "class";
    case Refusal::kNoThread:
      return "no_thread";
    case Refusal::kMemory:
      return "memory";
    case Refusal::kElements:
      return "elements";
    case Refusal::kFrame:
      return "frame";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer, so the
  // label stays within a fixed set.
  return "other";
}

const char* RequestName(int op) {
  // `op` is a plain int from the trace; a value that matches no RequestOp falls out of the switch
  // to "malformed".
  switch (static_cast<RequestOp>(op)) {
    case RequestOp::kCall:
      return "unknown";  // a call whose operation was not found
    case RequestOp::kProviderNames:
      return "ProviderNames";
    case RequestOp::kGetRecords:
      return "GetRecords";
    case RequestOp::kApplyUpdates:
      return "ApplyUpdates";
    case RequestOp::kGetParams:
      return "GetParams";
    case RequestOp::kDataRequest:
      return "DataRequest";
    case RequestOp::kRowRequest:
      return "RowRequest";
    case RequestOp::kExecute:
      return "Execute";
  }
  return "malformed";
}

struct RequestCounters {
  prometheus::Counter* ok;
  prometheus::Counter* error;
};

// Returns a reference into the thread's map; std::map nodes do not move on later inserts, so it
// stays valid for the thread's life. std::less<> lets find take the string_view directly, so a
// std::string is built only on a miss.
const RequestCounters& CountersFor(std::string_view name) {
  // Per thread: the registry's lookup takes a lock and builds the labels.
  thread_local std::map<std::string, RequestCounters, std::less<>> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  constexpr const char* kName = "remote_requests_total";
  constexpr const char* kHelp = "Requests served, by request or operation and result.";
  const std::string key(name);
  // Both counters share one metric name and differ only in the result label, e.g.
  // {request="GetRecords",result="ok"} and {request="GetRecords",result="error"}.
  RequestCounters c{&metrics::GetCounter(kName, kHelp, {{"request", key}, {"result", "ok"}}),
                    &metrics::GetCounter(kName, kHelp, {{"request", key}, {"result", "error"}})};
  return cache.emplace(key, c).first->second;
}

// Relaxed order is enough: the flag guards no other data, so a late-seen change only adds or skips
// a few counts.
std::atomic<bool> g_counting{true};

}  // namespace

void SetCounting(bool on) {
  g_counting.store(on, std::memory_order_relaxed);
}

bool Counting() {
  return g_counting.load(std::memory_order_relaxed);
}

void CountRefused(Refusal reason, uint64_t count) {
  if (!Counting()) return;
  metrics::GetCounter("remote_refused_total",
                      "Connections and requests refused by a limit, by reason.",
                      {{"reason", RefusalName(reason)}})
      .Increment(static_cast<double>(count));
}

void CountRequest(const RequestTrace& trace, bool ok, double seconds, size_t bytes_in,
                  size_t bytes_out) {
  if (!Counting()) return;
  // Initialized once, thread-safely, on the first request counted while counting is on.
  static prometheus::Histogram& latency = metrics::GetHistogram(
      "remote_request_seconds", "Time requests took to run.", metrics::LatencyBuckets());
  static prometheus::Counter& in =
      metrics::GetCounter("remote_request_bytes_total", "Bytes of requests received.");
  static prometheus::Counter& out =
      metrics::GetCounter("remote_reply_bytes_total", "Bytes of replies sent.");
  // With no operation, the op goes through RequestName, so a call whose operation was not found is
  // counted as "unknown".
  const std::string_view name = trace.operation != nullptr
                                    ? std::string_view(trace.operation->name)
                                    : std::string_view(RequestName(trace.op));
  const RequestCounters& c = CountersFor(name);
  (ok ? c.ok : c.error)->Increment();
  latency.Observe(seconds);
  in.Increment(static_cast<double>(bytes_in));
  out.Increment(static_cast<double>(bytes_out));
}

void CountModule(int change) {
  if (!Counting()) return;
  static prometheus::Gauge& open =
      metrics::GetGauge("remote_modules_open", "Modules (client sessions) that exist now.");
  // Created modules add +1 and destroyed ones -1, so the gauge is the number open now.
  open.Increment(change);
}

}  // namespace remote::transport_metrics
