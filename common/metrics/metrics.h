// Metrics: the process's counters, gauges and histograms, kept in one registry (prometheus-cpp)
// and served by the endpoint (common/metrics/endpoint.h) in the Prometheus text format.
//
// A metric is found by name and labels; the first call with a name creates its family (its
// help text is taken from that call; later calls must agree on the kind), later calls with the
// same name and labels return the same metric. References stay valid for the life of the
// process. Every function is thread-safe. Incrementing a counter is one atomic operation; the
// lookup is not, so code on a hot path keeps the reference (a function-local static, or a
// cache of its own for labels that vary):
//
//   static prometheus::Counter& sent = metrics::GetCounter("x_sent_total", "Things sent.");
//   sent.Increment();
//
// Label values must come from a small, fixed set (never from outside input as it stands):
// every distinct value is a series kept for the life of the process.
//
// State a program already keeps (a count of open sessions, a server's statistics) need not be
// copied into metrics: AddCollector registers a function that reads it when /metrics is
// scraped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/metric_family.h>

namespace metrics {

using Labels = std::map<std::string, std::string>;

prometheus::Counter& GetCounter(std::string_view name, std::string_view help,
                                const Labels& labels = {});
prometheus::Gauge& GetGauge(std::string_view name, std::string_view help,
                            const Labels& labels = {});
// `buckets`: upper bounds in increasing order, as given at the family's first call.
prometheus::Histogram& GetHistogram(std::string_view name, std::string_view help,
                                    const std::vector<double>& buckets, const Labels& labels = {});

// Bucket bounds in seconds for calls that take from a fraction of a millisecond to a minute.
const std::vector<double>& LatencyBuckets();

// Values read at scrape time, written by a collector.
class Snapshot {
 public:
  void Counter(std::string_view name, std::string_view help, double value,
               const Labels& labels = {});
  void Gauge(std::string_view name, std::string_view help, double value, const Labels& labels = {});
  std::vector<prometheus::MetricFamily>& families() { return families_; }

 private:
  prometheus::MetricFamily& Family(std::string_view name, std::string_view help,
                                   prometheus::MetricType type);
  std::vector<prometheus::MetricFamily> families_;
};

using Collector = std::function<void(Snapshot&)>;

// Registers `collector`, called from the endpoint's thread at every scrape until removed.
// Returns the id RemoveCollector takes. RemoveCollector waits for a call in progress, so the
// state the collector reads may be destroyed once it returns.
uint64_t AddCollector(Collector collector);
void RemoveCollector(uint64_t id);

// Removes the collector when it goes out of scope.
class ScopedCollector {
 public:
  explicit ScopedCollector(Collector collector) : id_(AddCollector(std::move(collector))) {}
  ~ScopedCollector() { RemoveCollector(id_); }
  ScopedCollector(const ScopedCollector&) = delete;
  ScopedCollector& operator=(const ScopedCollector&) = delete;

 private:
  uint64_t id_;
};

// Everything registered and collected now, in the Prometheus text format (version 0.0.4).
std::string Exposition();

}  // namespace metrics
