#include <stdexcept>

#include <gtest/gtest.h>

#include "common/metrics/endpoint.h"
#include "common/metrics/metrics.h"
#include "common/metrics/scrape.h"

namespace metrics {
namespace {

TEST(Metrics, SameNameAndLabelsGiveTheSameSeries) {
  prometheus::Counter& a = GetCounter("mt_things_total", "Things.", {{"kind", "a"}});
  // The different help text is not checked; name and labels alone pick the series, so the same
  // reference comes back.
  prometheus::Counter& again = GetCounter("mt_things_total", "ignored", {{"kind", "a"}});
  prometheus::Counter& b = GetCounter("mt_things_total", "Things.", {{"kind", "b"}});
  EXPECT_EQ(&a, &again);
  EXPECT_NE(&a, &b);
  a.Increment();
  again.Increment(2);
  GetHistogram("mt_seconds", "Time.", {0.1, 1}).Observe(0.5);
  const std::string text = Exposition();
  // Increment() plus Increment(2) on one series makes 3; the b series shows 0 because GetCounter
  // created it.
  EXPECT_EQ(SampleValue(text, "mt_things_total{kind=\"a\"}"), 3);
  EXPECT_EQ(SampleValue(text, "mt_things_total{kind=\"b\"}"), 0);
  // Histogram buckets count observations up to their bound: 0.5 is above 0.1 and at most 1, so
  // le="0.1" counts 0 and le="1" counts 1.
  EXPECT_EQ(SampleValue(text, "mt_seconds_bucket{le=\"0.1\"}"), 0);
  EXPECT_EQ(SampleValue(text, "mt_seconds_bucket{le=\"1\"}"), 1);
  EXPECT_NE(text.find("# HELP mt_things_total Things.\n# TYPE mt_things_total counter"),
            std::string::npos);
  // One name is one kind of metric.
  EXPECT_THROW(GetGauge("mt_things_total", "Things."), std::logic_error);
}

TEST(Metrics, CollectorsAreReadAtEveryScrapeUntilRemoved) {
  int open = 4;
  {
    ScopedCollector collector([&open](Snapshot& s) {
      s.Gauge("mt_open", "Open things.", open);
      s.Counter("mt_done_total", "Done.", 7, {{"how", "well"}});
    });
    EXPECT_EQ(SampleValue(Exposition(), "mt_open"), 4);
    // The collector reads open by reference at each scrape, so the change shows in the next
    // Exposition with no other call.
    open = 5;
    EXPECT_EQ(SampleValue(Exposition(), "mt_open"), 5);
    EXPECT_EQ(SampleValue(Exposition(), "mt_done_total{how=\"well\"}"), 7);
  }
  // Destroying the ScopedCollector removes the collector, and its series vanish because snapshot
  // values are not kept between scrapes.
  EXPECT_EQ(SampleValue(Exposition(), "mt_open"), std::nullopt);
}

TEST(MetricsEndpoint, OptionsFromTheCommandLineAndTheSettings) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> port;
    std::string address;
    size_t next;  // index after the option
  };
  const Case cases[] = {
      {{"--metrics-port", "9100"}, 9100, "127.0.0.1", 1},
      {{"--metrics-port=0"}, 0, "127.0.0.1", 0},
      {{"--metrics-address", "0.0.0.0"}, std::nullopt, "0.0.0.0", 1},
      {{"--metrics-address=::1"}, std::nullopt, "::1", 0},
  };
  for (const Case& c : cases) {
    EndpointOptions o;
    size_t i = 0;
    // next is the index of the option's last argument: a separate value moves i to 1, the '=' form
    // leaves it at 0.
    ASSERT_TRUE(ParseEndpointOption(c.args, i, o)) << c.args[0];
    EXPECT_EQ(o.port, c.port) << c.args[0];
    EXPECT_EQ(o.address, c.address) << c.args[0];
    EXPECT_EQ(i, c.next) << c.args[0];
  }
  EndpointOptions o;
  size_t i = 0;
  std::vector<std::string> other = {"--port", "1"};
  EXPECT_FALSE(ParseEndpointOption(other, i, o));
  // A missing value, a port above 65535, a non-numeric port and an empty address each throw.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--metrics-port"},
                                       {"--metrics-port", "65536"},
                                       {"--metrics-port=x"},
                                       {"--metrics-address="}}) {
    i = 0;
    EXPECT_THROW(ParseEndpointOption(bad, i, o), std::invalid_argument) << bad[0];
  }

  EndpointOptions s;
  EXPECT_EQ(ApplyEndpointSettings("", "", s), "");
  EXPECT_FALSE(s.enabled());
  EXPECT_EQ(ApplyEndpointSettings(" 9101 ", "10.0.0.1", s), "");
  EXPECT_EQ(s.port, 9101);
  EXPECT_EQ(s.address, "10.0.0.1");
  EndpointOptions w;
  // A bad port text comes back as a message rather than an exception, and the endpoint stays off.
  EXPECT_NE(ApplyEndpointSettings("ninety", "", w), "");
  EXPECT_FALSE(w.enabled());
  // The command line wins over the settings.
  std::vector<std::string> given = {"--metrics-port=9200", "--metrics-address=::1"};
  EndpointOptions c;
  // Mimics a program's argument loop: ParseEndpointOption moves i past a separate value and the
  // loop's ++i steps to the next argument.
  for (i = 0; i < given.size(); ++i) ParseEndpointOption(given, i, c);
  // Settings applied after the command line leave its port and address in place; the address is
  // kept because address_given is set.
  EXPECT_EQ(ApplyEndpointSettings("9300", "10.0.0.2", c), "");
  EXPECT_EQ(c.port, 9200);
  EXPECT_EQ(c.address, "::1");
}

