// The brand's centre for a simulated night: two central Ledgerwell hosts on one central
// repair database on a PostgreSQL server, and the after-sales server on the same two hosts.
//
// The hosts are two loopback addresses, 127.0.0.1 and 127.0.0.2, on one port each for the
// repair server and for the after-sales server, as the hosts of a CentralAddressList are
// different machines behind the same ports. Each Ledgerwell serves /metrics on a port of its
// own (its ExeSql batches and statements). The after-sales server is dataserver over an
// embedded after-sales database that both hosts share (beside a central DEZ_AD the upload
// interval is read from), seeded with the night's stations.
//
//   NightCentre centre(pg, "night1000", 1000, 50);
//   centre.AddressList();          // "127.0.0.1/127.0.0.2/"
//   centre.Host(0).ledgerwell->pid();
#pragma once

#include <memory>
#include <string>

#include "appserver/testing/ledgerwell_process.h"
#include "common/test_support.h"
#include "database/testing/postgres_cluster.h"
#include "uploader/tests/after_sales_server.h"
#include "uploader/tests/central_database.h"
#include "uploader/tests/child_process.h"

namespace bench::night {

inline constexpr const char* kHostAddresses[] = {"127.0.0.1", "127.0.0.2"};

struct CentralHost {
  std::string address;
  std::unique_ptr<appserver::testing::LedgerwellProcess> ledgerwell;
  std::unique_ptr<uploader::testing::AfterSalesServer> after_sales;
  int metrics_port = 0;
};

// What one host's Ledgerwell counted (its /metrics).
struct HostCounts {
  double batches_ok = 0;      // ExeSql batches answered "1"
  double batches_failed = 0;  // answered "0" (rolled back)
  double statements = 0;
};

class NightCentre {
 public:
  NightCentre(db::testing::PostgresCluster& pg, const std::string& database, int stations,
              int parallel);
  ~NightCentre();

  std::string AddressList() const;
  int repair_port() const { return repair_port_; }
  int after_sales_port() const { return after_sales_port_; }
  CentralHost& Host(int i) { return hosts_[i]; }
  HostCounts Counts(int i);
  uploader::testing::CentralDatabase& central() { return *central_; }

 private:
  common::testing::TempDir after_sales_dir_;
  std::unique_ptr<uploader::testing::CentralDatabase> central_;
  CentralHost hosts_[2];
  int repair_port_ = 0;
  int after_sales_port_ = 0;
};

}  // namespace bench::night
