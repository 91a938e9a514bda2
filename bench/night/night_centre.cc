/*
 * Builds the night's centre: a central database on the PostgreSQL cluster, an SQLite after-sales
 * database seeded for the stations, then two Ledgerwell hosts, each paired with an after-sales
 * server. The constructor starts host 0 first so that host 1 can reuse its ports. Counts reads a
 * host's /metrics page and can be called at any time while the hosts run. The destructor stops
 * both hosts' servers before the members go.
 */
#include "bench/night/night_centre.h"

#include "bench/support/bench_support.h"
#include "common/metrics/scrape.h"
#include "database/reference/reference.h"

namespace bench::night {

NightCentre::NightCentre(db::testing::PostgresCluster& pg, const std::string& database,
                         int stations, int parallel) {
  central_ = std::make_unique<uploader::testing::CentralDatabase>(
      uploader::testing::CentralBackend::kPostgres, "", &pg, database);
  const std::string as_server = "Provider=SQLite;Data Source=" + after_sales_dir_.path();
  uploader::testing::CreateAfterSalesDatabase(as_server, stations);
  // Every station of the night comes from this machine's one address: the per-address limit
  // of a host (meant for a NAT in front of a few workshops) is lifted to the night's size.
  const std::string ini = central_->ConfigureIni() +
                          "[Transport]\r\nMaxModulesPerAddress=" + std::to_string(parallel + 64) +
                          "\r\n";
  for (int i = 0; i < 2; ++i) {
    CentralHost& h = hosts_[i];
    h.address = kHostAddresses[i];
    std::vector<std::string> args = {"--address", h.address, "--metrics-port", "0"};
    // Only the second host is given a port: repair_port_ is still 0 for host 0 and is filled from
    // the port it reports, so both addresses then serve on that one port.
    if (i > 0) args.insert(args.end(), {"--port", std::to_string(repair_port_)});
    h.ledgerwell =
        std::make_unique<appserver::testing::LedgerwellProcess>(LEDGERWELL_PATH, ini, args);
    if (i == 0) repair_port_ = h.ledgerwell->port();
    if (!h.ledgerwell->WaitForOutput("Ledgerwell: metrics on 127.0.0.1:"))
      Fail("Ledgerwell on " + h.address + " serves no metrics: " + h.ledgerwell->output());
    h.metrics_port =
        uploader::testing::PortAfter(h.ledgerwell->output(), "Ledgerwell: metrics on 127.0.0.1:");

    try {
      // after_sales_port_ is 0 for host 0; host 1 gets the port host 0's server reported, set
      // below.
      h.after_sales = std::make_unique<uploader::testing::AfterSalesServer>(
          DATASERVER_PATH, as_server + ";Initial Catalog=DEZ_SH",
          after_sales_dir_.path() + "/classes-" + h.address + ".ini", h.address, after_sales_port_);
    } catch (const std::exception& e) {
      Fail(e.what());
    }
    if (i == 0) after_sales_port_ = h.after_sales->port();
  }
}

NightCentre::~NightCentre() {
  // The central database is dropped last: no connection to it may be left.
  for (CentralHost& h : hosts_) {
    // Both servers stop here, before members are destroyed; hosts_ is declared after central_, so
    // it is destroyed first anyway.
    h.after_sales.reset();
    if (h.ledgerwell) h.ledgerwell->Stop();
  }
}

std::string NightCentre::AddressList() const {
  return hosts_[0].address + "/" + hosts_[1].address + "/";
}

HostCounts NightCentre::Counts(int i) {
  const metrics::HttpReply r = metrics::HttpGet(hosts_[i].metrics_port, "/metrics");
  if (r.status != 200) Fail("no /metrics from Ledgerwell on " + hosts_[i].address);
  HostCounts c;
  // A sample missing from the page reads as 0, so a host that has taken no batch yet counts 0
  // rather than failing.
  c.batches_ok =
      metrics::SampleValue(r.body, "ledgerwell_exesql_batches_total{answer=\"1\"}").value_or(0);
  c.batches_failed =
      metrics::SampleValue(r.body, "ledgerwell_exesql_batches_total{answer=\"0\"}").value_or(0);
  c.statements = metrics::SampleValue(r.body, "ledgerwell_exesql_statements_total").value_or(0);
  return c;
}

}  // namespace bench::night
