// Test helper: a transport server on a free loopback port with its own registration file.
//
//   remote::testing::TestServer server({"Test.Echo", "{...}", "Echo"}, [] { return ...; });
//   remote::Connection c = server.Client();   // server list "127.0.0.1/", the class's ProgID
//
// The class is registered ("Sockets" = "1") in a registration file inside a temporary folder;
// the server listens on 127.0.0.1 with port 0 and stops in the destructor.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "common/test_support.h"
#include "remote/client/connection.h"
#include "remote/registry.h"
#include "remote/transport/server.h"

namespace remote::testing {

class TestServer {
 public:
  TestServer(ClassInfo info, ModuleFactory factory, ServerOptions options = {})
      : info_(std::move(info)), file_(dir_.file("classes.ini")) {
    classes_.Add(info_, std::move(factory));
    file_.Register(info_);
    options.address = "127.0.0.1";
    options.port = 0;
    options.classes = &classes_;
    options.registration_file = file_.path();
    if (!options.log) options.log = [](std::string_view) {};
    server_ = std::make_unique<Server>(std::move(options));
    server_->Start();
  }

  Server& server() { return *server_; }
  RegistrationFile& registration() { return file_; }
  ClassRegistry& classes() { return classes_; }
  uint16_t port() const { return server_->port(); }
  const ClassInfo& info() const { return info_; }

  // An open connection to the class (by ProgID unless `class_name` is given).
  std::unique_ptr<Connection> Client(std::string class_name = "", ConnectionOptions o = {}) {
    o.server_name = class_name.empty() ? info_.prog_id : class_name;
    if (o.connect_timeout_ms == ConnectionOptions{}.connect_timeout_ms) o.connect_timeout_ms = 3000;
    if (o.read_timeout_ms == ConnectionOptions{}.read_timeout_ms) o.read_timeout_ms = 30000;
    auto c = std::make_unique<Connection>(std::move(o));
    c->ConfigureServerList("127.0.0.1/", port());
    c->Open();
    return c;
  }

 private:
  common::testing::TempDir dir_;
  ClassInfo info_;
  RegistrationFile file_;
  ClassRegistry classes_;
  std::unique_ptr<Server> server_;
};

}  // namespace remote::testing
