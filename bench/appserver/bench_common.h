// Shared pieces of the Ledgerwell benchmarks: a station database in a temporary folder and a
// transport server serving DMSRemoteServer on a free loopback port inside this process.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "appserver/module/dms_identity.h"
#include "appserver/module/dms_remote_server.h"
#include "appserver/testing/station_fixture.h"
#include "common/program_folder.h"
#include "remote/client/connection.h"
#include "remote/registry.h"
#include "remote/transport/server.h"

namespace bench {

class LoopbackLedgerwell {
 public:
  // Points the program folder at a temporary directory, so logs and classes.ini land there, and
  // gives the process two connection strings, the second adding SSPI.
  explicit LoopbackLedgerwell(const appserver::testing::StationFolder& station) {
    common::SetProgramFolderForTesting(logs_.path());
    common::SetProcessConnectionStrings(
        {station.connection_string(), station.connection_string() + ";Integrated Security=SSPI"});
    // The registry builds a new DMSRemoteServer for each module; the class is also written to the
    // registration file the server reads.
    classes_.Add(appserver::DmsClassInfo(),
                 [] { return std::make_unique<appserver::DMSRemoteServer>(); });
    remote::RegistrationFile file(logs_.file("classes.ini"));
    file.Register(appserver::DmsClassInfo());
    remote::ServerOptions o;
    o.address = "127.0.0.1";
    // Port 0 lets the system choose; Connect reads the real port back from server_.
    o.port = 0;
    o.classes = &classes_;
    o.registration_file = file.path();
    server_ = std::make_unique<remote::Server>(o);
    server_->Start();
  }
  ~LoopbackLedgerwell() {
    // Stops the server before clearing the program folder; logs_ is declared first, so its folder
    // outlives server_.
    server_->Stop();
    common::SetProgramFolderForTesting("");
  }

  std::unique_ptr<remote::Connection> Connect() const {
    remote::ConnectionOptions o;
    // Asks for the class by kProgId, the name it was registered under.
    o.server_name = std::string(appserver::kProgId);
    auto con = std::make_unique<remote::Connection>(o);
    con->ConfigureServerList("127.0.0.1/", server_->port());
    con->Open();
    return con;
  }
  const remote::Server& server() const { return *server_; }

 private:
  common::testing::TempDir logs_;
  remote::ClassRegistry classes_;
  std::unique_ptr<remote::Server> server_;
};

// Elapsed time since t0 in seconds, as a double, on the steady clock.
inline double SecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace bench
