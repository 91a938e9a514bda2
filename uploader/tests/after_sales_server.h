// The centre's after-sales server for tests and benchmarks: a dataserver serving the class
// Ferrysend asks the after-sales port for, over one embedded after-sales database.
#pragma once

#include <stdexcept>
#include <string>

#include "database/reference/reference.h"
#include "uploader/tests/child_process.h"
#include "uploader/upload_run.h"

namespace uploader::testing {

// The number after `marker` in `text`, else 0.
inline int PortAfter(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  return at == std::string::npos ? 0 : std::stoi(text.substr(at + marker.size()));
}

// Creates in the folder `server` names ("Provider=SQLite;Data Source=...") the after-sales
// database DEZ_SH, seeded for `stations` stations, and the sibling DEZ_AD it reads the
// upload intervals from.
inline void CreateAfterSalesDatabase(const std::string& server, int stations) {
  using db::reference::DatabaseKind;
  db::reference::CreateReferenceDatabase(server, "DEZ_SH", DatabaseKind::kAfterSales);
  db::reference::CreateReferenceDatabase(server, "DEZ_AD", DatabaseKind::kCentral);
  auto con = db::Connection::Open(server + ";Initial Catalog=DEZ_SH");
  db::reference::SeedOptions o;
  o.stations = stations;
  db::reference::SeedAfterSalesData(*con, o);
}

// `dataserver` serving the after-sales class over the database `connection_string` names, on
// `address` and `port` (0: a free one), its class registry in the file `registry`. Throws
// std::runtime_error with the server's output when it does not listen within 30 s.
class AfterSalesServer {
 public:
  AfterSalesServer(const std::string& dataserver, const std::string& connection_string,
                   const std::string& registry, const std::string& address = "127.0.0.1",
                   int port = 0)
      : process_(dataserver, {"--address", address, "--port", std::to_string(port), "--registry",
                              registry, "--class",
                              std::string(kAfterSalesProgId) + "=" + kAfterSalesClsid + "=" +
                                  connection_string}) {
    const std::string marker = "listening on " + address + ":";
    if (!process_.WaitForOutput(marker, 30000))
      throw std::runtime_error("no after-sales server on " + address + ": " + process_.Output());
    port_ = PortAfter(process_.Output(), marker);
  }

  int port() const { return port_; }
  ChildProcess& process() { return process_; }

 private:
  ChildProcess process_;
  int port_ = 0;
};

}  // namespace uploader::testing
