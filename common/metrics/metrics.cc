// Metrics: one prometheus-cpp registry for the process, families found by name.
#include "common/metrics/metrics.h"

#include <memory>
#include <mutex>
#include <stdexcept>

#include <prometheus/family.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

namespace metrics {

namespace {

// Keeps a family's kind next to an untyped pointer, so one map holds counter, gauge and histogram
// families and FindFamily can check the kind before casting back.
struct FamilyRecord {
  prometheus::MetricType type;
  void* family;  // prometheus::Family<T>* of the type above
};

// mu guards families and the registrations made through it; collectors_mu separately guards
// collectors and next_id and is held while collectors run, which is how RemoveCollector waits for
// a scrape in progress.
struct State {
  std::mutex mu;
  prometheus::Registry registry;
  std::map<std::string, FamilyRecord, std::less<>> families;
  std::mutex collectors_mu;  // held while collectors run
  std::map<uint64_t, Collector> collectors;
  uint64_t next_id = 1;
};

// Never destroyed: metrics are touched from threads that may outlive static destruction.
State& TheState() {
  static State* state = new State;
  return *state;
}

template <typename T>
prometheus::Family<T>& FindFamily(State& s, std::string_view name, std::string_view help,
                                  prometheus::MetricType type) {
  // The map's std::less<> comparator lets the string_view name be looked up without building a
  // std::string.
  auto it = s.families.find(name);
  if (it != s.families.end()) {
    // The same name with another kind throws std::logic_error instead of casting to the wrong
    // family type; the help text of later calls is not compared.
    if (it->second.type != type)
      throw std::logic_error("metric " + std::string(name) + " was registered as another kind");
    return *static_cast<prometheus::Family<T>*>(it->second.family);
  }
  prometheus::Family<T>* family = nullptr;
  if constexpr (std::is_same_v<T, prometheus::Counter>) {
    family = &prometheus::BuildCounter()
                  .Name(std::string(name))
                  .Help(std::string(help))
                  .Register(s.registry);
  } else if constexpr (std::is_same_v<T, prometheus::Gauge>) {
    family = &prometheus::BuildGauge()
                  .Name(std::string(name))
                  .Help(std::string(help))
                  .Register(s.registry);
  } else {
    family = &prometheus::BuildHistogram()
                  .Name(std::string(name))
                  .Help(std::string(help))
                  .Register(s.registry);
  }
  // The registry owns the family; the map keeps only its pointer, which stays valid with the
  // registry, and the State holding it is never destroyed.
  s.families.emplace(std::string(name), FamilyRecord{type, family});
  return *family;
}

}  // namespace

prometheus::Counter& GetCounter(std::string_view name, std::string_view help,
                                const Labels& labels) {
  State& s = TheState();
  std::lock_guard lock(s.mu);
  // s.mu is held across the family lookup and Add, so two threads asking for a new name cannot
  // both register it.
  return FindFamily<prometheus::Counter>(s, name, help, prometheus::MetricType::Counter)
      .Add(labels);
}

prometheus::Gauge& GetGauge(std::string_view name, std::string_view help, const Labels& labels) {
  State& s = TheState();
  std::lock_guard lock(s.mu);
  return FindFamily<prometheus::Gauge>(s, name, help, prometheus::MetricType::Gauge).Add(labels);
}

prometheus::Histogram& GetHistogram(std::string_view name, std::string_view help,
                                    const std::vector<double>& buckets, const Labels& labels) {
  State& s = TheState();
  std::lock_guard lock(s.mu);
  // For labels already present, Add returns the existing histogram, and the buckets passed on this
  // call are not used.
  return FindFamily<prometheus::Histogram>(s, name, help, prometheus::MetricType::Histogram)
      .Add(labels, buckets);
}

const std::vector<double>& LatencyBuckets() {
  static const std::vector<double> buckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                              0.25,   0.5,   1,      2.5,   5,    10,    30,   60};
  return buckets;
}

// Linear search by name: a second value under a name already in this snapshot joins that family,
// keeping the help and type of the first call, instead of making a second HELP/TYPE block.
prometheus::MetricFamily& Snapshot::Family(std::string_view name, std::string_view help,
                                           prometheus::MetricType type) {
  for (prometheus::MetricFamily& f : families_) {
    if (f.name == name) return f;
  }
  prometheus::MetricFamily f;
  f.name = std::string(name);
  f.help = std::string(help);
  f.type = type;
  families_.push_back(std::move(f));
  return families_.back();
}

namespace {

prometheus::ClientMetric MetricWithLabels(const Labels& labels) {
  prometheus::ClientMetric m;
  // Labels is an ordered map, so the label pairs come out sorted by name.
  for (const auto& [k, v] : labels) m.label.push_back({k, v});
  return m;
}

}  // namespace

void Snapshot::Counter(std::string_view name, std::string_view help, double value,
                       const Labels& labels) {
  prometheus::ClientMetric m = MetricWithLabels(labels);
  m.counter.value = value;
  Family(name, help, prometheus::MetricType::Counter).metric.push_back(std::move(m));
}

void Snapshot::Gauge(std::string_view name, std::string_view help, double value,
                     const Labels& labels) {
  prometheus::ClientMetric m = MetricWithLabels(labels);
  m.gauge.value = value;
  Family(name, help, prometheus::MetricType::Gauge).metric.push_back(std::move(m));
}

uint64_t AddCollector(Collector collector) {
  State& s = TheState();
  std::lock_guard lock(s.collectors_mu);
  // Ids start at 1 and only grow, so a removed id is not handed out again and a late
  // RemoveCollector cannot drop another collector.
  const uint64_t id = s.next_id++;
  s.collectors.emplace(id, std::move(collector));
  return id;
}

void RemoveCollector(uint64_t id) {
  State& s = TheState();
  std::lock_guard lock(s.collectors_mu);
  s.collectors.erase(id);
}

std::string Exposition() {
  State& s = TheState();
  // Registry metrics come first; the families written by collectors are appended after them.
  std::vector<prometheus::MetricFamily> families = s.registry.Collect();
  {
    Snapshot snapshot;
    // collectors_mu is held for the whole loop, so a collector cannot be removed while it runs; a
    // fresh Snapshot per scrape means no value is carried over from an earlier scrape.
    std::lock_guard lock(s.collectors_mu);
    for (auto& [id, collector] : s.collectors) collector(snapshot);
    // Families are moved out of the snapshot, which ends with this block.
    for (auto& f : snapshot.families()) families.push_back(std::move(f));
  }
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace metrics