TEST(MetricsEndpoint, ServesMetricsAndHealth) {
  Endpoint off;
  // Options with no port leave the endpoint unbound and port() at 0.
  off.Start({});
  EXPECT_EQ(off.port(), 0);

  Endpoint endpoint;
  EndpointOptions o;
  // Port 0 binds any free port, so the test does not depend on a fixed port being free.
  o.port = 0;
  endpoint.Start(o);
  ASSERT_GT(endpoint.port(), 0);
  GetCounter("mt_served_total", "Served.").Increment();

  HttpReply health = HttpGet(endpoint.port(), "/healthz");
  // Before SetReady, /healthz answers 503 with the constructor's reason 'starting'.
  EXPECT_EQ(health.status, 503);
  EXPECT_EQ(health.body, "starting\n");
  endpoint.SetReady();
  health = HttpGet(endpoint.port(), "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
  endpoint.SetNotReady("the database cannot be opened");
  EXPECT_EQ(HttpGet(endpoint.port(), "/healthz").body, "the database cannot be opened\n");

  HttpReply scraped = HttpGet(endpoint.port(), "/metrics");
  EXPECT_EQ(scraped.status, 200);
  EXPECT_EQ(SampleValue(scraped.body, "mt_served_total"), 1);
  EXPECT_EQ(HttpGet(endpoint.port(), "/other").status, 404);

  // A port already taken is an error naming it.
  Endpoint second;
  EndpointOptions taken;
  // Binding the port the first endpoint holds must fail, since the endpoint sets SO_REUSEADDR and
  // not SO_REUSEPORT; the message names address and port.
  taken.port = endpoint.port();
  try {
    second.Start(taken);
    FAIL() << "started on a port in use";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(endpoint.port())),
              std::string::npos);
  }

  const int port = endpoint.port();
  endpoint.Stop();
  // After Stop nothing listens, so HttpGet gets no response and the reply keeps status 0; the
  // 2-second timeout keeps the test short.
  EXPECT_EQ(HttpGet(port, "/healthz", 2).status, 0);
}

}  // namespace
}  // namespace metrics
